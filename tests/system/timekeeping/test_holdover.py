#!/usr/bin/env python3
"""From a DCF77 lock down to NTP backup in one run. After the signal goes
away the reference clock keeps serving: the offset offered last shrinks to
0.666 of itself every minute until it is 0 (below 200 us) and the offered
stratum ages from 0, one step per TOStratum x 240 s. Once the aged clock is
no better than the error stratum and worse than the LAN server + 1, the time
thread withdraws it (stratum 16, "NTP backup active") and ntpd follows the
LAN server. What the clock offers is judged by what ntpd itself read: the
driver's last time code (reference time, receive time, stratum, state),
watched over mode 6, so ntpd stays the device's only reader."""
import os
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timetwin import FOLLOW_LAN_S, LAN_ADDR, REFCLOCK, TimeTwin, TwinError, zeb_conf  # noqa: E402
from ntpdtwin import parse_vars  # noqa: E402

DECAY = 0.666
WITHDRAWN = 16
STATE_NOSYNC = 3
BIG_US = 2000
DELAY_MS = 12


def usec(text):
    """A time stamp of the code (seconds with six decimals) in microseconds."""
    sec, _, frac = text.partition(".")
    return int(sec) * 1000000 + int(frac)


class NtpdReadings(threading.Thread):
    """Every new time code of the reference clock's driver as ntpd shows it:
    (offset us, stratum, state), in order. One reading comes a minute
    without a signal; the code is looked at every few seconds."""

    def __init__(self, tt):
        super().__init__(daemon=True)
        self.tt = tt
        self.readings = []
        self.errors = 0
        self.stopping = threading.Event()

    def assoc(self):
        for assoc, _tally in self.tt.associations():
            if parse_vars(self.tt.ntpq("rv %s srcadr" % assoc) or "").get("srcadr") == REFCLOCK:
                return assoc
        return None

    def run(self):
        assoc, last = None, None
        while not self.stopping.wait(3):
            try:
                assoc = assoc or self.assoc()
                m = re.search(r'timecode="([^"]*)"', self.tt.ntpq("cv %s timecode" % assoc) or "") if assoc else None
                code = m.group(1) if m else None
            except Exception:  # a slow twin: try again at the next look
                code = None
            if not code:
                self.errors += 1
                assoc = None  # ntpd may have been restarted with new associations
                continue
            if code == last:
                continue
            last = code
            ref, rec, stratum, state = code.split()
            self.readings.append((usec(ref) - usec(rec), int(stratum), int(state), usec(rec)))

    def distinct(self, field):
        """The first reading of each run of readings with the same value of
        one field (0 offset, 1 stratum)."""
        out = []
        for reading in list(self.readings):
            if not out or out[-1][field] != reading[field]:
                out.append(reading)
        return out

    def timed_offsets(self):
        """The distinct offsets with the receive time (us) of their first
        reading: a look that failed for a minute or more misses a reading,
        and the receive times tell how many minutes lie between two."""
        return [(r[0], r[3]) for r in self.distinct(0)]

    def strata(self):
        return [r[1] for r in self.distinct(1)]


