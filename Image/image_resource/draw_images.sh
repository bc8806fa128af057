#!/usr/bin/env bash
# Draws the window's images with ImageMagick. The PNGs and the icon are kept in the tree, so the build does not
# need this script; run it again only to change the artwork: Image/image_resource/draw_images.sh
set -euo pipefail
cd "$(dirname "$0")"

brown='#896827'
# No time stamps or other metadata, so a rerun gives the same bytes.
out() {
    local file=$1
    shift
    convert "$@" -strip -define png:exclude-chunks=date,time,tIME "PNG32:$file"
}
canvas=(-size 128x128 xc:none)

# Title bar buttons: white strokes on a transparent ground, shown 16 x 16 on the brown title bar.
out "Minimize-1.png" "${canvas[@]}" -fill white -draw "rectangle 16,58 112,70"
out "Maximize-1.png" "${canvas[@]}" -fill none -stroke white -strokewidth 12 -draw "rectangle 18,18 110,110"
out "Maximize-3.png" "${canvas[@]}" -fill none -stroke white -strokewidth 10 \
    -draw "line 40,40 40,14" -draw "line 35,14 114,14" \
    -draw "line 114,9 114,88" -draw "line 114,88 88,88" -draw "rectangle 14,40 88,114"
out "Shut down-1.png" "${canvas[@]}" -stroke white -strokewidth 14 -draw "line 20,20 108,108" \
    -draw "line 108,20 20,108"

# Help button: a question mark in a ring; the pressed look fills the ring.
mark=(-font DejaVu-Sans-Bold -pointsize 84 -gravity center -stroke none)
out "wenhao.png" "${canvas[@]}" -fill none -stroke white -strokewidth 10 -draw "circle 64,64 64,7" \
    "${mark[@]}" -fill white -annotate +0+2 "?"
out "wenhao_press.png" "${canvas[@]}" -fill white -stroke '#D3D3D3' -strokewidth 6 -draw "circle 64,64 64,5" \
    "${mark[@]}" -fill "$brown" -annotate +0+2 "?"

# Combo box arrow, drawn at its shown size.
out "down_arrow.png" -size 16x16 xc:none -fill "$brown" -draw "polygon 3,5 13,5 8,11"

# Check box indicator, shown 14 x 14 on white.
out "checkbox.png" "${canvas[@]}" -fill white -stroke "$brown" -strokewidth 10 -draw "roundrectangle 6,6 121,121 16,16"
out "checkbox-checked.png" "${canvas[@]}" -fill white -stroke "$brown" -strokewidth 10 \
    -draw "roundrectangle 6,6 121,121 16,16" -fill none -strokewidth 16 \
    -draw "stroke-linecap round stroke-linejoin round polyline 32,66 54,88 96,40"

# Program logo: the panel as a white framed square with two checker fields, on the brown of the title bar.
# The .ico keeps 256, 48, 32 and 16 pixel versions.
convert -size 256x256 xc:none -fill "$brown" -draw "roundrectangle 0,0 255,255 40,40" \
    -fill none -stroke white -strokewidth 16 -draw "rectangle 52,52 203,203" -stroke none -fill white \
    -draw "rectangle 76,76 127,127" -draw "rectangle 128,128 179,179" \
    -strip PNG32:logo-256.png
convert logo-256.png -define icon:auto-resize=256,48,32,16 logo.ico
rm -f logo-256.png

# The same logo as a drawing: the scalable menu icon. ImageMagick's coordinates are pixel centres, so
# its 16-px frame on 52..203 covers pixels 44 to 211 and its corner of 40 rounds with a radius of 41;
# the drawing says so in plain coordinates. tests/packaging checks that the two agree.
cat > logo.svg <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="0" y="0" width="256" height="256" rx="41" ry="41" fill="$brown"/>
  <rect x="52.5" y="52.5" width="151" height="151" fill="none" stroke="#ffffff" stroke-width="17"/>
  <rect x="76" y="76" width="52" height="52" fill="#ffffff"/>
  <rect x="128" y="128" width="52" height="52" fill="#ffffff"/>
</svg>
EOF
