#!/usr/bin/env bash
# Runs the benchmarks against the test build (`make bench`). Each benchmark measures
# its own baseline in the same run and reports ratios against it; none is a test.
# Add a benchmark as one more `run NAME COMMAND...` line.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${LOMARIN_BUILD_DIR:-$root/build/test}
failed=()
program=$build/lomarin
[[ -x $program ]] || program=$build/src/lomarin

run() {
  local name=$1
  shift
  echo "== $name"
  if ! "$@"; then
    failed+=("$name")
  fi
  echo
}

run "start-up and memory: the program against a minimal WebKitGTK program" \
  node "$root/bench/startup_memory.mjs" --program "$program" \
  --baseline "$build/bench/bench_baseline_webkit" --page "$root/frontend/dist/index.html" \
  --runs "${LOMARIN_BENCH_RUNS:-5}"

run "api_request: 64 concurrent calls with a stale token against a libcurl multi handle with 64 transfers in flight" \
  "$build/bench/bench_api_request"

run "mailbox check: 5,000 headers from a loopback Dovecot against a bytes-only floor; the classifier's rate" \
  "$build/bench/bench_mail_fetch"

run "mail check: a first check of 5000 messages against the bare header fetch" \
  "$build/bench/bench_mail_check"

run "picture check: preview and redacted export of a 12-megapixel JPEG against ImageMagick's convert; peak memory of a PNG text bomb and of the largest picture's analysis, as stored and with Orientation 6; the worst case of each pixel step" \
  "$build/bench/bench_picture"

run "linkability model: scoring, graph model and fix ranking on generated graphs" \
  npm --prefix "$root/frontend" run --silent bench

run "page thread: longest task per interaction on 300-, 1,000- and 3,000-item graphs (Chromium)" \
  npm --prefix "$root/frontend" run --silent bench:interaction

photo=$(mktemp --suffix=.jpg)
run "picture analysis: a 12-megapixel photo against exiftool + zbarimg + tesseract on the same file" \
  bash -c '"$1" "$2" && "$3" "$2" "$4"' _ "$root/bench/make-picture-photo.sh" "$photo" \
  "$build/bench/bench_picture_analysis" "${LOMARIN_BENCH_RUNS:-5}"
grids=$(mktemp -d)
run "QR codes: grids of distinct codes, a photo with a sheet of codes and 48- and 108-megapixel photos with a turned grid, codes found against zbarimg on the same files" \
  bash -c '"$1" "$2" "$3" && "$4" "$5" "$2"/*.png "$2"/*.jpg' _ "$root/bench/make-qr-grids.sh" "$grids" "$photo" \
  "$build/bench/bench_qr_codes" "${LOMARIN_BENCH_RUNS:-3}"
rm -rf "$grids"
rm -f "$photo"

run "everyday pictures: the items a person would point out in screenshots, turned notes, a letter, number plates and a group photo, against those found and invented, in this build and in the build before (bench/everyday.sh)" \
  "$root/bench/everyday.sh" "$build"

if ((${#failed[@]})); then
  echo "benchmarks that did not run through: ${failed[*]}" >&2
  exit 1
fi
