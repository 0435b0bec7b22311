#!/usr/bin/env python3
"""After the DCF77 signal goes away the reference clock keeps serving: the
offset offered last shrinks to 0.666 of itself every minute until it is 0
(below 200 us), and the offered stratum ages from 0 (one step per
TOStratum x 240 s)."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timetwin import REFCLOCK, TimeTwin, zeb_conf  # noqa: E402

TIMEMODCTL = "/zebapp/bin/timemodctl"
DECAY = 0.666


class HoldoverTest(unittest.TestCase):
    def reading(self, tt):
        """One reference sample: (offset us, stratum, state) or None."""
        r = tt.twin.exec([TIMEMODCTL, "-r", "/dev/timemod_3"], input="read 18\n", timeout=20)
        parts = r.stdout.split()
        if len(parts) < 3 or parts[1] != "18":
            return None
        ref_s, ref_us, sys_s, sys_us, stratum, state = struct.unpack("<4iBB", bytes.fromhex(parts[2]))
        return (ref_s - sys_s) * 1000000 + (ref_us - sys_us), stratum, state

    def test_offset_decays_and_stratum_ages_without_signal(self):
        tt = TimeTwin(zeb_conf(TIMESOURCE={"LocalType": 1, "SourceSeason": 3, "TOStratum": 1}))
        self.addCleanup(tt.stop)
        tt.start()
        twin = tt.twin

        twin.wait_for(lambda: tt.system_peer() == REFCLOCK, 600, "the reference clock as system peer", interval=5)
        r = twin.wait_for(lambda: (lambda x: x if x and x[1] == 0 else None)(self.reading(tt)), 60,
                          "a stratum-0 sample", interval=1)
        self.assertEqual(r[2], 0)
        self.assertEqual(twin.dcf("off").returncode, 0)

        # Offsets offered from now on: each new one is 0.666 of the one
        # before (to the microsecond), until it is 0.
        offsets = []
        strata = []

        def decayed():
            x = self.reading(tt)
            if x is None:
                return False
            strata.append(x[1])
            if not offsets or offsets[-1] != x[0]:
                offsets.append(x[0])
            return x[0] == 0
        twin.wait_for(decayed, 900, "the offered offset to decay to 0", interval=2)
        # The first value may still come from a telegram on the way; from
        # the second on each is 0.666^k of the one before (k > 1 when a
        # minute's value went to ntpd before this reader saw it), and the
        # last one shrinks below 200 us, where the offset becomes 0.
        nonzero = [o for o in offsets if o != 0]
        self.assertGreaterEqual(len(nonzero), 2, "offsets %s" % offsets)
        for a, b in zip(nonzero[1:], nonzero[2:]):
            self.assertTrue(any(abs(b - a * DECAY ** k) <= 10 * k for k in (1, 2, 3)), "offsets %s" % offsets)
        self.assertLess(abs(nonzero[-1] * DECAY), 200 + 10, "offsets %s" % offsets)
        # Then the stratum ages: 0 until TOStratum x 240 s after the last
        # telegram, then 1; never withdrawn meanwhile.
        twin.wait_for(lambda: (lambda x: x and x[1] == 1 and strata.append(1) is None)(self.reading(tt)),
                      420, "offered stratum 1", interval=5)
        self.assertEqual(sorted(set(strata)), [0, 1], "strata seen %s" % sorted(set(strata)))
        self.assertEqual(tt.shm_long("OFS_TINFO_DCF_STRATUM") & 0xFF, 1)
        self.assertEqual(tt.sysvars().get("stratum"), "2")


if __name__ == "__main__":
    unittest.main()
