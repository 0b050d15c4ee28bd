#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each for the given
# number of seconds (default 60) over its seed corpus (tests/fuzz/corpus/<target>/).
# New inputs go to build/fuzz/corpus/<target>/; a failing input is kept in
# build/fuzz/crashes/<target>/ and fails the run.
set -euo pipefail

seconds=${1:-60}
jobs=${JOBS:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOMARIN_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"

failed=()
for target in imap_responses header_summary mail_records picture_png picture_jpeg picture_gif picture_webp picture_bmp exif; do
  corpus=$build/corpus/$target
  crashes=$build/crashes/$target
  mkdir -p "$corpus" "$crashes"
  seeds=("$root/tests/fuzz/corpus/$target")
  # The EXIF step also starts from the picture check's fixture photos.
  [[ $target == exif ]] && seeds+=("$root/tests/picture/fixtures")
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/tests/fuzz/fuzz_$target" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -max_len=65536 \
      -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$crashes/" -print_final_stats=1 2>"$build/$target.log"; then
    failed+=("$target")
    tail -40 "$build/$target.log" >&2
  else
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)" "$build/$target.log" || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
