#!/usr/bin/env python3
"""Timing of the DCF77 output's pulse edges against the twin's second, in a
throwaway twin: a pulse every second (pulse mode) for a number of minutes;
the falling edges (pulse starts) of the output line from the emulator's
pulse log, each compared with the full second of the twin's system time
next to it; also the pulse lengths.

    ZEB_BUILD_DIR=build tests/bench/outputs/pulse_edges.py [minutes]

Prints p50, p99 and the maximum of the edge error in microseconds and the
number of seconds without a pulse. The module's tick is 0.25 ms; the goal is
a p99 under 0.5 ms. Exit status 1 when the goal is missed. The emulated
timer's ticks happen at their due times however late the host wakes its
thread, so the error is where the tick grid lies against the second (steady
within a run), not the host's latency."""
import datetime
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../system/outputs"))
from outputs_twin import config, edges, pulses, set_clock, start_twin  # noqa: E402

MINUTES = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0


class Bench:
    """The few methods of a unittest.TestCase the helpers use."""
    def __init__(self):
        self.cleanups = []

    def addCleanup(self, fn, *args):
        self.cleanups.append((fn, args))

    def skipTest(self, why):
        raise SystemExit("skipped: " + why)

    def assertEqual(self, a, b, msg=None):
        if a != b:
            raise SystemExit("%s != %s %s" % (a, b, msg or ""))

    def assertTrue(self, a, msg=None):
        if not a:
            raise SystemExit("not true: %s" % (msg or ""))


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def main():
    bench = Bench()
    try:
        twin = start_twin(bench, config(DCF_OutMode=2, DCF_OutPulseType=0, DCF_OutPulseTime=100))
        set_clock(bench, twin, datetime.datetime(2026, 6, 15, 10, 0, 0, tzinfo=datetime.timezone.utc))
        # the output starts once the daemon has taken the clock as set
        since = twin.clock()
        twin.wait_for(lambda: any(s > since for s, _ in pulses(edges(twin))), 60, "the first pulse", interval=1)
        begin = twin.clock() + 1
        twin.wait_for(lambda: twin.clock() > begin + MINUTES * 60, MINUTES * 60 + 120, "the measuring time",
                      interval=5)
        seen = [(s, length) for s, length in pulses(edges(twin)) if begin <= s <= begin + MINUTES * 60]
    finally:
        for fn, args in reversed(bench.cleanups):
            fn(*args)
    errors = [abs(s - round(s)) * 1e6 for s, _ in seen]
    lengths = [abs(length - 0.1) * 1e6 for _, length in seen]
    seconds = {round(s) for s, _ in seen}
    missing = int(MINUTES * 60) - len(seconds)
    p50, p99, worst = percentile(errors, 50), percentile(errors, 99), max(errors)
    print("pulses %d over %.1f min, seconds without a pulse %d" % (len(seen), MINUTES, missing))
    gaps = [t for t in range(int(begin) + 1, int(begin + MINUTES * 60) + 1) if t not in seconds]
    if gaps:
        print("  without a pulse (s after the start): %s" % " ".join("%.0f" % (t - begin) for t in gaps[:20]))
    print("falling edge error against the twin's second (us): p50 %.0f  p99 %.0f  max %.0f" % (p50, p99, worst))
    print("pulse length error (us): p50 %.0f  p99 %.0f" % (percentile(lengths, 50), percentile(lengths, 99)))
    return 0 if p99 < 500 and missing <= 1 else 1


if __name__ == "__main__":
    sys.exit(main())
