#!/usr/bin/env bash
# armel_build.sh SOURCE_DIR BUILD_DIR HOST_BUILD_DIR: configures (once) and
# builds the board's tree (preset armel, cmake/toolchain-armel.cmake) in
# BUILD_DIR, at low priority: beside it run the twin tests, which wait on real
# time. Its SANDBOX tests take their twin root from HOST_BUILD_DIR.
set -euo pipefail
src="$1" out="$2" host="$3"
cd "$src"
if [[ ! -f $out/build.ninja ]]; then
    nice cmake --preset armel -B "$out" -DZEB_HOST_BUILD_DIR="$host" >/dev/null
fi
nice cmake --build "$out" -j"$(nproc)"
