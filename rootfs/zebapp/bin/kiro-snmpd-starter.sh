#!/bin/sh
# Starts the SNMP subagent for one MIB module (KIRO-COMMON or ZEB), its
# command line beginning with "/zebapp/bin/kiro-snmpd -m" and the module.
# zebapp runs this script detached and finds the subagent by that line.
PROG=/zebapp/bin/kiro-snmpd

case "$1" in
    KIRO-COMMON | ZEB) ;;
    *)
        echo "usage: $0 KIRO-COMMON|ZEB" >&2
        exit 2
        ;;
esac
if [ ! -x "$PROG" ]; then
    echo "$0: $PROG is not installed" >&2
    exit 1
fi
exec "$PROG" "-m$1" "-p/var/run/kiro-snmpd-$1.pid" </dev/null >/dev/null 2>&1
