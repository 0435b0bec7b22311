#!/bin/sh
# netconfig.sh ADDRESS: runs while the device has its factory network
# settings. It keeps the factory address on eth0 so that the set-up tool can
# reach the device, whatever else happens to the interface, and ends when
# zebapp sends SIGHUP (the device got its own settings).
ADDR="${1:-192.168.46.46}"
LOG=/var/log/netconfig.log

log() { echo "$(date '+%H:%M:%S %d.%m.%y') netconfig: $*" >> "$LOG"; }

case "$ADDR" in
    *[!0-9.]*|"") log "refused address '$ADDR'"; exit 2 ;;
esac

trap 'log "end (network configured)"; exit 0' HUP TERM INT
log "start, factory address $ADDR"
while :; do
    if ip link show eth0 >/dev/null 2>&1 &&
       ! ip -4 addr show dev eth0 | grep -q "inet $ADDR/"; then
        ip link set eth0 up 2>/dev/null
        ip addr add "$ADDR/24" dev eth0 2>/dev/null && log "factory address $ADDR put on eth0"
    fi
    sleep 5 &
    wait $!
done
