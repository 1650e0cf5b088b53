#!/usr/bin/env bash
# Builds and runs the website grabbing benchmarks against nginx on loopback:
#   bench/grab.sh names [largest link count]   grab time of links that all map to one local name
#   bench/grab.sh page [MiB] [shape]           peak memory of searching one large page, under
#                                              /usr/bin/time -v (its maximum resident set size)
# The build directory is $TARVIK_BUILD_DIR or ./build.
set -euo pipefail
TARVIK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TARVIK_BUILD_DIR:-$TARVIK_ROOT/build}
[ -f "$build_dir/build.ninja" ] || cmake -S "$TARVIK_ROOT" -B "$build_dir" -G Ninja
cmake --build "$build_dir" --target bench_grab -j2
if [ "${1:-}" = page ]; then
  /usr/bin/time -f "maximum resident set size of the whole run: %M KiB" "$build_dir/bench/bench_grab" "$@"
else
  "$build_dir/bench/bench_grab" "$@"
fi
