#!/usr/bin/env python3
"""The real-time clock across two lives of a twin: the first life sets the
clock from DCF77 and stores the offset between the chip and the system
clock in /etc/rtc.diff; after a power cycle (the system clock starts at
2000-01-01, no DCF77 signal) the time thread sets the clock from the chip
plus that offset, close to true time."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timetwin import TimeTwin, zeb_conf  # noqa: E402

RTC_DIFF = "/etc/rtc.diff"
MAX_ERROR_S = 0.05


class RtcTest(unittest.TestCase):
    def test_clock_comes_back_from_the_chip_with_the_stored_offset(self):
        tt = TimeTwin(zeb_conf(TIMESOURCE={"LocalType": 1, "SourceSeason": 3}))
        self.addCleanup(tt.stop)
        tt.start()
        twin = tt.twin
        tt.wait_first_setting()
        diff = twin.read(RTC_DIFF)
        m = re.match(r"(-?\d+) (-?\d+)\n\0*$", diff)
        self.assertIsNotNone(m, repr(diff))
        self.assertEqual(len(diff), 50)
        self.assertNotEqual((int(m.group(1)), int(m.group(2))), (0, 0))

        # Power cycle without the signal: only the chip can set the clock.
        steps = tt.zeblog().count("Correct SystemTime")
        no_diff = tt.zeblog().count("P_Time : No RTC diff available")
        twin.stop_keep_root()
        tt.dcf_mode = "off"
        tt.start()
        twin.wait_for(lambda: tt.zeblog().count("Correct SystemTime") > steps, 120,
                      "the clock set from the chip", interval=1)
        self.assertEqual(tt.zeblog().count("P_Time : No RTC diff available"), no_diff)
        error = twin.clock() - tt.true_time()
        print("second life: clock from the chip %.6f s off true time" % error)
        self.assertLess(abs(error), MAX_ERROR_S)


if __name__ == "__main__":
    unittest.main()
