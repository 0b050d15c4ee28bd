#!/usr/bin/env bash
# Writes the QR benchmark's pictures to the folder $1: distinct codes drawn by
# qrencode (8-pixel modules, a quiet zone of four) laid out in square grids, a
# row, and codes pasted on the 12-megapixel photo (bench/make-picture-photo.sh
# made as $2, when given). Needs Debian's qrencode and imagemagick.
set -euo pipefail
out=$1
photo=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# grid NAME COLUMNS ROWS GAP: COLUMNS x ROWS codes, GAP pixels between neighbours.
grid() {
  local name=$1 columns=$2 rows=$3 gap=$4 files=()
  for ((i = 0; i < columns * rows; i++)); do
    qrencode -o "$work/$name-$i.png" -s 8 -m 4 "https://example.org/ticket/$name/$i"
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

if [[ -n $photo ]]; then
  grid sheet-3x3 3 3 40
  convert "$photo" "$out/sheet-3x3.png" -geometry +400+1200 -composite -quality 90 "$out/photo-with-sheet.jpg" 2>/dev/null
  rm "$out/sheet-3x3.png"
fi
