#!/usr/bin/env bash
# Builds and runs the synchronizer round-trip benchmark: round trips per second, and processor
# time per round trip, from 1 and from 5 worker threads to a main thread serving its message
# loop. An optional argument sets the calls per worker. The build directory is
# $TARVIK_BUILD_DIR or ./build.
set -euo pipefail
TARVIK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TARVIK_BUILD_DIR:-$TARVIK_ROOT/build}
[ -f "$build_dir/build.ninja" ] || cmake -S "$TARVIK_ROOT" -B "$build_dir" -G Ninja
cmake --build "$build_dir" --target bench_sync_roundtrip -j2
"$build_dir/bench/bench_sync_roundtrip" "$@"
