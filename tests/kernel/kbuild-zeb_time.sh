#!/bin/sh
# Builds zeb_time with kbuild against the installed kernel headers, in a copy
# of its sources, and checks that the module carries its version record.
# Only builds: the module is never loaded here.
# usage: kbuild-zeb_time.sh SRC_DIR WORK_DIR [RELEASE_DATE BUILD_DATE BUILD_TIME]
set -eu
src=$1
work=$2
kdir=${KDIR:-}
if [ -z "$kdir" ]; then
	for d in /usr/src/linux-headers-*-amd64; do
		[ -f "$d/Makefile" ] && kdir=$d
	done
fi
if [ -z "$kdir" ] || [ ! -f "$kdir/Makefile" ]; then
	echo "no kernel headers found (install linux-headers-amd64 or set KDIR)" >&2
	exit 1
fi
rm -rf "$work"
mkdir -p "$work"
cp "$src"/*.c "$src"/*.h "$src"/Kbuild "$work"/
echo "building against $kdir"
make -C "$kdir" M="$work" KCFLAGS=-Werror \
	ZT_RELEASE_DATE="${3:-}" ZT_BUILD_DATE="${4:-}" ZT_BUILD_TIME="${5:-}" \
	modules
ko=$work/zeb_time.ko
[ -f "$ko" ] || { echo "zeb_time.ko was not built" >&2; exit 1; }
if ! objdump -h "$ko" | grep -q '\.krversion'; then
	echo "zeb_time.ko has no .krversion section" >&2
	exit 1
fi
objcopy -O binary --only-section=.krversion "$ko" "$work/krversion.bin"
size=$(wc -c < "$work/krversion.bin")
[ "$size" -eq 256 ] || { echo ".krversion holds $size bytes, not one 256-byte record" >&2; exit 1; }
head -c 16 "$work/krversion.bin" | grep -q 'DervantaVersion' || { echo "version record magic missing" >&2; exit 1; }
modinfo -F license "$ko" | grep -qx GPL || { echo "module license is not GPL" >&2; exit 1; }
echo "zeb_time.ko built with its version record"
