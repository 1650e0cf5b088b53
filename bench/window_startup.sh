#!/usr/bin/env bash
# Builds and runs the start-up benchmark of the window: a stored list of 1,000 and then 10,000
# tasks (or the counts given), each in a process of its own, so that the memory figures do not
# carry over. The build directory is $TARVIK_BUILD_DIR or ./build.
set -euo pipefail
TARVIK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TARVIK_BUILD_DIR:-$TARVIK_ROOT/build}
[ -f "$build_dir/build.ninja" ] || cmake -S "$TARVIK_ROOT" -B "$build_dir" -G Ninja
cmake --build "$build_dir" --target bench_window_startup -j2
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000)
for count in "${counts[@]}"; do
  "$build_dir/bench/bench_window_startup" --tasks "$count"
done
