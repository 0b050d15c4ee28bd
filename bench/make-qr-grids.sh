#!/usr/bin/env bash
# Writes the QR benchmark's pictures to the folder $1: distinct codes drawn by
# qrencode (8-pixel modules unless said, a quiet zone of four) laid out in square
# grids, a row, a small sheet whose outer codes lie near the picture's edge, the
# largest grid resampled, a code without a quiet zone on a dark card, and codes
# pasted on the 12-megapixel photo (bench/make-picture-photo.sh made as $2, when
# given) and on that photo enlarged to 48 and 108 megapixels (a 4 x 4 grid turned
# by 15 and by 20 degrees, as large phone cameras take them). Each grid's texts
# go one a line beside each picture made of it, in NAME.codes. Needs Debian's
# qrencode and imagemagick.
set -euo pipefail
out=$1
photo=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# grid NAME COLUMNS ROWS GAP [MODULE [TEXT]]: COLUMNS x ROWS codes, GAP pixels
# between neighbours, MODULE pixels a module (8), each code's text TEXT and its
# number (a ticket link).
grid() {
  local name=$1 columns=$2 rows=$3 gap=$4 module=${5:-8} text=${6:-https://example.org/ticket/$1/} files=()
  : >"$out/$name.codes"
  for ((i = 0; i < columns * rows; i++)); do
    qrencode -o "$work/$name-$i.png" -s "$module" -m 4 "$text$i"
    echo "$text$i" >>"$out/$name.codes"
    files+=("$work/$name-$i.png")
  done
  montage "${files[@]}" -tile "${columns}x${rows}" -geometry "+$((gap / 2))+$((gap / 2))" -background white \
    "$out/$name.png" 2>/dev/null
}

grid grid-2x2 2 2 0
grid grid-2x2-gap900 2 2 900
grid grid-3x3 3 3 0
grid grid-5x5 5 5 0
grid grid-12x12 12 12 0
grid row-4 4 1 0
# Codes of 21 modules of 3 pixels: 435 pixels in all, the outer codes 12 pixels
# from the edge.
grid sheet-5x5-small 5 5 0 3 "seat "
# The 12 x 12 grid at 37.5 %: modules of 3 pixels, smoothed by the resampling.
convert "$out/grid-12x12.png" -resize 37.5% "$out/grid-12x12-resampled.png"
cp "$out/grid-12x12.codes" "$out/grid-12x12-resampled.codes"
# A code printed without its quiet zone on a dark blue card.
qrencode -o "$work/card-code.png" -s 3 -m 0 "https://example.org/card/ada-lovelace"
convert -size 360x220 xc:'#1d3557' "$work/card-code.png" -geometry +40+40 -composite "$out/card-no-quiet-zone.png"

if [[ -n $photo ]]; then
  grid sheet-3x3 3 3 40
  convert "$photo" "$out/sheet-3x3.png" -geometry +400+1200 -composite -quality 90 "$out/photo-with-sheet.jpg" 2>/dev/null
  mv "$out/sheet-3x3.codes" "$out/photo-with-sheet.codes"
  rm "$out/sheet-3x3.png"
  # large-photo NAME SIZE MODULE DEGREES AT: the photo enlarged to SIZE (by
  # sampling: ImageMagick's own limits leave no room for a filter at 108
  # megapixels) with a 4 x 4 grid of MODULE-pixel codes turned by DEGREES pasted
  # at AT.
  large-photo() {
    local name=$1 size=$2 module=$3 degrees=$4 at=$5
    grid "$name-grid" 4 4 0 "$module"
    convert "$photo" -sample "$size!" \( "$out/$name-grid.png" -background white -rotate "$degrees" \) \
      -geometry "$at" -composite -quality 90 "$out/$name.jpg" 2>/dev/null
    mv "$out/$name-grid.codes" "$out/$name.codes"
    rm "$out/$name-grid.png"
  }
  large-photo photo-8000x6000-turned-15 8000x6000 4 15 +2000+1200
  large-photo photo-12000x9000-turned-20 12000x9000 5 20 +3000+2000
fi
