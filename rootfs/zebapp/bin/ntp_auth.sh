#!/bin/sh
# NTP key management for zebapp.
#   ntp_auth.sh COMMAND PASSWORD
# COMMAND is one of the fixed words below; PASSWORD is the autokey password,
# which nothing here uses any more (the ntpd has no autokey). Both arrive as
# single arguments; neither is ever evaluated nor logged. Keys live in /etc/ntp, uploads and downloads in
# /ram. Exit status 0 on success.
KEYSDIR=/etc/ntp
RAMDIR=/ram
LOG=/var/log/zeb.log

cmd=$1

log() {
    printf 'ntp_auth.sh %s %s %s\n' "$(date '+%H:%M:%S %d.%m.%y')" "$1" "$2" >>"$LOG" 2>/dev/null
}

fail() {
    log ERROR "$1"
    echo "ntp_auth.sh: $1" >&2
    exit 1
}

# import KIND: /ram/ntpkey_KINDkey* uploaded by the web page -> /etc/ntp
import() {
    found=0
    for f in "$RAMDIR"/ntpkey_"$1"key*; do
        [ -f "$f" ] || continue
        found=1
        name=${f##*/}
        cp "$f" "$KEYSDIR/$name.tmp.$$" && chmod 600 "$KEYSDIR/$name.tmp.$$" &&
            mv -f "$KEYSDIR/$name.tmp.$$" "$KEYSDIR/$name" || fail "$cmd: cannot install $name"
        rm -f "$f"
        # the link ntpd reads
        ln -sf "$name" "$KEYSDIR/ntpkey_${1}key_$(hostname)" 2>/dev/null
    done
    [ $found = 1 ] || fail "$cmd: nothing uploaded"
}

mkdir -p "$KEYSDIR" || fail "cannot create $KEYSDIR"

case "$cmd" in
    # The appliance's ntpd has no autokey (public-key) authentication:
    # generating, updating and exporting its keys is refused with a clear
    # word; symmetric keys (/etc/ntp/ntp.keys) work as before.
    gen_iff|gen_gq|gen_mv|gen_client|update_server|update_client|export_gq|export_mv|export_iff*)
                   fail "$cmd: autokey is not supported by this ntpd; use symmetric keys" ;;
    import_iff)    import iff ;;
    import_gq)     import gq ;;
    import_mv)     import mv ;;
    clear_ram)     rm -f "$RAMDIR"/ntpkey_* ;;
    clear_keys)    rm -f "$KEYSDIR"/ntpkey_* ;;
    *)             fail "unknown command" ;;
esac
log INFO "$cmd done"
exit 0
