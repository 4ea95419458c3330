#!/usr/bin/env bash
# Draws the pictures of the bars' buttons and of the login dialog's mode buttons
# into bars/ (ImageMagick). The PNGs are kept in the tree; run this again after
# changing a picture.
set -euo pipefail
cd "$(dirname "$0")"
out=bars
mkdir -p "$out"
base='#24558f'   # a button at rest
lit='#e08a1e'    # a switch that is on, a chosen layout or mode
ink='#ffffff'

pic() { # name width height background draw-arguments...
  local name=$1 w=$2 h=$3 bg=$4
  shift 4
  convert -size "${w}x${h}" "xc:$bg" -fill none -stroke '#0f2f57' -strokewidth 2 \
    -draw "rectangle 0,0 $((w - 1)),$((h - 1))" -stroke none -fill "$ink" "$@" \
    -define png:exclude-chunks=date,time -strip "$out/$name.png"
}

# Top bar, 60 x 50 (the link 112 x 50).
pic top_1000 60 50 "$base" -draw "polygon 30,8 44,38 16,38" -fill "$base" -draw "rectangle 28,16 32,29" -draw "rectangle 28,32 32,35"
pic top_1001 60 50 "$base" -draw "roundrectangle 12,14 38,36 3,3" -draw "polygon 40,25 50,16 50,34"
pic top_1002 60 50 "$base" -draw "polygon 18,8 38,8 44,14 44,42 18,42" -fill "$base" -draw "rectangle 22,10 25,17 rectangle 28,10 31,17 rectangle 34,10 37,17"
pic top_1003 60 50 "$base" -draw "circle 30,25 30,12" -fill "$base" -draw "circle 30,25 30,20" -fill "$ink" -draw "rectangle 27,6 33,12 rectangle 27,38 33,44 rectangle 11,22 17,28 rectangle 43,22 49,28"
pic top_1004 60 50 "$base" -draw "rectangle 12,10 48,40" -fill "$base" -draw "rectangle 15,13 24,37 rectangle 27,13 45,28 rectangle 27,31 45,37"
pic top_5039 112 50 "$base" -draw "circle 28,25 28,9" -fill "$base" -draw "ellipse 28,25 7,16 0,360" -fill "$ink" -draw "rectangle 12,24 44,26" \
  -draw "polygon 56,19 80,19 80,11 100,25 80,39 80,31 56,31"

# Bottom bar, 45 x 45.
pic bottom_1011 45 45 "$base" -draw "polygon 13,10 13,35 35,22"
pic bottom_1012 45 45 "$base" -draw "rectangle 12,12 33,33"
pic bottom_1013 45 45 "$base" -fill '#e0403a' -draw "circle 22,22 22,10"
pic bottom_1014 45 45 "$base" -fill '#e0403a' -draw "circle 22,22 22,10" -fill "$ink" -draw "rectangle 17,17 27,27"
pic bottom_1015 45 45 "$base" -draw "rectangle 9,17 16,28 polygon 16,17 27,9 27,36 16,28" -fill none -stroke "$ink" -strokewidth 2 -draw "arc 24,14 38,31 -60,60"
pic bottom_5077 45 45 "$lit" -draw "rectangle 9,17 16,28 polygon 16,17 27,9 27,36 16,28" -fill none -stroke "$ink" -strokewidth 2 -draw "arc 24,14 38,31 -60,60 arc 20,8 42,37 -60,60"
pic bottom_1016 45 45 "$base" -draw "roundrectangle 17,7 28,27 5,5" -fill none -stroke "$ink" -strokewidth 2 -draw "arc 12,14 33,32 0,180 line 22,32 22,38 line 15,38 30,38"
pic bottom_5078 45 45 "$lit" -draw "roundrectangle 17,7 28,27 5,5" -fill none -stroke "$ink" -strokewidth 2 -draw "arc 12,14 33,32 0,180 line 22,32 22,38 line 15,38 30,38 line 6,10 10,14 line 39,10 35,14"
pic bottom_1017 45 45 "$base" -draw "rectangle 9,11 36,34" -fill "$base" -draw "rectangle 12,14 33,31" -fill "$ink" -draw "polygon 16,18 24,18 16,26 polygon 29,27 29,19 21,27"
pic bottom_1018 45 45 "$base" -draw "rectangle 6,8 39,37" -fill "$base" -draw "rectangle 9,11 21,21 rectangle 24,11 36,21 rectangle 9,24 21,34 rectangle 24,24 36,34"
pic bottom_1019 45 45 "$base" -fill none -stroke "$ink" -strokewidth 3 -draw "arc 10,10 35,35 20,320" -stroke none -fill "$ink" -draw "polygon 30,8 38,17 27,19"
pic bottom_5079 45 45 "$lit" -fill none -stroke "$ink" -strokewidth 3 -draw "arc 10,10 35,35 20,320" -stroke none -fill "$ink" -draw "rectangle 17,16 20,29 rectangle 25,16 28,29"

# Layout buttons: a grid of the layout's panes, off and chosen.
grid() { # name background columns rows [big cells: spans of the first pane]
  local name=$1 bg=$2 cols=$3 rows=$4 big=${5:-1}
  local x0=8 y0=8 size=29 args=() c r
  local cw=$((size / cols)) ch=$((size / rows))
  for ((r = 0; r < rows; r++)); do
    for ((c = 0; c < cols; c++)); do
      if ((big > 1 && c < big && r < big)); then
        ((c == 0 && r == 0)) && args+=(-draw "rectangle $x0,$y0 $((x0 + big * cw - 2)),$((y0 + big * ch - 2))")
        continue
      fi
      args+=(-draw "rectangle $((x0 + c * cw)),$((y0 + r * ch)) $((x0 + (c + 1) * cw - 2)),$((y0 + (r + 1) * ch - 2))")
    done
  done
  pic "$name" 45 45 "$bg" "${args[@]}"
}
for state in off on; do
  bg=$base; [ "$state" = on ] && bg=$lit
  grid "layout_1_$state" "$bg" 1 1
  grid "layout_4_$state" "$bg" 2 2
  grid "layout_6_$state" "$bg" 3 3 2
  grid "layout_8_$state" "$bg" 4 4 3
  grid "layout_9_$state" "$bg" 3 3
  grid "layout_16_$state" "$bg" 4 4
  grid "layout_28_$state" "$bg" 7 4
  grid "layout_36_$state" "$bg" 6 6
done

# The login dialog's mode buttons, 135 x 87: a house (the local network) and a
# cloud (the account server), grey until chosen.
for state in off on; do
  bg='#5b6b7d'; [ "$state" = on ] && bg=$lit
  pic "mode_lan_$state" 135 87 "$bg" -draw "polygon 67,12 105,44 29,44" -draw "rectangle 38,44 96,76" -fill "$bg" -draw "rectangle 60,56 74,76"
  pic "mode_account_$state" 135 87 "$bg" -draw "circle 52,50 52,32 circle 80,44 80,20 circle 100,56 100,42 rectangle 40,56 104,70 circle 40,60 40,50"
done
