#!/bin/sh
# Software update stand-in (ftp | usb): there is no update medium in the twin;
# the call is logged and reported as done.
. /twin/lib/standin-log.sh
standin_log "zebupdate.sh $*"
case "$1" in
    ftp|usb) exit 0 ;;
    *) echo "usage: zebupdate.sh ftp|usb" >&2; exit 1 ;;
esac
