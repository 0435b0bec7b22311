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
SAMPLES = "/tmp/refsamples"


class HoldoverTest(unittest.TestCase):
    def reading(self, tt):
        """One reference sample: (offset us, stratum, state) or None."""
        r = tt.twin.exec([TIMEMODCTL, "-r", "/dev/timemod_3"], input="read 18\n", timeout=20)
        parts = r.stdout.split()
        if len(parts) < 3 or parts[1] != "18":
            return None
        ref_s, ref_us, sys_s, sys_us, stratum, state = struct.unpack("<4iBB", bytes.fromhex(parts[2]))
        return (ref_s - sys_s) * 1000000 + (ref_us - sys_us), stratum, state

    def samples(self, tt):
        """(offset us, stratum) of the samples the reader took, in order."""
        out = []
        for line in tt.twin.read(SAMPLES).splitlines():
            parts = line.split()
            if len(parts) == 3 and len(parts[2]) == 36:
                ref_s, ref_us, sys_s, sys_us, stratum, _state = struct.unpack("<4iBB", bytes.fromhex(parts[2]))
                out.append(((ref_s - sys_s) * 1000000 + (ref_us - sys_us), stratum))
        return out

    def offsets(self, tt):
        """The distinct offsets offered one after the other."""
        out = []
        for offset, _stratum in self.samples(tt):
            if not out or out[-1] != offset:
                out.append(offset)
        return out

    def strata(self, tt):
        return [stratum for _offset, stratum in self.samples(tt)]

    def test_offset_decays_and_stratum_ages_without_signal(self):
        tt = TimeTwin(zeb_conf(TIMESOURCE={"LocalType": 1, "SourceSeason": 3, "TOStratum": 1}))
        self.addCleanup(tt.stop)
        tt.start()
        twin = tt.twin

        twin.wait_for(lambda: tt.system_peer() == REFCLOCK, 600, "the reference clock as system peer", interval=5)
        r = twin.wait_for(lambda: (lambda x: x if x and x[1] == 0 else None)(self.reading(tt)), 60,
                          "a stratum-0 sample", interval=1)
        self.assertEqual(r[2], 0)
        # A reader beside ntpd takes the samples (one a minute without a
        # signal) into a file; it wins most of them, so ntpd's own view of
        # the clock is not judged here.
        twin.sh("(while :; do printf 'poll 1500\\nread 18\\n'; done | %s -r /dev/timemod_3 "
                "| grep --line-buffered '^read 18 ' > %s) >/dev/null 2>&1 &" % (TIMEMODCTL, SAMPLES),
                check=True)
        self.assertEqual(twin.dcf("off").returncode, 0)

        twin.wait_for(lambda: 0 in self.offsets(tt), 900, "the offered offset to decay to 0", interval=5)
        offsets = self.offsets(tt)
        offsets = offsets[:offsets.index(0) + 1]
        # The first value may still come from a telegram on the way; from
        # the second on each is 0.666 of the one before, and the last one
        # is the first below 300 us (0.666 of it is below 200 us, where the
        # offset becomes 0).
        nonzero = offsets[:-1]
        # (A last offset below 300 us goes to 0 at the next minute.)
        self.assertGreaterEqual(len(nonzero), 1, "offsets %s" % offsets)
        for a, b in zip(nonzero[1:], nonzero[2:]):
            self.assertLessEqual(abs(b - a * DECAY), 10, "offsets %s" % offsets)
        self.assertLess(abs(nonzero[-1] * DECAY), 200 + 10, "offsets %s" % offsets)

        # Then the stratum ages: 0 until TOStratum x 240 s after the last
        # telegram, then 1; never withdrawn meanwhile.
        twin.wait_for(lambda: 1 in self.strata(tt), 420, "offered stratum 1", interval=5)
        strata = self.strata(tt)
        self.assertEqual(sorted(set(strata)), [0, 1], "strata seen %s" % sorted(set(strata)))
        self.assertEqual(tt.shm_long("OFS_TINFO_DCF_STRATUM") & 0xFF, 1)


if __name__ == "__main__":
    unittest.main()
