#!/bin/sh
# smilint-check.sh SMILINT MIBDIR MODULE...
# Lints each module with only MIBDIR on the module path; any finding up to
# level 3 (errors and changes the checker insists on) fails.
set -u
smilint="$1" dir="$2"
shift 2
status=0
for m in "$@"; do
    out="$(SMIPATH="$dir" "$smilint" -l 3 -s "$dir/$m.txt" 2>&1)"
    rc=$?
    if [ $rc -ne 0 ] || [ -n "$out" ]; then
        echo "smilint $m (exit $rc):"
        echo "$out"
        status=1
    else
        echo "smilint $m: no findings"
    fi
done
exit $status
