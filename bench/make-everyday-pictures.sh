#!/usr/bin/env bash
# Writes the everyday-pictures benchmark's pictures to the folder $1, with the
# manifest everyday.tsv beside them: one line a picture, its file name and then,
# tab-separated, each item a careful person would point out in it, as KIND:VALUE
# with the kinds of the picture check's findings (email, phone, iban, url, handle,
# plate, document) and face:X,Y,W,H for a face (its box in pixels). A picture with
# nothing to point out has its name alone.
#
# The pictures: a chat screenshot in dark mode, light mode and on a dark-grey page
# with bright-blue sent bubbles, each at 100 % and 200 %; a note with four items
# photographed turned 0, 5, 10 and 15 degrees; a letter photographed in
# perspective with shading; two cars with a German and a British plate at 2000 px
# and in a messenger's 1280 px copy; a 12-megapixel group photo with eight faces
# 40 to 400 px wide; a plain photo without text. Drawn with Debian's imagemagick
# and fonts-dejavu-core; the faces are the committed test photo
# tests/picture/fixtures/face.jpg. No metadata is kept (-strip), so every finding
# comes from the pixels. The noise has a fixed seed: every run draws the same
# pictures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
face=$root/tests/picture/fixtures/face.jpg
out=$1
fonts=/usr/share/fonts/truetype/dejavu
sans=$fonts/DejaVuSans.ttf
bold=$fonts/DejaVuSans-Bold.ttf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
manifest=$out/everyday.tsv
: >"$manifest"

# item FILE ITEM...: one manifest line.
item() {
  local IFS=$'\t'
  printf '%s\n' "$*" >>"$manifest"
}

# text_width FONT SIZE TEXT: the drawn width of TEXT in pixels.
text_width() {
  convert -font "$1" -pointsize "$2" label:"$3" -format '%w' info:
}

# ---------------------------------------------------------------------------
# (a) A chat screenshot, 900 x 640 at 100 %: a header with the contact's name,
# alternating received (left) and sent (right) bubbles in DejaVu Sans 15 px, and
# the message field. Twelve items: an e-mail address, four phone numbers, two
# IBANs, a web address, an @handle and the words Invoice, Password and Inbox.
chat_messages=(
  "r|Hi! The Invoice for March is ready."
  "s|Great, please mail it to jane.roe@example.com"
  "r|Sure. Call me on +49 30 12345678 if it does not arrive"
  "s|My mobile is 0171 2345678, office +44 20 7946 0958"
  "r|Or the front desk: +1 415 555 0132"
  "s|Pay to DE89 3704 0044 0532 0130 00"
  "r|The old one was GB29 NWBK 6016 1331 9268 19"
  "s|Receipts are at https://example.org/pay"
  "r|Follow the shop @northwind_store"
  "s|I found the Password reset mail in my Inbox"
  "r|Thanks, see you on Friday!"
)
chat_items=(
  "document:Invoice" "email:jane.roe@example.com" "phone:+49 30 12345678" "phone:0171 2345678"
  "phone:+44 20 7946 0958" "phone:+1 415 555 0132" "iban:DE89 3704 0044 0532 0130 00"
  "iban:GB29 NWBK 6016 1331 9268 19" "url:https://example.org/pay" "handle:@northwind_store"
  "document:Password" "document:Inbox"
)

