#!/bin/sh
# Runs while the device has its factory network settings: tells whoever
# watches the console how to reach the device, until zebapp stops it with
# SIGHUP once the device has its own settings.
ADDR="${1:-192.168.46.46}"
trap 'exit 0' HUP TERM
while :; do
    echo "netconfig: factory network settings, address $ADDR - use the set-up tool (UDP 65532)"
    sleep 60 &
    wait $!
done
