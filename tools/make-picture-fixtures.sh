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

# A note on a desk photographed turned 10 and 15 degrees clockwise (cw) and
# anticlockwise (ccw): 1280 px, shaded, JPEG quality 70. It holds an e-mail
# address, a phone number, a web address and an @handle, none of which the
# recogniser reads as the note lies. Turned 6 degrees, it reads most of them as
# the note lies, the e-mail address misread by one letter.
convert -size 960x640 xc:'#f6f3ea' -font "$font" -pointsize 36 -fill '#1e2a44' \
  -annotate +60+110 'Notes for Friday' \
  -annotate +60+220 'Mail: jane.roe@example.com' \
  -annotate +60+320 'Call +49 30 1234567' \
  -annotate +60+420 'See www.example.org/jane' \
  -annotate +60+520 'Follow @jane_roe42' "$work/note.png"
for turn in cw6:6 cw10:10 ccw10:-10 cw15:15 ccw15:-15; do
  convert -seed 7 -size 1280x960 xc:'#6d5f52' -attenuate 0.3 +noise Gaussian \
    \( "$work/note.png" -background none -rotate "${turn#*:}" \) -gravity center -composite \
    \( -size 1280x960 gradient:'#ffffff-#b0b0b0' \) -compose multiply -composite \
    -quality 70 "$out/note-turned-${turn%:*}.jpg"
done

# A letter on a desk photographed in perspective (its lines rise 3 to 5
# degrees to the right and converge), shaded: as it lies, the recogniser reads
# its e-mail address and its phone number in pieces on separate lines.
convert -size 1000x1300 xc:white -font "$font" -fill '#222' -pointsize 30 \
  -annotate +90+150 'Jane Roe' -annotate +90+195 '12 Garden Lane, Springfield' \
  -annotate +90+240 'jane.roe@example.com' -annotate +90+285 'Tel. +49 30 1234567' \
  -annotate +90+420 'Dear Mr Smith,' \
  -annotate +90+480 'thank you for your letter of 3 May. I am' \
  -annotate +90+525 'writing to confirm that the bill has' \
  -annotate +90+570 'been paid in full.' \
  -annotate +90+660 'Kind regards,' -annotate +90+720 'Jane Roe' "$work/letter.png"
convert -seed 7 -size 1280x960 xc:'#5a4a3c' -attenuate 0.3 +noise Gaussian \
  \( "$work/letter.png" -virtual-pixel transparent -background none -define distort:viewport=1280x960+0+0 \
     -distort Perspective '0,0 330,90  1000,0 1080,30  0,1300 150,930  1000,1300 1230,880' \) -composite \
  \( -size 960x1280 gradient:'#ffffff-#909090' -rotate 90 \) -compose multiply -composite \
  -quality 70 "$out/letter-perspective.jpg"

# A line with an e-mail address whose first name is set a little apart after its
# dot (less than the line's word spaces, as a photographed line can show it): the
# recogniser reads "max." and the rest as two words.
split=$(convert -font "$font" -pointsize 30 label:'E-Mail: max.' -format '%w' info:)
convert -size 800x120 xc:white -font "$font" -pointsize 30 -fill '#202020' -annotate +40+70 'E-Mail: max.' \
  -annotate +$((40 + split))+70 'mustermann@example.de' -colorspace Gray -define png:exclude-chunks=date,time \
  "$out/address-split-at-dot.png"

# A chat screenshot (900 x 640, DejaVu Sans 15 px) with twelve items: an e-mail
# address, four phone numbers, two IBANs, a web address, an @handle and the words
# Invoice, Inbox and Password; in light mode, in dark mode on a true-black page
# with dark-blue sent bubbles, and on a dark-grey page with bright-blue ones.
chat() { # page received sent text file
  convert -size 900x640 xc:"$1" \
    -fill "$2" -draw 'roundrectangle 20,20 520,70 14,14' -draw 'roundrectangle 20,160 560,210 14,14' \
    -draw 'roundrectangle 20,300 560,350 14,14' -draw 'roundrectangle 20,440 560,490 14,14' \
    -fill "$3" -draw 'roundrectangle 380,90 880,140 14,14' -draw 'roundrectangle 340,230 880,280 14,14' \
    -draw 'roundrectangle 300,370 880,420 14,14' -draw 'roundrectangle 340,510 880,560 14,14' \
    -font "$font" -pointsize 15 -fill "$4" \
    -annotate +40+52 'Mail me at jane.roe@example.com please' \
    -annotate +400+122 'Call +49 30 1234567 or 0171 2345678' \
    -annotate +40+192 'Pay to DE89 3704 0044 0532 0130 00' \
    -annotate +360+262 'Mine: GB29 NWBK 6016 1331 9268 19' \
    -annotate +40+332 'Office +44 20 7946 0958, home 030 98765432' \
    -annotate +320+402 'See www.example.org/jane and @jane_roe' \
    -annotate +40+472 'The Invoice is in my Inbox' \
    -annotate +360+542 'Password is in the note' \
    -define png:exclude-chunks=date,time "$out/$5"
}
chat white '#e9e9eb' '#cfe3ff' '#111111' chat-light.png
chat black '#262626' '#1d3b6e' '#e8e8e8' chat-dark.png
chat '#1c1c1e' '#2c2c2e' '#0a84ff' white chat-dark-grey.png