# chat FILE SCALE PAGE HEADER HEADER_TEXT RECEIVED RECEIVED_TEXT SENT SENT_TEXT
chat() {
  local file=$1 s=$2 page=$3 header=$4 header_text=$5 recv=$6 recv_text=$7 sent=$8 sent_text=$9
  local size=$((15 * s)) pad=$((12 * s)) h=$((34 * s)) step=$((44 * s)) y=$((76 * s))
  local args=(-size $((900 * s))x$((640 * s)) "xc:$page"
    -fill "$header" -draw "rectangle 0,0 $((900 * s)),$((56 * s))"
    -font "$bold" -pointsize $((17 * s)) -fill "$header_text" -annotate +$((70 * s))+$((26 * s)) 'Anna Weber'
    -font "$sans" -pointsize $((12 * s)) -annotate +$((70 * s))+$((44 * s)) 'online'
    -fill "$recv" -draw "circle $((36 * s)),$((28 * s)) $((52 * s)),$((28 * s))"
    -fill "$recv" -draw "roundrectangle $((20 * s)),$((596 * s)) $((880 * s)),$((628 * s)) $((16 * s)),$((16 * s))"
    -font "$sans" -pointsize "$size" -fill "$recv_text" -annotate +$((36 * s))+$((617 * s)) 'Message')
  local m side text w x0 x1
  for m in "${chat_messages[@]}"; do
    side=${m%%|*} text=${m#*|}
    w=$(text_width "$sans" "$size" "$text")
    if [[ $side == r ]]; then
      x0=$((20 * s)) x1=$((x0 + w + 2 * pad))
      args+=(-fill "$recv" -draw "roundrectangle $x0,$y $x1,$((y + h)) $((14 * s)),$((14 * s))" -fill "$recv_text")
    else
      x1=$((880 * s)) x0=$((x1 - w - 2 * pad))
      args+=(-fill "$sent" -draw "roundrectangle $x0,$y $x1,$((y + h)) $((14 * s)),$((14 * s))" -fill "$sent_text")
    fi
    args+=(-font "$sans" -pointsize "$size" -annotate +$((x0 + pad))+$((y + 22 * s)) "$text")
    y=$((y + step))
  done
  convert "${args[@]}" -strip "$out/$file"
  item "$file" "${chat_items[@]}"
}

for s in 1 2; do
  pct=$((100 * s))
  # True-black page, dark-blue sent bubbles, light text.
  chat "chat-dark-$pct.png" "$s" '#000000' '#1c1c1e' '#e0e0e0' '#303033' '#e0e0e0' '#174ea6' '#e0e0e0'
  # The same chat in light mode.
  chat "chat-light-$pct.png" "$s" '#ffffff' '#f4f4f6' '#111111' '#e9e9eb' '#111111' '#cfe4ff' '#0d1b2a'
  # A dark-grey page with bright-blue sent bubbles and white text on them.
  chat "chat-grey-$pct.png" "$s" '#1c1c1e' '#2a2a2d' '#f2f2f7' '#3a3a3c' '#ebebf5' '#0a84ff' '#ffffff'
done

# ---------------------------------------------------------------------------
# (b) A handwritten-style note on cream paper with an e-mail address, a phone
# number, a web address and an @handle, photographed on a wooden table turned 0,
# 5, 10 and 15 degrees: 1280 x 960, JPEG quality 70.
convert -size 760x400 xc:'#fbf5e1' -fill '#c9d6ea' \
  -draw 'line 30,110 730,110' -draw 'line 30,190 730,190' -draw 'line 30,270 730,270' -draw 'line 30,350 730,350' \
  -font "$sans" -pointsize 38 -fill '#1d2a4a' \
  -annotate +44+98 'sam.lee@example.net' \
  -annotate +44+178 '+49 151 23456789' \
  -annotate +44+258 'www.example.net/sam' \
  -annotate +44+338 'insta @samlee_photo' \
  "$work/note.png"
convert -size 960x1280 gradient:'#8a6642-#5b3f26' -rotate 90 -attenuate 0.5 -seed 4711 +noise Gaussian -blur 0x1 \
  "$work/table.png"
for angle in 0 5 10 15; do
  file=note-turned-$angle.jpg
  convert "$work/table.png" \
    \( "$work/note.png" \( +clone -background '#00000080' -shadow 60x8+10+10 \) +swap -background none -layers merge \
    +repage -background none -rotate "$angle" \) -gravity center -composite \
    -attenuate 0.2 -seed 4711 +noise Gaussian -blur 0x0.5 -strip -quality 70 "$out/$file"
  item "$file" "email:sam.lee@example.net" "phone:+49 151 23456789" "url:www.example.net/sam" "handle:@samlee_photo"
done

# ---------------------------------------------------------------------------
# (c) A letter (A4 at 150 dpi) photographed in perspective, lying on a table seen
# from its near edge (its top a third as wide as its bottom) and lit from one side:
# 2000 x 1500, JPEG quality 85. Its one item is the e-mail line under the
# signature.
convert -size 1240x1754 xc:'#fdfdfb' -font "$sans" -pointsize 30 -fill '#202020' \
  -annotate +120+180 'Max Mustermann' -annotate +120+222 'Lindenweg 7' -annotate +120+264 'Berlin' \
  -annotate +820+400 '3 March' \
  -annotate +120+520 'Dear Ms Roe,' \
  -annotate +120+600 'thank you for your kind letter and the photographs' \
  -annotate +120+645 'of the garden. We were glad to hear that the move' \
  -annotate +120+690 'went well and that the children like their school.' \
  -annotate +120+765 'We will visit you in the summer, as planned, and' \
  -annotate +120+810 'bring the books you asked for. Please write to me' \
  -annotate +120+855 'which week suits you best.' \
  -annotate +120+960 'Kind regards,' -annotate +120+1050 'Max Mustermann' \
  -annotate +120+1140 'E-Mail: max.mustermann@example.de' \
  "$work/letter.png"
convert -size 2000x1500 gradient:'#6f6a63-#4a4640' -attenuate 0.4 -seed 4711 +noise Gaussian -blur 0x1 \
  \( "$work/letter.png" -resize 1000x1414 -background none -gravity center -extent 2000x1500 \
  -virtual-pixel transparent -distort Perspective '500,43 760,260  1500,43 1240,200  1500,1457 1700,1430  500,1457 300,1400' \) \
  -gravity northwest -composite \
  \( -size 1500x2000 gradient:'#ffffff-#7a7a7a' -rotate -90 \) -compose Multiply -composite \
  -attenuate 0.2 -seed 4711 +noise Gaussian -strip -quality 85 "$out/letter-perspective.jpg"
item letter-perspective.jpg "email:max.mustermann@example.de"

# ---------------------------------------------------------------------------
# (d) A car seen from the front on a street with its number plate, 2000 x 1500,
# JPEG quality 90, and a messenger's copy: 1280 px wide, JPEG quality 75.
# plate FILE TEXT BORDER: a 400 x 86 plate, the letters 57 px tall (condensed as
# plate lettering is), an EU strip on the left, with or without a black border.
plate() {
  local file=$1 text=$2 border=$3 country=$4
  convert -font "$bold" -pointsize 90 label:"$text" -trim +repage -resize 326x57! "$work/plate-text.png"
  local frame=(-fill white -draw 'roundrectangle 0,0 399,85 8,8')
  [[ $border == yes ]] && frame=(-fill black -draw 'roundrectangle 0,0 399,85 8,8' -fill white -draw 'roundrectangle 5,5 394,80 5,5')
  convert -size 400x86 xc:none "${frame[@]}" -fill '#003399' -draw 'rectangle 6,6 44,79' \
    -font "$bold" -pointsize 20 -fill white -annotate +15+70 "$country" \
    "$work/plate-text.png" -geometry +58+14 -composite "$work/$file"
}
# car NAME PLATE_FILE BODY_COLOUR
car() {
  local name=$1 plate_file=$2 body=$3
  convert -size 2000x900 gradient:'#9cc3e6-#e3edf5' \( -size 2000x600 gradient:'#6b6b6b-#3f3f3f' \) -append \
    -attenuate 0.3 -seed 4711 +noise Gaussian -blur 0x1.2 \
    -fill '#202020' -draw 'roundrectangle 430,1180 620,1330 30,30' -draw 'roundrectangle 1380,1180 1570,1330 30,30' \
    -fill "$body" -draw 'polygon 560,520 1440,520 1560,800 1640,830 1660,1230 340,1230 360,830 440,800' \
    -fill '#2b3440' -draw 'polygon 610,560 1390,560 1490,800 510,800' \
    -fill '#e8eef2' -draw 'roundrectangle 400,860 600,950 30,30' -draw 'roundrectangle 1400,860 1600,950 30,30' \
    -fill '#1a1a1a' -draw 'roundrectangle 700,880 1300,1000 20,20' \
    -fill '#3a3a3a' -draw 'roundrectangle 360,1060 1640,1180 20,20' \
    "$work/$plate_file" -geometry +800+1080 -composite \
    -attenuate 0.15 -seed 4711 +noise Gaussian -blur 0x0.6 -strip -quality 90 "$out/$name-2000.jpg"
  convert "$out/$name-2000.jpg" -resize 1280x -strip -quality 75 "$out/$name-messenger-1280.jpg"
}
plate plate-de.png 'B-MW 1234' yes D
plate plate-gb.png 'AB12 CDE' no UK
car car-german-plate plate-de.png '#8c1c1c'
car car-british-plate plate-gb.png '#2f5f8a'
for f in car-german-plate-2000.jpg car-german-plate-messenger-1280.jpg; do item "$f" "plate:B-MW 1234"; done
for f in car-british-plate-2000.jpg car-british-plate-messenger-1280.jpg; do item "$f" "plate:AB12 CDE"; done

# ---------------------------------------------------------------------------
# (e) A 12-megapixel group photo (4000 x 3000, JPEG quality 90): eight heads cut
# from the test photo, their faces 40 to 400 px wide, on a noisy background. A
# face's box is the one the face detector gives on face.jpg: 88 x 88 px from
# (177, 80). Each head is cut around it, 220 x 250 from (115, 10), and scaled so
# that its face has the width wanted.
group=(-size 4000x3000 gradient:'#8fa7bd-#c9b79c' -attenuate 0.4 -seed 4711 +noise Gaussian)
faces=()
x=100
for width in 40 60 80 110 150 200 300 400; do
  head_w=$((width * 220 / 88)) head_h=$((width * 250 / 88))
  y=$((1500 - head_h / 2))
  group+=(\( "$face" -crop 220x250+115+10 +repage -resize "${head_w}x${head_h}!" \) -geometry "+$x+$y" -composite)
  faces+=("face:$((x + width * 62 / 88)),$((y + width * 70 / 88)),$width,$width")
  x=$((x + head_w + 50))
done
convert "${group[@]}" -strip -quality 90 "$out/group-photo-12mp.jpg"
item group-photo-12mp.jpg "${faces[@]}"

# ---------------------------------------------------------------------------
# (f) A plain photo without text or faces: sky, hills and a lake, 2000 x 1500,
# JPEG quality 90.
convert -size 2000x800 gradient:'#6fa3d8-#dce9f4' \( -size 2000x700 gradient:'#4f7a3a-#2f4f24' \) -append \
  -fill '#3d6630' -draw 'ellipse 500,820 700,220 180,360' -draw 'ellipse 1500,840 800,260 180,360' \
  -fill '#5d8fb8' -draw 'ellipse 1000,1250 600,120 0,360' \
  -attenuate 0.5 -seed 4711 +noise Gaussian -blur 0x1 -strip -quality 90 "$out/plain-photo.jpg"
item plain-photo.jpg
