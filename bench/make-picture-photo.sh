#!/usr/bin/env bash
# Writes the picture benchmark's 12-megapixel photo (4000 x 3000 JPEG) to $1: a
# noisy photo-like background with a face, lines of text, a QR code and camera
# metadata. Made from the committed fixture pictures with Debian's imagemagick,
# qrencode and exiftool (tools/install-deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fixtures=$root/tests/picture/fixtures
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

qrencode -o "$work/qr.png" -s 12 -m 2 'https://example.org/ticket/4711?seat=22F'
convert -size 4000x3000 gradient:'#7a9ab8-#d8c3a0' -attenuate 0.4 +noise Gaussian \
  \( "$fixtures/face.jpg" -resize 300% \) -geometry +300+400 -composite \
  \( "$fixtures/text-lines.png" -resize 150% \) -geometry +2000+1900 -composite \
  "$work/qr.png" -geometry +3100+400 -composite \
  -quality 90 "$out"
exiftool -q -overwrite_original \
  -GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E \
  -Make=Canon '-Model=Canon EOS R6' -SerialNumber=093021001234 \
  '-DateTimeOriginal=2024:07:14 21:30:05' '-Artist=Jane Roe' '-Software=Photos 8.0' "$out"
