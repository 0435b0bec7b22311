#!/bin/sh
# The NTP key script inside a twin root: fixed words only, uploads installed
# as secrets, text never evaluated.
S=/zebapp/bin/ntp_auth.sh
fails=0
check() { # description, command...
    d=$1; shift
    if "$@"; then echo "ok   $d"; else echo "FAIL $d"; fails=$((fails + 1)); fi
}
[ -x "$S" ] || { echo "FAIL $S not installed"; exit 1; }
mkdir -p /ram /etc/ntp

check "unknown word refused" sh -c "! $S 'rm -rf /etc' pw"
check "word with shell text refused" sh -c "! $S 'clear_ram; touch /tmp/owned' pw"
check "no file created by shell text" test ! -e /tmp/owned
check "password is not evaluated" sh -c "! $S gen_iff '\$(touch /tmp/owned2)' && test ! -e /tmp/owned2"
for w in gen_iff gen_gq gen_mv gen_client update_server update_client export_gq export_mv export_iffkey; do
    check "$w refused: no autokey in this ntpd" sh -c "! $S $w secret 2>/dev/null"
done
check "refusal logged with the reason" grep -q "ERROR gen_iff: autokey is not supported by this ntpd; use symmetric keys" /var/log/zeb.log
check "password never logged" sh -c "! grep -q secret /var/log/zeb.log"

printf 'iff key\n' >/ram/ntpkey_iffkey_test
check "import of an upload" $S import_iff pw
check "uploaded key installed" test "$(cat /etc/ntp/ntpkey_iffkey_test)" = "iff key"
check "installed key readable by root only" test "$(stat -c %a /etc/ntp/ntpkey_iffkey_test)" = 600
check "upload removed" test ! -e /ram/ntpkey_iffkey_test
check "import without an upload fails" sh -c "! $S import_gq pw"

touch /ram/ntpkey_x
check "clear_ram" $S clear_ram ''
check "ram keys gone" test ! -e /ram/ntpkey_x
check "clear_keys" $S clear_keys ''
check "installed keys gone" test ! -e /etc/ntp/ntpkey_iffkey_test
exit $fails
