#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each for the given
# number of seconds over its seed corpus (tests/fuzz/corpus/<target>/). New inputs
# go to build/fuzz/corpus/<target>/; a crash leaves its input in build/fuzz/.
set -euo pipefail

seconds=${1:-60}
jobs=${JOBS:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOMARIN_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"

failed=()
for target in imap_responses header_summary mail_records; do
  mkdir -p "$build/corpus/$target"
  echo "== fuzz_$target for ${seconds}s"
  if ! (cd "$build" && "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=0 "$build/corpus/$target" "$root/tests/fuzz/corpus/$target" \
        2>&1 | grep -E '^(Done|==[0-9]+==ERROR|SUMMARY)' ); then
    :
  fi
  if ls "$build"/crash-* "$build"/leak-* "$build"/timeout-* >/dev/null 2>&1; then
    failed+=("$target")
    echo "fuzz_$target found a failing input:" "$build"/crash-* "$build"/leak-* "$build"/timeout-* 2>/dev/null
  fi
done
if ((${#failed[@]})); then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
