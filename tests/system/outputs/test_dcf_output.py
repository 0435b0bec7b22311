#!/usr/bin/env python3
"""The DCF77 output of a twin as a slave clock sees it: the output line's
edges from the pulse log, decoded by a decoder of the public DCF77 format
written here, against Python's zoneinfo; the pulse modes at their seconds and
the correction's shift of the edges."""
import datetime
import unittest
from zoneinfo import ZoneInfo

from outputs_twin import config, edges, poke, pulses, set_clock, start_twin, wait_clock

UTC = datetime.timezone.utc
BERLIN = ZoneInfo("Europe/Berlin")   # the zone of season table entry 3


def bcd(bits, weights):
    return sum(w for b, w in zip(bits, weights) if b)


def even(bits):
    return sum(bits) % 2 == 0


def minute_bits(pulse_list, mark):
    """The 60 seconds of the minute ending at the system second mark, each
    the bit its pulse carries (0 for about 100 ms, 1 for about 200 ms), None
    without a pulse, "?" for any other length. Every pulse starts at a full
    second of the twin's system time, which places it in its minute."""
    by_second = {}
    for start, length in pulse_list:
        by_second[round(start)] = 0 if 0.07 < length < 0.13 else 1 if 0.17 < length < 0.23 else "?"
    return [by_second.get(t) for t in range(mark - 60, mark)]


def telegram_time(bits):
    """The public format: the local time the minute tells, with its flags."""
    assert None not in bits, bits
    assert bits[0] == 0 and bits[20] == 1, bits
    assert even(bits[21:29]) and even(bits[29:36]) and even(bits[36:59]), "parity: %s" % bits
    assert bits[17] != bits[18], "exactly one of the zone bits: %s" % bits
    minute = bcd(bits[21:28], (1, 2, 4, 8, 10, 20, 40))
    hour = bcd(bits[29:35], (1, 2, 4, 8, 10, 20))
    day = bcd(bits[36:42], (1, 2, 4, 8, 10, 20))
    weekday = bcd(bits[42:45], (1, 2, 4))
    month = bcd(bits[45:50], (1, 2, 4, 8, 10))
    year = 2000 + bcd(bits[50:58], (1, 2, 4, 8, 10, 20, 40, 80))
    return {"time": (year, month, day, hour, minute), "weekday": weekday, "summer": bits[17],
            "announce": bits[16], "leap": bits[19]}


def expected(mark):
    """What a minute ending at the UTC second mark must tell in Berlin."""
    t = datetime.datetime.fromtimestamp(mark, UTC).astimezone(BERLIN)
    start = mark - 60
    off_now = datetime.datetime.fromtimestamp(start, UTC).astimezone(BERLIN).utcoffset()
    off_hour = datetime.datetime.fromtimestamp(start + 3600, UTC).astimezone(BERLIN).utcoffset()
    return {"time": (t.year, t.month, t.day, t.hour, t.minute), "weekday": t.isoweekday(),
            "summer": int(bool(t.dst())), "announce": int(off_now != off_hour), "leap": 0}


def public_bits(want):
    """The 59 bits the public format gives for an expected minute."""
    year, month, day, hour, minute = want["time"]

    def field(value, weights):
        out = []
        for w in reversed(weights):
            out.insert(0, 1 if value >= w else 0)
            value -= w if value >= w else 0
        return out
    bits = [0] * 16 + [want["announce"], want["summer"], 1 - want["summer"], want["leap"], 1]
    bits += field(minute, (1, 2, 4, 8, 10, 20, 40))
    bits.append(sum(bits[21:28]) % 2)
    bits += field(hour, (1, 2, 4, 8, 10, 20))
    bits.append(sum(bits[29:35]) % 2)
    bits += field(day, (1, 2, 4, 8, 10, 20)) + field(want["weekday"], (1, 2, 4)) + field(month, (1, 2, 4, 8, 10))
    bits += field(year % 100, (1, 2, 4, 8, 10, 20, 40, 80))
    bits.append(sum(bits[36:58]) % 2)
    return bits


