#!/usr/bin/env bash
# Writes the QR benchmark's pictures to the folder $1: distinct codes drawn by
# qrencode (8-pixel modules unless said, a quiet zone of four) laid out in square
# grids, a row, a small sheet whose outer codes lie near the picture's edge, the
# largest grid resampled, a code without a quiet zone on a dark card, and codes
# pasted on the 12-megapixel photo (bench/make-picture-photo.sh made as $2, when
# given). Needs Debian's qrencode and imagemagick.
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
  for ((i = 0; i < columns * rows; i++)); do
    qrencode -o "$work/$name-$i.png" -s "$module" -m 4 "$text$i"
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
# A code printed without its quiet zone on a dark blue card.
qrencode -o "$work/card-code.png" -s 3 -m 0 "https://example.org/card/ada-lovelace"
convert -size 360x220 xc:'#1d3557' "$work/card-code.png" -geometry +40+40 -composite "$out/card-no-quiet-zone.png"

if [[ -n $photo ]]; then
  grid sheet-3x3 3 3 40
  convert "$photo" "$out/sheet-3x3.png" -geometry +400+1200 -composite -quality 90 "$out/photo-with-sheet.jpg" 2>/dev/null
  rm "$out/sheet-3x3.png"
fi
