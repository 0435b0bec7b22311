"""ntpd's type-250 reference clock fed through the time module: the offered
stratum decides ntpd's stratum as a LAN client sees it, stratum 16 withdraws
the clock at once (ntpd unsynchronised without another source), the leap
status reaches ntpd's leap indicator, and mode-6 answers name the clock
127.127.250.3."""

import calendar
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ntpdtwin import REFCLOCK, NtpdTwin  # noqa: E402

CONF = "server 127.127.250.3 minpoll 3 maxpoll 3 prefer\n"


class RefclockTest(unittest.TestCase):
    def test_offered_stratum_decides_served_stratum(self):
        t = NtpdTwin(self)
        # A clock without a usable source from the start: nothing to serve.
        t.feed(16, 3)
        t.start_ntpd(CONF)
        t.wait(lambda: t.peers().get(REFCLOCK, ("", {}))[1].get("stratum") == "16",
               "the clock's stratum 16 in mode 6")
        time.sleep(10)
        self.assertEqual(t.sysvars().get("leap"), "11")
        self.assertIsNone(t.ntpdig(), "a LAN client took time from an unsynchronised ntpd: " + t.last_dig)

        # Stratum 0 offered: the clock is the system peer, ntpd at stratum 1.
        t.feed(0, 0)
        t.wait(lambda: t.system_peer() == REFCLOCK, "the reference clock as system peer")
        self.assertEqual(t.sysvars().get("stratum"), "1")
        self.assertRegex(t.ntpq("peers"), r"(?m)^\*TIMEMOD\(3\)\s")
        dig = t.wait(lambda: t.ntpdig(), "a LAN client's answer")
        self.assertEqual((dig["stratum"], dig["leap"]), (1, "no-leap"))

        # Stratum 2 offered (an aged source): ntpd at stratum 3.
        t.feed(2, 0)
        dig = t.wait(lambda: (lambda d: d if d and d["stratum"] == 3 else None)(t.ntpdig()),
                     "stratum 3 at the LAN client")
        self.assertEqual(t.sysvars().get("stratum"), "3")
        self.assertEqual(t.peers()[REFCLOCK][1]["stratum"], "2")

        # Withdrawn (stratum 16, not synchronised): dropped at once (not after
        # its filter has aged out), and with no other source ntpd is
        # unsynchronised: nothing for a LAN client.
        t.feed(16, 3)
        t.wait(lambda: t.peers()[REFCLOCK][0] != "sys.peer", "the withdrawn clock to be dropped", 30)
        self.assertEqual(t.peers()[REFCLOCK][1]["leap"], "11")
        sysvars = t.sysvars()
        self.assertEqual((sysvars.get("leap"), sysvars.get("stratum")), ("11", "16"))
        self.assertIsNone(t.ntpdig(), "a LAN client took time from a withdrawn clock: " + t.last_dig)

        # The clock back at stratum 0: ntpd synchronised on it again.
        t.feed(0, 0)
        t.wait(lambda: t.system_peer() == REFCLOCK, "the returned clock as system peer")
        dig = t.wait(lambda: (lambda d: d if d and d["stratum"] == 1 else None)(t.ntpdig()),
                     "stratum 1 at the LAN client")
        self.assertEqual(dig["leap"], "no-leap")

    def test_leap_status_reaches_leap_indicator(self):
        t = NtpdTwin(self)
        # Forty minutes before the end of the month (a leap second from a
        # clock is scheduled for the end of the month and announced on its
        # last day).
        now = time.gmtime()
        year, month = (now.tm_year + 1, 1) if now.tm_mon == 12 else (now.tm_year, now.tm_mon + 1)
        end = calendar.timegm((year, month, 1, 0, 0, 0)) - 40 * 60
        t.sh("date -s @%d >/dev/null" % end)
        t.feed(0, 0)
        # With a frequency file ntpd takes updates from the first sample on
        # (without one it first measures the frequency for 15 minutes).
        t.twin.write("/etc/ntp.drift", "0.000\n")
        t.start_ntpd(CONF + "driftfile /etc/ntp.drift\n")
        t.wait(lambda: t.system_peer() == REFCLOCK, "the reference clock as system peer")
        self.assertEqual(t.sysvars().get("leap"), "00")
        t.feed(0, 1)
        t.wait(lambda: t.sysvars().get("leap") == "01", "ntpd's leap indicator 01")
        self.assertEqual(t.peers()[REFCLOCK][1]["leap"], "01")
        dig = t.wait(lambda: t.ntpdig(), "a LAN client's answer")
        self.assertEqual((dig["stratum"], dig["leap"]), (1, "add-leap"))


if __name__ == "__main__":
    unittest.main()
