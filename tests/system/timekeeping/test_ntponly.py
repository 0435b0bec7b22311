#!/usr/bin/env python3
"""NTP servers only (LocalType 0): a fresh twin, whose clock starts far from
true time, steps it with ntpdate from the LAN server (chronyd), then ntpd
follows that server and serves stratum 2 in the LAN."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timetwin import LAN_ADDR, TimeTwin, zeb_conf  # noqa: E402


class NtpOnlyTest(unittest.TestCase):
    def test_ntpdate_steps_the_clock_then_ntpd_follows_the_lan_server(self):
        tt = TimeTwin(zeb_conf(TIMESOURCE={"LocalType": 0}, TIMESOURCE1={"Server": LAN_ADDR}), dcf="off")
        self.addCleanup(tt.stop)
        tt.start_with_lan_server()
        twin = tt.twin
        tt.wait_first_setting()
        self.assertNotIn("Correct SystemTime", tt.zeblog())  # no receiver: ntpdate set it
        self.assertLess(abs(twin.clock() - tt.true_time()), 0.5)

        def following():
            return tt.system_peer() == LAN_ADDR and tt.sysvars().get("stratum") == "2"
        twin.wait_for(following, 420, "ntpd following %s at stratum 2" % LAN_ADDR, interval=5)

        def served():
            a = tt.ntpdig()
            return a if a and a.get("stratum") == 2 else None
        answer = twin.wait_for(served, 120, "stratum 2 served in the LAN", interval=5)
        self.assertLess(abs(answer["offset"]), 0.05)


if __name__ == "__main__":
    unittest.main()
