#!/bin/sh
# Draws the program's icon (icon 128): a clock face on a blue tile, for the
# interval the device keeps. Writes app/res/quorvel-N.png for the sizes the
# icon lists (16, 24, 32, 48, 256) and app/res/quorvel.ico with its 13 images.
# Needs ImageMagick; the images are kept in the repository, so building does
# not.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/app/res"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -size 256x256 xc:none \
  -fill '#1f5fa8' -draw 'roundrectangle 8,8 247,247 40,40' \
  -fill '#2f7fd0' -draw 'roundrectangle 8,8 247,200 40,40' \
  -fill white -draw 'circle 128,128 128,40' \
  -fill '#1f5fa8' -draw 'circle 128,128 128,52' \
  -fill white -draw 'circle 128,128 128,60' \
  -stroke '#1f3f70' -strokewidth 14 -draw 'line 128,128 128,78' \
  -strokewidth 12 -draw 'line 128,128 168,148' \
  -stroke none -fill '#d03030' -draw 'circle 128,128 128,140' \
  "$tmp/master.png"

for size in 16 24 32 48 256; do
  convert "$tmp/master.png" -filter Lanczos -resize "${size}x${size}" \
    -depth 8 -define png:exclude-chunks=date,time -strip "$out/quorvel-$size.png"
done

# The Windows icon: 48, 32, 24, 16 at 4 and 8 bits per pixel, then 256, 48,
# 32, 24, 16 at 32 bits per pixel.
for size in 48 32 24 16; do
  convert "$out/quorvel-$size.png" -background '#c0c0c0' -flatten -colors 16 \
    -type Palette "BMP3:$tmp/p4-$size.bmp"
  convert "$out/quorvel-$size.png" -background '#c0c0c0' -flatten -colors 256 \
    -type Palette "BMP3:$tmp/p8-$size.bmp"
done
convert \
  "$tmp/p4-48.bmp" "$tmp/p4-32.bmp" "$tmp/p4-24.bmp" "$tmp/p4-16.bmp" \
  "$tmp/p8-48.bmp" "$tmp/p8-32.bmp" "$tmp/p8-24.bmp" "$tmp/p8-16.bmp" \
  "$out/quorvel-256.png" "$out/quorvel-48.png" "$out/quorvel-32.png" \
  "$out/quorvel-24.png" "$out/quorvel-16.png" \
  "$out/quorvel.ico"
echo "icons written to $out"
