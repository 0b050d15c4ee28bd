#!/usr/bin/env bash
# Renders the page's own pictures and film from our drawings:
#   frontend/src/assets/lomarin-mark.png   the product mark, 512 x 512 with alpha
#   frontend/public/login-film.webm        the sign-in film, 20 s, VP9
#   frontend/public/login-film-poster.webp its poster, 1040 x 620 with alpha
# The results are committed, so building the page needs none of these tools.
# Needs node, rsvg-convert (librsvg2-bin) and ffmpeg.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in node rsvg-convert ffmpeg; do
  command -v "$tool" >/dev/null || { echo "missing $tool (tools/install-deps.sh installs it)" >&2; exit 1; }
done

mkdir -p "$root/frontend/src/assets" "$root/frontend/public"

echo "mark"
node "$here/mark.mjs" >"$work/mark.svg"
rsvg-convert -w 512 -h 512 -f png "$work/mark.svg" -o "$root/frontend/src/assets/lomarin-mark.png"

echo "film frames"
fps=24
node "$here/film.mjs" "$work/frames" --fps "$fps"
for svg in "$work"/frames/*.svg; do
  rsvg-convert -f png "$svg" -o "${svg%.svg}.png"
done

echo "film"
ffmpeg -hide_banner -loglevel error -y -framerate "$fps" -i "$work/frames/f%04d.png" \
  -c:v libvpx-vp9 -pix_fmt yuv420p -b:v 0 -crf 40 -row-mt 1 -deadline good -cpu-used 2 \
  -g 96 -an "$root/frontend/public/login-film.webm"

echo "poster"
node "$here/film.mjs" "$work" --poster 17
rsvg-convert -f png "$work/poster.svg" -o "$work/poster.png"
ffmpeg -hide_banner -loglevel error -y -i "$work/poster.png" -c:v libwebp -pix_fmt yuva420p -quality 82 \
  "$root/frontend/public/login-film-poster.webp"

ls -l "$root/frontend/src/assets/lomarin-mark.png" "$root/frontend/public/login-film.webm" \
  "$root/frontend/public/login-film-poster.webp"
