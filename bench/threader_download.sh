#!/usr/bin/env bash
# Builds and runs the data-thread benchmark: a 1 GiB loopback body from nginx fetched by one and
# by five data threads with 8 KiB and 64 KiB blocks, against curl on the same URL. Extra
# arguments go to the program (--size-mib, --runs). The build directory is $TARVIK_BUILD_DIR or
# ./build.
set -euo pipefail
TARVIK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TARVIK_BUILD_DIR:-$TARVIK_ROOT/build}
[ -f "$build_dir/build.ninja" ] || cmake -S "$TARVIK_ROOT" -B "$build_dir" -G Ninja
cmake --build "$build_dir" --target bench_threader_download -j2
"$build_dir/bench/bench_threader_download" "$@"
