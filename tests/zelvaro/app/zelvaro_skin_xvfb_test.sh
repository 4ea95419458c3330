#!/usr/bin/env bash
# The program under a real X server: the login dialog's Login (LAN mode) opens the
# main window; with each skin the top bar shows the skin's background between
# its buttons (the middle of a wide bar), and Escape with the question answered ends it with exit code 0 and
# "Player Over." in its log, after writing every setting to config.ini. The
# program starts LAN discovery, so it runs in a network namespace of its own.
#   zelvaro_skin_xvfb_test.sh <bin folder>
set -euo pipefail
bin=$1
if [ -z "${IN_NETNS:-}" ]; then
  IN_NETNS=1 exec unshare --net bash -c \
    'ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && exec "$0" "$@"' "$0" "$@"
fi
if [ -z "${IN_XVFB:-}" ]; then
  IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/x11_lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The suppressions of tests/tsan.supp (system and Qt libraries only), also when
# run by hand; a later suppressions= in TSAN_OPTIONS wins.
export TSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")/../.." && pwd)/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
work=$(mktemp -d /tmp/zelvaro_xvfb.XXXXXX)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

check() { # skin file, expected colour as #rrggbb
  local home=$work/$1
  mkdir -p "$home/skin"; chmod 700 "$home"
  cp -r "$bin/skin/." "$home/skin/"
  # The default skin runs from a folder holding only the skins and their pictures.
  [ "$1" = skin_blue.smf ] || printf '[SKIN]\r\nFILE=%s\r\n' "$1" > "$home/config.ini"
  ZELVARO_HOME=$home HOME=$home XDG_RUNTIME_DIR=$home "$bin/zelvaro" & pid=$!
  local w login
  login=$(timeout 60 xdotool search --sync --onlyvisible --name '^Login$' | head -n 1)
  [ -n "$login" ] || { echo "no login dialog for $1"; exit 1; }
  # The Login button's centre (400, 160, 69 x 78 in the dialog).
  xdotool mousemove --window "$login" 434 199 click 1
  w=$(timeout 60 xdotool search --sync --onlyvisible --name 'Lumra Player' | head -n 1)
  [ -n "$w" ] || { echo "no window for $1"; exit 1; }
  # Wait until the top of the client area is painted in the skin's colour (bounded).
  local colour= geometry
  for _ in $(seq 1 100); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    import -window "$w" "$work/shot.png" 2>/dev/null || true
    colour=$(convert "$work/shot.png" -format "%[hex:p{$((WIDTH / 2)),25}]" info: 2>/dev/null | cut -c1-6 || true)
    [ "#${colour,,}" = "$2" ] && break
    sleep 0.1
  done
  [ "#${colour,,}" = "$2" ] || { echo "$1: top pixel #$colour, expected $2"; exit 1; }
  xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus --sync "$w"
  xdotool key --window "$w" Escape
  # "Quit?": its default button is Yes.
  timeout 10 xdotool search --sync --onlyvisible --name '^exit$' >/dev/null 2>&1 || true
  xdotool key Return
  local rc=0
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid" || rc=$?
  pid=
  [ "$rc" -eq 0 ] || { echo "$1: exit code $rc"; exit 1; }
  grep -q "Player Over." "$home"/log/Play_*.txt || { echo "$1: no Player Over."; exit 1; }
  # Exit wrote every setting back, in table order.
  local keys
  keys=$(awk -F= '{ sub(/\r$/, "") } /^\[/ { s = $0; next } /=/ { printf "%s%s ", s, $1 }' "$home/config.ini")
  if [ "$1" = skin_blue.smf ]; then
    [ "$keys" = "$expected_keys" ] || { echo "$1: config.ini keys: $keys"; exit 1; }
  else
    [ "$(wc -w <<<"$keys")" -eq 28 ] || { echo "$1: config.ini keys: $keys"; exit 1; }
  fi
  echo "$1: #$colour, exit 0"
}

# The exit writes the screen count first, then the start-up's end every setting.
expected_keys="[SCREEN]TYPE [QMX_SERVER]IP [QMX_SERVER]PORT [QMX_MULTI]GIP [QMX_MULTI]GPORT [QMX_MULTI]GVPORT \
[MUL_LANG]AUTO [MUL_LANG]LANG_ID [MUL_LANG]LANG_RES [LOGFILE]ENABLE [SKIN]USE [SKIN]FILE \
[QMX_CONFIG]CHECKTIME [QMX_CONFIG]USEDDRAW [SPEAK]ENCODETYPE [FWDSTREAM]MAIN [ALARM_REMIND]ENABLE \
[ALARM_REMIND]REFRESH_INTERVAL [QMX_WAN]REFRESH [QMX_PATH]PATH_REC [QMX_PATH]RECTIME [QMX_PATH]MAXSIZE \
[QMX_PATH]PATH_ALARM [QMX_PATH]PATH_SD [AUTOPLAY]ENABLE [AUTOSTART]ENABLE [SWITCHPLAY]INTERVAL \
[LOGIN_MODE]MODE "

check skin_black.smf "#1b1b1b"
check skin_blue.smf "#1d4e89"