# A car photographed from the front with a bordered plate: a British plate
# "AB12 CDE" in a messenger's 1280-pixel copy, and a German plate "B-MW 1234" in
# bold lettering beside the blue EU strip at 2000 pixels (text about 57 px tall).
car() { # plate-drawing... -- output options
  convert -size 2000x1500 gradient:'#9cc3e6-#e8eef2' \
    -fill '#6b6b6b' -draw 'rectangle 0,1050 2000,1500' \
    -fill '#8a1c1c' -draw 'roundrectangle 300,600 1700,1130 120,120' -draw 'roundrectangle 520,380 1480,700 140,140' \
    -fill '#2a3440' -draw 'roundrectangle 580,420 980,660 40,40' -draw 'roundrectangle 1020,420 1420,660 40,40' \
    -fill '#d9d9d0' -draw 'roundrectangle 340,760 560,860 30,30' -draw 'roundrectangle 1440,760 1660,860 30,30' \
    -fill '#1a1a1a' -draw 'rectangle 300,900 1700,960' \
    -fill '#111111' -draw 'circle 520,1130 520,1290' -draw 'circle 1480,1130 1480,1290' \
    -fill '#888888' -draw 'circle 520,1130 520,1200' -draw 'circle 1480,1130 1480,1200' \
    -fill white -stroke black -strokewidth 5 -draw 'roundrectangle 720,875 1330,990 10,10' -stroke none \
    "$@"
}
car -font "$font" -pointsize 78 -fill black -annotate +805+962 'AB12 CDE' \
  -seed 7 -attenuate 0.3 +noise Gaussian -resize 1280x -quality 85 "$out/car-plate-1280.jpg"
car -fill '#1f3fa0' -draw 'rectangle 725,880 775,985' -font DejaVu-Sans-Bold -pointsize 78 -fill black \
  -annotate +805+962 'B-MW 1234' -seed 7 -attenuate 0.3 +noise Gaussian -quality 70 "$out/car-plate-de-2000.jpg"

# A German plate close up, 640 x 240: a bordered 400 x 86 plate with condensed
# lettering 57 px tall and the blue EU band holding a white "D" at its left, which
# the recogniser reads as a letter glued to the district code; and the same plate
# without its band.
convert -font DejaVu-Sans-Bold -pointsize 90 label:'B-MW 1234' -trim +repage -resize 326x57! "$work/plate-text.png"
for band in yes no; do
  strip=()
  [[ $band == yes ]] && strip=(-fill '#003399' -draw 'rectangle 6,6 44,79' -font DejaVu-Sans-Bold -pointsize 20 \
    -fill white -annotate +15+70 D)
  convert -size 400x86 xc:none -fill black -draw 'roundrectangle 0,0 399,85 8,8' \
    -fill white -draw 'roundrectangle 5,5 394,80 5,5' "${strip[@]}" \
    "$work/plate-text.png" -geometry +58+14 -composite "$work/plate.png"
  name=plate-de-band.jpg
  [[ $band == no ]] && name=plate-de-no-band.jpg
  convert -size 640x240 gradient:'#6b6b6b-#3f3f3f' -fill '#1a1a1a' -draw 'roundrectangle 60,50 580,190 20,20' \
    "$work/plate.png" -geometry +120+77 -composite -attenuate 0.15 -seed 4711 +noise Gaussian -blur 0x0.6 \
    -strip -quality 90 "$out/$name"
done

ls -l "$out"
