#!/usr/bin/env bash
# The signalling server program and the probe tool, driven from a shell.
#   signal_server_program_test.sh SIM_PROGRAM PROBE_PROGRAM
set -euo pipefail
sim=$1 probe=$2
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

cat > "$work/script" <<'END'
puc_id PUC-9
device CAM2 type=1 chn=2 vtcp=4100
channel CAM2 stream=1;2 locate=Gate
channel CAM2 stream=3;4 locate=Hall
END
"$sim" -a 127.0.0.1 -p 0 -s "$work/script" > "$work/sim.out" &
pid=$!
for _ in $(seq 100); do
  grep -q '^listening ' "$work/sim.out" 2>/dev/null && break
  sleep 0.05
done
port=$(sed -n 's/^listening 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim.out")
[ -n "$port" ] || { echo "no port"; cat "$work/sim.out"; exit 1; }

SIGNAL_PROBE_HOME=$work "$probe" -s "127.0.0.1:$port" -c carol -m getpua -d CAM2:1 -w 200 > "$work/probe.out"
cat "$work/probe.out"
grep -q '^notify code=0 success=1 text=PUC-9$' "$work/probe.out"
grep -q '^notify code=2 success=1 text=CAM2:1$' "$work/probe.out"
grep -q 'MSG_P2P_GET_VPORT_RESP\[11\]' "$work/probe.out"
grep -q '^notify code=7 success=1 text=PUC-9$' "$work/probe.out"
grep -q '^sent$' "$work/probe.out"
# The server printed each request it got.
for t in MSG_PUC_LOGIN_REQ MSG_TCP_CNT_REQ MSG_TCP_P2P_REQ MSG_PUC_LOGOUT_REQ; do
  grep -q "<== $t" "$work/sim.out"
done
# Not a loopback address: refused.
if "$sim" -a 10.0.0.1 -p 0 2>/dev/null; then exit 1; fi
ls "$work/log/" | grep -q "^SignalProbe_"
echo ok
