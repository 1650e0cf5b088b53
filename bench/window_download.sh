#!/usr/bin/env bash
# Builds and runs the window benchmark: the window (offscreen) and tarvik-cli each download a
# 1 GiB loopback body from nginx with five connections and the window's stored block size; the
# processor time of both is printed. Extra arguments go to the program (--size-mib, --runs). The
# build directory is $TARVIK_BUILD_DIR or ./build.
set -euo pipefail
TARVIK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TARVIK_BUILD_DIR:-$TARVIK_ROOT/build}
[ -f "$build_dir/build.ninja" ] || cmake -S "$TARVIK_ROOT" -B "$build_dir" -G Ninja
cmake --build "$build_dir" --target bench_window_download tarvik-cli -j2
"$build_dir/bench/bench_window_download" --cli "$build_dir/src/cli/tarvik-cli" "$@"
