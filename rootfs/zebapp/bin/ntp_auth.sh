#!/bin/sh
# NTP autokey key management for zebapp.
#   ntp_auth.sh COMMAND PASSWORD
# COMMAND is one of the fixed words below; PASSWORD is the autokey password
# (may be empty for the clear_* commands). Both arrive as single arguments;
# neither is ever evaluated. Keys live in /etc/ntp, uploads and downloads in
# /ram. Exit status 0 on success.
KEYSDIR=/etc/ntp
RAMDIR=/ram
LOG=/var/log/zeb.log
KEYGEN=/usr/sbin/ntp-keygen

cmd=$1
pw=$2

log() {
    printf 'ntp_auth.sh %s %s %s\n' "$(date '+%H:%M:%S %d.%m.%y')" "$1" "$2" >>"$LOG" 2>/dev/null
}

fail() {
    log ERROR "$1"
    echo "ntp_auth.sh: $1" >&2
    exit 1
}

need_pw() {
    [ -n "$pw" ] || fail "$cmd: no autokey password"
}

keygen() {
    [ -x "$KEYGEN" ] || fail "$cmd: $KEYGEN not available"
    # ntp-keygen writes into the current folder; key files are secrets.
    (umask 077 && cd "$KEYSDIR" && "$KEYGEN" "$@") >/dev/null 2>&1 || fail "$cmd: ntp-keygen failed"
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

# export KIND FILE: client parameters (readable with the password) -> /ram
export_keys() {
    need_pw
    keygen -e -q "$pw" "$1" >"$RAMDIR/$2.tmp.$$" || { rm -f "$RAMDIR/$2.tmp.$$"; exit 1; }
    mv -f "$RAMDIR/$2.tmp.$$" "$RAMDIR/$2"
}

mkdir -p "$KEYSDIR" || fail "cannot create $KEYSDIR"

case "$cmd" in
    gen_iff)       need_pw; keygen -T -I -p "$pw" ;;
    gen_gq)        need_pw; keygen -T -G -p "$pw" ;;
    gen_mv)        need_pw; keygen -T -V 4 -p "$pw" ;;
    gen_client)    need_pw; keygen -H -p "$pw" ;;
    update_server) need_pw; keygen -T -q "$pw" -p "$pw" ;;
    update_client) need_pw; keygen -q "$pw" -p "$pw" ;;
    export_gq)     export_keys -G ntpkey_gqkey ;;
    export_mv)     export_keys -V ntpkey_mvkey ;;
    export_iff*)   export_keys -I ntpkey_iffkey ;;
    import_iff)    import iff ;;
    import_gq)     import gq ;;
    import_mv)     import mv ;;
    clear_ram)     rm -f "$RAMDIR"/ntpkey_* ;;
    clear_keys)    rm -f "$KEYSDIR"/ntpkey_* ;;
    *)             fail "unknown command" ;;
esac
log INFO "$cmd done"
exit 0
