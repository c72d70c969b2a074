#!/bin/sh
# Regenerates the application icons in app/icons from one drawing: a rounded square in the
# brand blue with a white "V". The results are committed; run this only when the design
# changes. Needs ImageMagick (convert) and python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../app/icons"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Master at 1024 px so every size is a clean downscale. The V is a stroked polyline rather
# than a glyph, so the result does not depend on the fonts installed.
convert -size 1024x1024 xc:none \
  -fill '#579dff' -draw 'roundrectangle 0,0 1023,1023 200,200' \
  -fill none -stroke white -strokewidth 120 \
  -draw 'stroke-linecap round stroke-linejoin round polyline 300,300 512,730 724,300' \
  "PNG32:$tmp/master.png"

# -strip keeps timestamps and other metadata out, so a rerun gives the same bytes.
for spec in 32x32:32 128x128:128 128x128@2x:256; do
  name=${spec%%:*}
  size=${spec##*:}
  convert "$tmp/master.png" -resize "${size}x${size}" -strip "PNG32:$out/$name.png"
done

convert "$tmp/master.png" -strip -define icon:auto-resize=256,128,64,48,32,16 "$out/icon.ico"

# ImageMagick 6 cannot write ICNS; a PNG-in-ICNS container needs nothing but the PNG.
convert "$tmp/master.png" -resize 128x128 -strip "PNG32:$tmp/icns-128.png"
python3 "$here/make_icns.py" "$tmp/icns-128.png" "$out/icon.icns"
