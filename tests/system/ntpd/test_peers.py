"""Real NTP peers in the twin's LAN: Debian's chronyd serving true time (and
true time + an offset), ntpdate stepping the twin's clock from it, the
twin's ntpd measured by chronyd -Q from the LAN, ntpd following the LAN
server as soon as the reference clock withdraws (not at the server's next
poll) and the preferred clock again when it comes back, even at a worse
stratum."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ntpdtwin import LAN_ADDR, REFCLOCK, TWIN_ADDR, NtpdTwin, parse_vars  # noqa: E402

# The LAN server is polled every 512 s (after its first burst), so ntpd has
# no newer sample of it for minutes after the clock withdraws: it must not
# wait for one. The bound leaves room for a loaded machine; the switch
# itself follows the driver's next one-second reading.
LAN_POLL = 9
FOLLOW_LAN_S = 60


def peer_offsets(t):
    """{srcadr: offset in ms} of every association, from mode-6 answers."""
    out = {}
    for assoc, _tally in t.associations():
        v = parse_vars(t.ntpq("rv %s srcadr,offset" % assoc) or "")
        if "srcadr" in v and "offset" in v:
            out[v["srcadr"]] = float(v["offset"])
    return out


class PeersTest(unittest.TestCase):
    def test_lan_server_ntpdate_and_backup(self):
        t = NtpdTwin(self)
        t.lan_ntp("start")
        dig = t.wait(lambda: t.ntpdig(LAN_ADDR), "chronyd's answer in the LAN", 30)
        self.assertEqual(dig["stratum"], 1)
        self.assertLess(abs(dig["offset"]), 0.01)

        # ntpdate as the time thread runs it steps the twin's clock.
        t.sh("date -s @$(( $(date +%s) + 100 )) >/dev/null")
        self.assertGreater(t.twin.clock() - time.time(), 90)
        t.sh("/zebapp/bin/ntpdate -b -p2 %s" % LAN_ADDR)
        self.assertLess(abs(t.twin.clock() - time.time()), 0.5)

        # ntpd with the clock preferred and the LAN server as backup.
        t.feed(0, 0)
        t.twin.write("/etc/ntp.drift", "0.000\n")
        started = time.monotonic()
        t.start_ntpd("driftfile /etc/ntp.drift\n"
                     "server 127.127.250.3 minpoll 3 maxpoll 3 prefer\n"
                     "server %s minpoll %d maxpoll %d iburst\n" % (LAN_ADDR, LAN_POLL, LAN_POLL))
        t.wait(lambda: t.system_peer() == REFCLOCK, "the reference clock as system peer")
        # chronyd as a client in the LAN measures the twin's ntpd, once the
        # root dispersion of a fresh start (seconds) has come down.
        t.wait(lambda: float(t.sysvars_of("rootdisp") or "1e9") < 500,
               "ntpd's root dispersion below 0.5 s")
        r = t.lan("/opt/zeb-peers/chronyd -Q -u root -t 20 'server %s iburst maxsamples 4'" % TWIN_ADDR,
                  timeout=40)
        m = re.search(r"System clock wrong by (-?[0-9.]+) seconds", r.stdout + r.stderr)
        self.assertIsNotNone(m, r.stdout + r.stderr)
        self.assertLess(abs(float(m.group(1))), 0.05)

        # The clock offers the offset ntpd measured for the LAN server, so
        # that the two agree within far less than a millisecond: the
        # selection's hysteresis against hopping between close sources
        # must not keep the clock once it has withdrawn.
        lan_ms = peer_offsets(t)[LAN_ADDR]
        t.feed(0, 0, int(round(lan_ms * 1000)))
        t.wait(lambda: abs(peer_offsets(t).get(REFCLOCK, 1e9) - lan_ms) < 0.1,
               "the clock's offset at the LAN server's %.3f ms" % lan_ms, 60)

        # The clock withdraws: ntpd follows the LAN server, one stratum below
        # it, long before the server's next poll.
        withdrawn = time.monotonic()
        self.assertLess(withdrawn - started, 2 ** LAN_POLL - FOLLOW_LAN_S,
                        "too late to tell a prompt switch from one at the LAN server's next poll")
        t.feed(16, 3)
        t.wait(lambda: t.system_peer() == LAN_ADDR, "the LAN server as system peer", FOLLOW_LAN_S)
        print("ntpd followed the LAN server %.1f s after the clock withdrew" % (time.monotonic() - withdrawn))
        self.assertEqual(t.sysvars().get("stratum"), "2")
        self.assertEqual(t.peers()[REFCLOCK][1]["leap"], "11")
        dig = t.wait(lambda: (lambda d: d if d and d["stratum"] == 2 else None)(t.ntpdig()),
                     "stratum 2 at the LAN client", 30)
        self.assertLess(abs(dig["offset"]), 0.05)

        # Back at stratum 2 the clock is worse than the LAN server (1), but
        # it is preferred: ntpd takes it and serves stratum 3. Its offset is
        # the true one (the twin's clock has run on the LAN server meanwhile):
        # a clock that claimed 0 would be a falseticker against the server.
        error = t.clock_error()
        self.assertIsNotNone(error)
        t.feed(2, 0, int(round(-error * 1000000)))
        t.wait(lambda: t.system_peer() == REFCLOCK, "the preferred clock as system peer again")
        t.wait(lambda: (lambda d: d if d and d["stratum"] == 3 else None)(t.ntpdig()),
               "stratum 3 at the LAN client")
        self.assertEqual(t.peers()[LAN_ADDR][1]["stratum"], "1")

    def test_lan_server_with_offset(self):
        t = NtpdTwin(self)
        t.lan_ntp("start", "--offset", "2.5")
        dig = t.wait(lambda: t.ntpdig(LAN_ADDR), "chronyd's answer in the LAN", 30)
        self.assertAlmostEqual(dig["offset"], 2.5, delta=0.02)
        self.assertIn("running", t.lan_ntp("status"))
        t.lan_ntp("stop")
        self.assertIsNone(t.ntpdig(LAN_ADDR), t.last_dig)


if __name__ == "__main__":
    unittest.main()
