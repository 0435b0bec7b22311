#!/bin/sh
# Backup and restore stand-in. Local backups really copy the configuration
# into /var/backup/zeb; USB is not present in the twin (logged, done).
#   bkup_loc | diagnostic | bkup_usb | cpy_files | rest_bkup | rest_kiro
. /twin/lib/standin-log.sh
standin_log "zebbackup.sh $*"

BKUP=/var/backup/zeb
FILES="/etc/zeb.conf /etc/ntp/ntp.keys /etc/krsn.tbl /etc/usersn.tbl /etc/webuser /etc/rtc.trim /etc/ntp.drift"

# copy SRC DST: via a temporary file, so a crash leaves the old or new file.
copy() {
    mkdir -p "$(dirname "$2")" || return 1
    cp -p "$1" "$2.tmp.$$" && mv -f "$2.tmp.$$" "$2"
}

case "$1" in
    bkup_loc)
        rc=0
        for f in $FILES; do
            [ -f "$f" ] && { copy "$f" "$BKUP$f" || rc=1; }
        done
        exit $rc ;;
    diagnostic)
        mkdir -p "$BKUP" && tar -C / -czf "$BKUP/diagnostic.tar.gz.tmp" var/log etc/zeb.conf 2>/dev/null
        mv -f "$BKUP/diagnostic.tar.gz.tmp" "$BKUP/diagnostic.tar.gz" ;;
    bkup_usb|cpy_files)
        exit 0 ;;
    rest_bkup)
        [ -f "$BKUP/etc/zeb.conf" ] || { echo "zebbackup.sh: no backup" >&2; exit 1; }
        rc=0
        for f in $FILES; do
            [ -f "$BKUP$f" ] && { copy "$BKUP$f" "$f" || rc=1; }
        done
        exit $rc ;;
    rest_kiro)
        [ -e /etc/zeb.conf.kiro ] || { echo "zebbackup.sh: no factory configuration" >&2; exit 1; }
        copy /etc/zeb.conf.kiro /etc/zeb.conf ;;
    *)
        echo "usage: zebbackup.sh bkup_loc|diagnostic|bkup_usb|cpy_files|rest_bkup|rest_kiro" >&2
        exit 1 ;;
esac
