#!/usr/bin/env python3
"""Without a DCF77 signal the reference clock's offered stratum ages (one
step per TOStratum x 240 s, starting at 2 after the start), and once it is
worse than the LAN server the time thread withdraws it (stratum 16, "NTP
backup active") and ntpd follows the LAN server."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timetwin import FOLLOW_LAN_S, LAN_ADDR, TimeTwin, TwinError, zeb_conf  # noqa: E402

WITHDRAWN = 16


class BackupTest(unittest.TestCase):
    def test_aged_reference_clock_gives_way_to_the_lan_server(self):
        # TOStratum 1: a step every 240 s; the LAN server (chronyd) is
        # stratum 1, so the clock withdraws at stratum 3 (ErrorStratum 3: ntpd at
        # stratum 2 still counts as synchronised).
        tt = TimeTwin(zeb_conf(TIMESOURCE={"LocalType": 1, "SourceSeason": 3, "TOStratum": 1,
                                           "ErrorStratum": 3},
                               TIMESOURCE1={"Server": LAN_ADDR}), dcf="off")
        self.addCleanup(tt.stop)
        tt.start_with_lan_server()
        twin = tt.twin
        # No DCF77 time: ntpdate from the LAN server sets the clock first.
        tt.wait_first_setting()
        self.assertLess(abs(twin.clock() - tt.true_time()), 1.0)

        # The offered stratum, as published: 2 at the start, then 3.
        seen = []

        def stratum(value):
            s = tt.shm_long("OFS_TINFO_DCF_STRATUM")
            if s is not None and (not seen or seen[-1] != s & 0xFF):
                seen.append(s & 0xFF)
            return s is not None and s & 0xFF == value
        twin.wait_for(lambda: stratum(2), 120, "offered stratum 2", interval=2)
        twin.wait_for(lambda: stratum(3), 420, "offered stratum 3", interval=5)
        self.assertEqual(seen, [2, 3])
        twin.wait_for(lambda: "P_Time : NTP backup active" in tt.zeblog(), 120, "NTP backup active",
                      interval=2)

        # ntpd drops the withdrawn clock and follows the LAN server.
        try:
            twin.wait_for(tt.following_lan_server, FOLLOW_LAN_S,
                          "ntpd following %s with the reference clock at stratum %d" % (LAN_ADDR, WITHDRAWN),
                          interval=5)
        except TwinError as e:
            self.fail("%s\n%s%s" % (e, tt.ntpq("pe") or "", tt.ntpq("rv 0") or ""))


if __name__ == "__main__":
    unittest.main()