class HoldoverTest(unittest.TestCase):
    def wait(self, watch, fn, timeout, what):
        """wait_for, with what ntpd read so far when it times out."""
        try:
            return watch.tt.twin.wait_for(fn, timeout, what, interval=5)
        except TwinError as e:
            self.fail("%s; readings (offset us, stratum, state): %s; failed looks: %d"
                      % (e, watch.readings[-40:], watch.errors))

    def test_from_dcf_lock_through_holdover_down_to_ntp_backup(self):
        # TOStratum 1: a step every 240 s. The LAN server (chronyd) is at
        # stratum 1, so with ErrorStratum 3 the clock is offered at 1 and 2
        # and withdrawn at 3.
        tt = TimeTwin(zeb_conf(TIMESOURCE={"LocalType": 1, "SourceSeason": 3, "TOStratum": 1,
                                           "ErrorStratum": 3},
                               TIMESOURCE1={"Server": LAN_ADDR}))
        self.addCleanup(tt.stop)
        tt.start_with_lan_server()
        twin = tt.twin

        # The DCF77 lock: ntpd at stratum 1 on the reference clock.
        twin.wait_for(lambda: tt.system_peer() == REFCLOCK and tt.sysvars().get("stratum") == "1", 600,
                      "ntpd at stratum 1 on the reference clock", interval=5)
        watch = NtpdReadings(tt)
        watch.start()
        self.addCleanup(watch.stopping.set)
        # The receiver's marks 12 ms late (in the middle of a 5-ms phase
        # bucket of the decoder): the next telegrams give ntpd a large
        # offset, so that the decay after the loss has many steps to show.
        self.assertEqual(twin.dcf("clean", "delay=%d" % DELAY_MS).returncode, 0)
        self.wait(watch, lambda: any(s == 0 and abs(o) >= BIG_US for o, s, _st, _r in watch.readings), 300,
                  "a stratum-0 reading of %d us or more in ntpd" % BIG_US)
        self.assertEqual(twin.dcf("off").returncode, 0)
        sync_losses = twin.read("/var/log/zeberror.log").count("Alarm 16 set")

        # Holdover: the offset decays in what ntpd reads.
        def decayed():
            o = watch.timed_offsets()
            big = [i for i, (v, _r) in enumerate(o) if abs(v) >= BIG_US]
            if not big:
                return None
            zero = next((i for i in range(big[-1], len(o)) if o[i][0] == 0), None)
            return o[:zero + 1] if zero is not None else None
        timed = self.wait(watch, decayed, 900, "the offset ntpd reads to decay to 0")
        offsets = [v for v, _r in timed]
        print("offsets read by ntpd (us): %s" % offsets)

        def minutes(a, b):
            """Samples from reading a to reading b (one a minute); more than
            one when the watcher missed readings in between."""
            return max(1, round((timed[b][1] - timed[a][1]) / 60e6))
        # Before the loss come telegrams; from the last one on each offset
        # is 0.666 of the one before (per minute), and the last non-zero one
        # is the first whose 0.666 is below 200 us.
        last = len(timed) - 2
        start = last
        while start > 0 and abs(offsets[start] - offsets[start - 1] * DECAY ** minutes(start - 1, start)) <= 10:
            start -= 1
        chain = offsets[start:last + 1]
        self.assertGreaterEqual(abs(chain[0]), BIG_US, "no decay from the last telegram: offsets %s" % offsets)
        # The chain ends by the decay rule (the next 0.666 would be below
        # 200 us) or, from a large first offset, earlier: by the withdrawal
        # of the clock, whose readings are 0 at stratum 16, or by the
        # synchronisation loss (ntpd at the error stratum for a minute once
        # the clock offers 2: alarm 16, and the offset is set to 0).
        readings = list(watch.readings)
        at = max(i for i, r in enumerate(readings) if r[0] == chain[-1])
        ending = next((s for o, s, _st, _r in readings[at + 1:] if o == 0), None)
        steps = minutes(last, last + 1)
        if abs(chain[-1] * DECAY ** steps) < 200 + 10 and abs(chain[-1] * DECAY ** (steps - 1)) >= 200 - 10:
            print("the decay chain ended by the 200-us rule at %d us" % chain[-1])
        elif ending == WITHDRAWN:
            print("the decay chain ended with the withdrawal at %d us" % chain[-1])
        elif ending == 2 and twin.read("/var/log/zeberror.log").count("Alarm 16 set") > sync_losses:
            print("the decay chain ended with the synchronisation loss at %d us" % chain[-1])
        else:
            self.fail("the decay chain ended at %d us (%d minute(s) before the 0) by no rule: offsets %s, "
                      "zero reading at stratum %s" % (chain[-1], steps, offsets, ending))

        # Ageing: 0, 1, 2, then withdrawn; ntpd follows the LAN server.
        self.wait(watch, lambda: WITHDRAWN in watch.strata(), 900, "the reference clock withdrawn")
        print("strata read by ntpd: %s" % watch.strata())
        self.assertEqual(watch.strata(), [0, 1, 2, WITHDRAWN])
        withdrawn = [st for _o, s, st, _r in watch.readings if s == WITHDRAWN]
        self.assertEqual(set(withdrawn), {STATE_NOSYNC})
        self.assertIn("P_Time : NTP backup active", tt.zeblog())
        self.assertEqual(tt.shm_long("OFS_TINFO_DCF_STRATUM") & 0xFF, 3)

        started = time.monotonic()
        try:
            twin.wait_for(tt.following_lan_server, FOLLOW_LAN_S,
                          "ntpd following %s with the reference clock at stratum %d" % (LAN_ADDR, WITHDRAWN),
                          interval=5)
        except TwinError as e:
            self.fail("%s; peers %s; system %s" % (e, tt.peers(), tt.sysvars()))
        print("ntpd followed %s %.0f s after the withdrawal was seen" % (LAN_ADDR, time.monotonic() - started))


if __name__ == "__main__":
    unittest.main()
