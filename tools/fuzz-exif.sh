#!/usr/bin/env bash
# Fuzzes the EXIF step (container walk and libexif reading) with libFuzzer.
# Usage: tools/fuzz-exif.sh [SECONDS]   (default 60). Needs clang; crashes are
# written to build/fuzz/ as crash-* files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/fuzz
mkdir -p "$out/corpus"
seconds=${1:-60}
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$root/src" \
  "$root/tests/fuzz/exif_fuzz.cpp" "$root/src/picture/metadata_scan.cpp" "$root/src/picture/exif_block.cpp" \
  "$root/src/picture/unicode_text.cpp" "$root/src/core/utf16_text.cpp" \
  -lexif -o "$out/exif_fuzz"
# Seeds: the committed fixture pictures.
cp "$root"/tests/picture/fixtures/*.jpg "$out/corpus/" 2>/dev/null || true
cd "$out"
ASAN_OPTIONS=detect_leaks=0 ./exif_fuzz -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 corpus
