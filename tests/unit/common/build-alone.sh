#!/bin/sh
# build-alone.sh COMMON_DIR PROJECT_DIR WORK_DIR
# Copies COMMON_DIR alone into WORK_DIR, configures PROJECT_DIR (a project
# that adds only that copy) and builds it with warnings as errors.
set -eu
common=$1
project=$2
work=$3
rm -rf "$work"
mkdir -p "$work/src"
cp -R "$common" "$work/src/common"
cp -R "$project" "$work/src/project"
generator=
if command -v ninja >/dev/null 2>&1; then generator="-G Ninja"; fi
# shellcheck disable=SC2086
cmake -S "$work/src/project" -B "$work/build" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCOMMON_DIR="$work/src/common" >/dev/null
cmake --build "$work/build" -j2
echo "common/ builds and links without the rest of the tree"
