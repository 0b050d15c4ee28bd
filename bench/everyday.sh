#!/usr/bin/env bash
# The everyday-pictures table: the items a careful person would point out in
# everyday pictures (bench/make-everyday-pictures.sh), and those the picture check
# finds, misreads and invents, in this build and in the build of an earlier commit,
# in one run on the same pictures.
#
#   bench/everyday.sh [BUILD]
#
# BUILD is this tree's test build (build/test by default), whose
# bench/bench_everyday_pictures gives the "now" columns. The earlier build is the
# commit LOMARIN_EVERYDAY_BASELINE (9091757 by default: the last build before the
# picture check learned to read dark screenshots, turned notes and number plates
# and to find the small faces of a group photo). It is made once and kept in
# build/bench-baseline-<commit>/: `git archive` exports the commit's tree to tree/
# (a plain copy, so nothing is registered in the repository and removing build/
# leaves nothing behind), and build/ holds the benchmark compiled from THIS tree's
# bench/everyday_pictures_bench.cpp against that tree's picture library and
# recognisers (bench/everyday/CMakeLists.txt), so both columns come from the same
# measure. Where that commit is not at hand (outside a git checkout, or in a
# shallow clone without it) only the "now" columns are printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-${LOMARIN_BUILD_DIR:-$root/build/test}}" && pwd)
baseline=${LOMARIN_EVERYDAY_BASELINE:-9091757}
jobs=${JOBS:-$(nproc)}
now=$build/bench/bench_everyday_pictures
[[ -x $now ]] || { echo "$now is missing: build the test build first" >&2; exit 1; }

pictures=$(mktemp -d)
trap 'rm -rf "$pictures"' EXIT
"$root/bench/make-everyday-pictures.sh" "$pictures"
here=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "this tree")

if ! sha=$(git -C "$root" rev-parse --verify --quiet "$baseline^{commit}"); then
  echo "the earlier commit $baseline is not at hand: this build alone"
  exec "$now" --name "now $here" "$pictures/everyday.tsv"
fi
short=${sha:0:7}
cache=$root/build/bench-baseline-$short
if [[ ! -f $cache/tree/.exported ]]; then
  rm -rf "$cache/tree"
  mkdir -p "$cache/tree"
  git -C "$root" archive "$sha" | tar -x -C "$cache/tree"
  touch "$cache/tree/.exported"
fi
echo "building the benchmark against $short (build/bench-baseline-$short, kept for later runs)"
if ! { cmake -S "$root/bench/everyday" -B "$cache/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLOMARIN_TREE="$cache/tree" && cmake --build "$cache/build" --target bench_everyday_pictures -j "$jobs"; } \
  >"$cache/build.log" 2>&1; then
  tail -30 "$cache/build.log" >&2
  echo "the benchmark could not be built against $short ($cache/build.log)" >&2
  exit 1
fi

# The earlier build's own list of what it missed and invented; its table is the
# "before" columns of the one below.
"$cache/build/bench_everyday_pictures" --name "before $short" --tsv "$pictures/before.tsv" "$pictures/everyday.tsv" \
  >"$pictures/before.txt"
sed -n '/^$/q;p' "$pictures/before.txt"
echo
"$now" --name "now $here" --before "$pictures/before.tsv" --before-name "before $short" "$pictures/everyday.tsv"
