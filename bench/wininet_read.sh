#!/usr/bin/env bash
# Builds and runs the InternetReadFile benchmark: a 1 GiB loopback body from nginx read in
# 8 KiB blocks, against curl on the same URL. Extra arguments go to the program
# (--size-mib, --block, --runs). The build directory is $TARVIK_BUILD_DIR or ./build.
set -euo pipefail
TARVIK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TARVIK_BUILD_DIR:-$TARVIK_ROOT/build}
[ -f "$build_dir/build.ninja" ] || cmake -S "$TARVIK_ROOT" -B "$build_dir" -G Ninja
cmake --build "$build_dir" --target bench_wininet_read -j2
"$build_dir/bench/bench_wininet_read" "$@"
