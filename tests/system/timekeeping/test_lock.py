#!/usr/bin/env python3
"""A factory twin with a DCF77 receiver (LocalType 1, zone table entry 3)
and the emulator's clean signal serves stratum-1 time on eth0: ntpd's
system peer is the reference clock 127.127.250.3, a client in the LAN gets
stratum 1 with a small offset against true time, and the status field of
the NTP source shows the receiver's text."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timetwin import REFCLOCK, TimeTwin, zeb_conf  # noqa: E402

# Mode-6 stratum of ntpd with the reference clock at stratum 0.
SERVED_STRATUM = 1
MAX_OFFSET_S = 0.002
# Language file 0's text for the receiver as the source.
ANTENNA_TEXT = "Antenna"


class LockTest(unittest.TestCase):
    def test_factory_twin_serves_stratum_1_from_dcf77(self):
        tt = TimeTwin(zeb_conf(TIMESOURCE={"LocalType": 1, "SourceSeason": 3}))
        self.addCleanup(tt.stop)
        tt.start()
        twin = tt.twin

        # Until the first telegram of the running phase the clock is offered
        # at stratum 2 (ntpd at 3); then at 0.
        def locked():
            return tt.system_peer() == REFCLOCK and tt.sysvars().get("stratum") == str(SERVED_STRATUM)
        twin.wait_for(locked, 600, "the reference clock as ntpd's system peer at stratum %d" % SERVED_STRATUM,
                      interval=5)

        def served():
            a = tt.ntpdig()
            return a if a and a.get("stratum") == SERVED_STRATUM and abs(a["offset"]) < MAX_OFFSET_S else None
        answer = twin.wait_for(served, 300, "stratum %d with |offset| < %s s from the LAN" %
                               (SERVED_STRATUM, MAX_OFFSET_S), interval=5)
        print("stratum 1 served %.0f s after zebapp started; LAN offset %.6f s" %
              (time.monotonic() - tt.t_zebapp, answer["offset"]))

        # The status thread publishes the receiver's text within its 30 s cycle.
        twin.wait_for(lambda: tt.shm_text("OFS_TINFO_NTP_SOURCE") == ANTENNA_TEXT, 90,
                      "OFS_TINFO_NTP_SOURCE = %r" % ANTENNA_TEXT, interval=3)
        # The published stratum is the source's own: the reference clock's 0.
        self.assertEqual(tt.shm_long("OFS_TINFO_NTP_STRATUM") & 0xFF, 0)


if __name__ == "__main__":
    unittest.main()
