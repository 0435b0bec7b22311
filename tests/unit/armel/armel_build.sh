#!/usr/bin/env bash
# armel_build.sh SOURCE_DIR BUILD_DIR: configures (once) and builds the
# board's tree (preset armel, cmake/toolchain-armel.cmake) in BUILD_DIR, at
# low priority: beside it run the twin tests, which wait on real time.
set -euo pipefail
src="$1" out="$2"
cd "$src"
if [[ ! -f $out/build.ninja ]]; then
    nice cmake --preset armel -B "$out" >/dev/null
fi
nice cmake --build "$out" -j"$(nproc)"