class DcfOutputTest(unittest.TestCase):
    """One twin for all: each test sets the output's mode and settings it
    needs through the shared buffer and looks only at the edges of its own
    stretch of (set) time."""

    @classmethod
    def setUpClass(cls):
        # the set-up's checks and clean-ups belong to the class
        checks = unittest.TestCase()
        checks.addCleanup = cls.addClassCleanup
        cls.twin = start_twin(checks, config(DCF_OutMode=1, DCF_OutSeason=3, DCF_OutPulseType=7,
                                             DCF_OutPulsePeriod=7, DCF_OutPulseTime=200))
        # Not set yet: no edge at all.
        cls.edges_at_start = edges(cls.twin)

    def apply(self, **fields):
        for name, value in fields.items():
            poke(self, self.twin, "byte", name, value)
        poke(self, self.twin, "apply", "OFS_DCF_CHANGED", 1)

    def check_minutes(self, pulse_list, first, last):
        """Every minute with its mark in [first, last] tells the right time:
        no pulse in second 59 and every pulse the bit the public format
        gives."""
        for mark in range(first, last + 1, 60):
            name = "the minute ending %s" % datetime.datetime.fromtimestamp(mark, UTC)
            bits = minute_bits(pulse_list, mark)
            want = expected(mark)
            self.assertIsNone(bits[59], name + ": second 59")
            self.assertEqual(bits[:59], public_bits(want), name)
            self.assertEqual(telegram_time(bits[:59]), want, name)

    def test_time_code_across_the_switch_to_summer_time_and_on_an_ordinary_day(self):
        twin = self.twin
        self.assertEqual(self.edges_at_start, [], "pulses before the clock is set")
        self.apply(OFS_DCF_MODE=1, OFS_DCF_TZ=3, OFS_DCF_CORRECTION=0)

        # The minute that tells the switch (03:00 CEST, announced) and the
        # first one after it (03:01, no longer announced).
        switch = datetime.datetime(2026, 3, 29, 1, 0, tzinfo=UTC).timestamp()
        set_clock(self, twin, datetime.datetime(2026, 3, 29, 0, 58, 30, tzinfo=UTC))
        wait_clock(twin, switch + 65, "a minute past the switch")
        self.check_minutes(pulses([e for e in edges(twin) if switch - 200 < e[1] < switch + 200]),
                           int(switch), int(switch + 60))
        # The expectations themselves at the switch: 03:00 CEST announced, then 03:01.
        self.assertEqual(expected(int(switch)), {"time": (2026, 3, 29, 3, 0), "weekday": 7, "summer": 1,
                                                 "announce": 1, "leap": 0})
        self.assertEqual((expected(int(switch + 60))["summer"], expected(int(switch + 60))["announce"]), (1, 0))

        # An ordinary winter day: standard time, nothing announced.
        ordinary = datetime.datetime(2026, 1, 15, 12, 0, tzinfo=UTC).timestamp()
        set_clock(self, twin, datetime.datetime(2026, 1, 15, 11, 58, 30, tzinfo=UTC))
        wait_clock(twin, ordinary + 5, "noon")
        self.assertEqual(expected(int(ordinary)), {"time": (2026, 1, 15, 13, 0), "weekday": 4, "summer": 0,
                                                   "announce": 0, "leap": 0})
        self.check_minutes(pulses([e for e in edges(twin) if ordinary - 200 < e[1] < ordinary + 200]),
                           int(ordinary), int(ordinary))

    def test_pulse_modes_and_the_correction(self):
        twin = self.twin
        # Type 7 with period 7: pulses at the seconds of the hour that are multiples of 7.
        # (period and pulse time from the twin's configuration)
        self.apply(OFS_DCF_MODE=2, OFS_DCF_PULSE_TYPE=7, OFS_DCF_CORRECTION=0)
        hour = datetime.datetime(2026, 6, 15, 10, 0, tzinfo=UTC).timestamp()
        set_clock(self, twin, datetime.datetime(2026, 6, 15, 9, 59, 40, tzinfo=UTC))
        wait_clock(twin, hour + 25, "20 s past the hour")
        seen = [(s, l) for s, l in pulses(edges(twin)) if hour - 15 <= s <= hour + 20]
        # 09:59:51 and :58, then the count starts again with the hour
        want = [int(hour) - 9, int(hour) - 2, int(hour), int(hour) + 7, int(hour) + 14]
        self.assertEqual([round(s) for s, _ in seen], want)
        for start, length in seen:
            self.assertAlmostEqual(start, round(start), delta=0.005)
            self.assertAlmostEqual(length, 0.200, delta=0.005)

        # A pulse every second, shifted by a correction of +120 ms.
        self.apply(OFS_DCF_PULSE_TYPE=0, OFS_DCF_CORRECTION=120)
        since = twin.clock() + 3
        wait_clock(twin, since + 10, "ten seconds of shifted pulses")
        seen = [(s, l) for s, l in pulses(edges(twin)) if since <= s <= since + 9]
        want = [t for t in range(int(since), int(since) + 11) if since <= t + 0.12 <= since + 9]
        self.assertEqual([round(s - 0.12) for s, _ in seen], want, seen)
        for start, length in seen:
            self.assertAlmostEqual(start - int(start), 0.120, delta=0.005)
            self.assertAlmostEqual(length, 0.200, delta=0.005)


if __name__ == "__main__":
    unittest.main()
