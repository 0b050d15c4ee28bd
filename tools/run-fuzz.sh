#!/usr/bin/env bash
# Builds the picture decoders' libFuzzer targets with clang and runs each for
# FUZZ_SECONDS (default 60; `make test` runs them briefly). Each target starts from
# the seeds in tests/fuzz/corpus/<format>/ and keeps what it finds in
# build/fuzz/corpus/<format>/; a crash leaves its input in build/fuzz/crashes/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-3}

cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs"

failed=()
for format in png jpeg gif webp bmp; do
  corpus=$build/corpus/$format
  crashes=$build/crashes/$format
  mkdir -p "$corpus" "$crashes"
  echo "== fuzz_picture_$format for ${seconds}s"
  if ! "$build/fuzz_picture_$format" "$corpus" "$root/tests/fuzz/corpus/$format" \
      -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$crashes/" -print_final_stats=1 2>"$build/$format.log"; then
    failed+=("$format")
    tail -40 "$build/$format.log" >&2
  else
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)" "$build/$format.log" || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
