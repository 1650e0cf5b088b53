#!/usr/bin/env bash
# Builds and runs the HTML scanning benchmark: parse time per MiB for pages of growing size, up
# to the size given in MiB (default 10). The build directory is $TARVIK_BUILD_DIR or ./build.
set -euo pipefail
TARVIK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TARVIK_BUILD_DIR:-$TARVIK_ROOT/build}
[ -f "$build_dir/build.ninja" ] || cmake -S "$TARVIK_ROOT" -B "$build_dir" -G Ninja
cmake --build "$build_dir" --target bench_html_parse -j2
"$build_dir/bench/bench_html_parse" "$@"
