"""The appliance's ntpd with the configuration the time thread writes: words
of the classic daemon this one lacks (autokey, broadcast) are skipped with a
clear log line and never stop it; an unknown server name is reported as
"couldn't resolve"; the log has the classic line form; the frequency file is
/etc/ntp.drift; symmetric keys work end to end with a real client in the
LAN."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ntpdtwin import LAN_ADDR, REFCLOCK, TWIN_ADDR, NtpdTwin  # noqa: E402

PASSWORD = "Sesame4711pw"
CLASSIC_CONF = """\
keysdir /etc/ntp
keys /etc/ntp/ntp.keys
crypto pw %s
ttl 1 1 1 
server 127.127.250.3 minpoll 3 maxpoll 3 prefer
server %s minpoll 3 maxpoll 3 iburst autokey 
server no-such-host.invalid
broadcast 192.168.255.255 minpoll 6 maxpoll 6 ttl 0 autokey
# BroadcastAddress Nr. 2 is not defined 
restrict default kod nomodify notrap noquery
restrict -6 default kod nomodify notrap noquery
restrict 127.0.0.1
restrict -6 ::1
restrict 192.168.0.0 mask 255.255.0.0
restrict 2001:0db8:0000:0001:: mask FFFF:FFFF:FFFF:FFFF::
""" % (PASSWORD, LAN_ADDR)

# Server keys: 1 and 2 trusted, 3 known but not trusted.
SERVER_KEYS = """\
1 SHA1 0123456789abcdef0123456789abcdef01234567
2 MD5 appliance-md5
3 SHA1 fedcba9876543210fedcba9876543210fedcba98
"""
LOG_LINE = re.compile(r"^[ 123]\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                      r"\d\d:\d\d:\d\d ntpd\[\d+\]: ")


class ConfigTest(unittest.TestCase):
    def test_classic_words_unknown_name_and_log_form(self):
        t = NtpdTwin(self)
        t.lan_ntp("start")
        t.feed(16, 3)  # no local source: only the autokey server could serve
        # No driftfile line: the frequency comes from /etc/ntp.drift.
        t.twin.write("/etc/ntp.drift", "-12.345\n")
        t.start_ntpd(CLASSIC_CONF, keys=SERVER_KEYS)
        self.assertAlmostEqual(float(t.sysvars_of("frequency")), -12.345, delta=0.001)
        pid = t.ntpd_pid()
        self.assertTrue(pid)
        t.wait(lambda: "couldn't resolve `no-such-host.invalid'" in t.log(), "the resolver's failure in the log")
        log = t.log()
        self.assertIn("autokey is not supported: \"crypto\" ignored", log)
        self.assertIn("autokey is not supported: %s is never selected" % LAN_ADDR, log)
        self.assertIn("broadcast mode is not supported", log)
        self.assertNotIn("syntax error", log)
        self.assertNotIn(PASSWORD, log)
        for line in log.splitlines():
            self.assertRegex(line, LOG_LINE)
        # The autokey server is polled and answers, but never selected.
        t.wait(lambda: t.peers().get(LAN_ADDR, ("", {"reach": "0"}))[1]["reach"] not in ("0", "00", "000"),
               "the LAN server to be reached")
        time.sleep(20)
        self.assertNotEqual(t.peers()[LAN_ADDR][0], "sys.peer")
        self.assertEqual(t.sysvars().get("leap"), "11")
        self.assertEqual(t.ntpd_pid(), pid, "ntpd restarted or died")
        self.assertIn(REFCLOCK, t.peers())

    def test_symmetric_keys_with_a_lan_client(self):
        t = NtpdTwin(self)
        t.feed(0, 0)
        t.start_ntpd("keys /etc/ntp/ntp.keys\ntrustedkey 1 2\ncontrolkey 1\n"
                     "server 127.127.250.3 minpoll 3 maxpoll 3 prefer\n", keys=SERVER_KEYS)
        t.wait(lambda: t.system_peer() == REFCLOCK, "the reference clock as system peer")
        r = t.twin.lan_exec(["/bin/sh", "-c", "umask 077; cat > /tmp/good.keys && "
                             "sed 's/^1 SHA1 0/1 SHA1 f/' /tmp/good.keys > /tmp/bad.keys"],
                            input=SERVER_KEYS)
        self.assertEqual(r.returncode, 0, r.stderr)
        # The first exchange over a fresh link may be lost: wait for one.
        t.wait(lambda: t.ntpdig(), "a first answer to the LAN", 60)
        cases = [  # (key file, key id, served)
            ("/tmp/good.keys", 1, True),
            ("/tmp/good.keys", 2, True),
            ("/tmp/bad.keys", 1, False),   # same id, other secret
            ("/tmp/good.keys", 3, False),  # a key the server does not trust
        ]
        for keyfile, keyid, served in cases:
            with self.subTest(keyfile=keyfile, keyid=keyid):
                dig = t.ntpdig(TWIN_ADDR, "-k %s -a %d" % (keyfile, keyid))
                if served:
                    self.assertIsNotNone(dig, t.last_dig)
                    self.assertEqual(dig["stratum"], 1)
                else:
                    self.assertIsNone(dig, t.last_dig)


if __name__ == "__main__":
    unittest.main()
