#!/usr/bin/env bash
# Writes the small pictures of the picture-check tests into tests/picture/fixtures/.
# Run by hand when a fixture must change; the results are committed, so the tests
# need none of these tools. Needs Debian's imagemagick, fonts-dejavu-core,
# libimage-exiftool-perl and qrencode; the face photo comes from the
# python3-skimage package (the public-domain NASA portrait "astronaut.png"),
# fetched with apt-get download and unpacked here, not installed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/tests/picture/fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
font=DejaVu-Sans

# A plain photo-like picture carrying every EXIF row, and one with an XMP packet.
convert -size 320x240 gradient:'#6a8caf-#e0c9a6' -quality 90 "$work/plain.jpg"
cp "$work/plain.jpg" "$out/exif-all.jpg"
exiftool -q -overwrite_original -EXIF:all= \
  -GPSLatitude=52.5 -GPSLatitudeRef=N -GPSLongitude=13.41 -GPSLongitudeRef=E \
  -Make=Canon '-Model=Canon EOS 5D Mark IV' -SerialNumber=012345678901 \
  '-DateTimeOriginal=2023:05:01 12:00:00' '-Artist=Jane Roe' '-Copyright=Jane Roe 2023' \
  '-Software=GIMP 2.10.34' "$out/exif-all.jpg"
cp "$work/plain.jpg" "$out/xmp.jpg"
exiftool -q -overwrite_original -EXIF:all= -XMP-dc:Creator='Jane Roe' "$out/xmp.jpg"

# Two QR codes on one picture.
qrencode -o "$work/qr1.png" -s 6 -m 2 'https://example.org/ticket/4711'
qrencode -o "$work/qr2.png" -s 6 -m 2 'WIFI:S:home;T:WPA;P:correct horse;;'
convert -size 640x320 xc:white "$work/qr1.png" -geometry +40+60 -composite \
  "$work/qr2.png" -geometry +380+60 -composite -define png:exclude-chunks=date,time "$out/qr-two.png"

# Rendered lines of text: an e-mail address, a phone number, an IBAN, a card
# number and a web address.
convert -size 1300x480 xc:white -font "$font" -pointsize 40 -fill black \
  -annotate +40+70 'Contact: jane.roe@example.com' \
  -annotate +40+150 'Phone: +49 30 1234567' \
  -annotate +40+230 'IBAN DE89 3704 0044 0532 0130 00' \
  -annotate +40+310 'Card 4111 1111 1111 1111' \
  -annotate +40+390 'Visit www.example.org/jane' -define png:exclude-chunks=date,time "$out/text-lines.png"

# A public-domain face photo: its upper part (the face, without the suit's
# patches lower down that the detector takes for a faint face), as JPEG.
(cd "$work" && apt-get download -qq python3-skimage >/dev/null 2>&1 && dpkg-deb -x python3-skimage_*.deb pkg)
convert "$work/pkg/usr/lib/python3/dist-packages/skimage/data/astronaut.png" -crop 512x320+0+0 +repage -strip \
  -quality 85 "$out/face.jpg"

# A group of faces, most of them too small for the detector at its own scale: the
# portrait's face (88 pixels wide in face.jpg, at 223,127) cut out square, scaled
# to a face width of 36, 38, 40, 44 and 50 pixels, turned 0, -15, 15, 20 and
# -20 degrees, each centred in a 180-pixel square whose centre is the face's; and
# one face of 120 pixels. Face centres: 100, 290, 480, 670, 860 (y 200) and
# 1140, 200.
group=()
x=10
for face in 36:0 38:-15 40:15 44:20 50:-20; do
  width=${face%%:*} angle=${face##*:}
  group+=(\( "$out/face.jpg" -crop 240x240+103+7 +repage -resize "$((240 * width / 88))x" -alpha set \
    -background none -rotate "$angle" -gravity center -extent 180x180 \) -gravity NorthWest -geometry "+$x+110" -composite)
  x=$((x + 190))
done
convert -size 1320x400 gradient:'#7a9ab8-#d8c3a0' -seed 7 -attenuate 0.2 +noise Gaussian "${group[@]}" \
  \( "$out/face.jpg" -crop 240x240+103+7 +repage -resize 327x327 \) -geometry +977+37 -composite \
  -alpha off -strip -quality 85 "$out/group.jpg"

# One picture with a finding of every step, to check their order: a face, a QR
# code, two lines of text, camera metadata and an XMP packet.
convert -size 1100x700 xc:'#d8d2c4' \
  "$out/face.jpg" -geometry +20+20 -composite \
  "$work/qr1.png" -geometry +700+40 -composite \
  -font "$font" -pointsize 40 -fill black \
  -annotate +40+470 'Mail me: jane.roe@example.com' \
  -annotate +40+560 'or call +49 30 1234567' -quality 85 "$out/all-kinds.jpg"
exiftool -q -overwrite_original -EXIF:all= -Make=Canon -XMP-dc:Creator='Jane Roe' "$out/all-kinds.jpg"

# A run-length compressed (BI_RLE8) BMP with runs and literal stretches, and the
# same picture uncompressed, which the tests decode with the other BMP reader.
convert -size 23x13 gradient:'#204080-#e0a040' \( -size 23x13 xc:none -fill '#ff0000' -draw 'rectangle 3,2 9,6' \) \
  -composite -colors 12 -type Palette +dither -compress RLE BMP3:"$out/rle8.bmp"
convert "$out/rle8.bmp" -compress None BMP3:"$out/rle8-plain.bmp"
cp "$out/rle8.bmp" "$root/tests/fuzz/corpus/picture_bmp/rle8.bmp"

ls -l "$out"
