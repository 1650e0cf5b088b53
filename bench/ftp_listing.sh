#!/usr/bin/env bash
# Builds and runs the FTP listing benchmark: the entries and the peak memory of a listing of
# generated lines (default 2000000 of the shortest shape), under /usr/bin/time -v.
#   bench/ftp_listing.sh [lines] [tiny|full]
# The build directory is $TARVIK_BUILD_DIR or ./build.
set -euo pipefail
TARVIK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TARVIK_BUILD_DIR:-$TARVIK_ROOT/build}
[ -f "$build_dir/build.ninja" ] || cmake -S "$TARVIK_ROOT" -B "$build_dir" -G Ninja
cmake --build "$build_dir" --target bench_ftp_listing -j2
/usr/bin/time -f "maximum resident set size of the whole run: %M KiB" \
  "$build_dir/bench/bench_ftp_listing" "$@"
