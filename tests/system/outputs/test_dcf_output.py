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
    def check_minutes(self, pulse_list, first, last):
        """Every minute with its mark in [first, last] tells the right time:
        no pulse in second 59 and every pulse the bit the public format
        gives. Under load the emulated module's tick can miss the window of
        a second's pulse (its start must come within 0.4 ms of the second)
        or end a pulse late: such seconds are counted and may not pass a
        third of a minute; a minute that came whole is decoded on its own as
        well."""
        missing = 0
        whole = 0
        for mark in range(first, last + 1, 60):
            name = "the minute ending %s" % datetime.datetime.fromtimestamp(mark, UTC)
            bits = minute_bits(pulse_list, mark)
            want = expected(mark)
            self.assertIsNone(bits[59], name + ": second 59")
            for k, (got, bit) in enumerate(zip(bits, public_bits(want))):
                if got in (0, 1):
                    self.assertEqual(got, bit, "%s: second %d (%s)" % (name, k, bits))
            lost = bits[:59].count(None) + bits[:59].count("?")
            self.assertLessEqual(lost, 20, "%s: seconds without a pulse: %s" % (name, bits))
            missing += lost
            if lost == 0:
                self.assertEqual(telegram_time(bits[:59]), want, name)
                whole += 1
        print("minutes %d, decoded whole %d, seconds without a pulse %d" % ((last - first) // 60 + 1, whole, missing))

    def test_time_code_across_the_switch_to_summer_time_and_on_an_ordinary_day(self):
        twin = start_twin(self, config(DCF_OutMode=1, DCF_OutSeason=3))
        # Not set yet: no edge at all.
        self.assertEqual(edges(twin), [], "pulses before the clock is set")

        switch = datetime.datetime(2026, 3, 29, 1, 0, tzinfo=UTC).timestamp()
        set_clock(self, twin, datetime.datetime(2026, 3, 29, 0, 56, 40, tzinfo=UTC))
        wait_clock(twin, switch + 125, "three minutes past the switch")
        self.check_minutes(pulses(edges(twin)), int(switch - 60), int(switch + 120))
        # The expectations themselves at the switch: 03:00 CEST announced, then 03:01.
        self.assertEqual(expected(int(switch)), {"time": (2026, 3, 29, 3, 0), "weekday": 7, "summer": 1,
                                                 "announce": 1, "leap": 0})
        self.assertEqual((expected(int(switch + 60))["summer"], expected(int(switch + 60))["announce"]), (1, 0))

        ordinary = datetime.datetime(2026, 6, 15, 12, 0, tzinfo=UTC).timestamp()
        set_clock(self, twin, datetime.datetime(2026, 6, 15, 11, 58, 20, tzinfo=UTC))
        wait_clock(twin, ordinary + 125, "two minutes past noon")
        self.check_minutes(pulses([e for e in edges(twin) if e[1] > ordinary - 200]), int(ordinary), int(ordinary + 120))

    def test_pulse_modes_and_the_correction(self):
        # Type 7 with period 7: pulses at the seconds of the hour that are multiples of 7.
        twin = start_twin(self, config(DCF_OutMode=2, DCF_OutPulseType=7, DCF_OutPulsePeriod=7,
                                       DCF_OutPulseTime=300))
        hour = datetime.datetime(2026, 6, 15, 10, 0, tzinfo=UTC).timestamp()
        set_clock(self, twin, datetime.datetime(2026, 6, 15, 9, 59, 20, tzinfo=UTC))
        wait_clock(twin, hour + 30, "half a minute past the hour")
        seen = [(s, l) for s, l in pulses(edges(twin)) if hour - 35 <= s <= hour + 25]
        seconds = [round(s) for s, _ in seen]
        want = [t for t in range(int(hour - 35), int(hour + 26)) if (t % 3600) % 7 == 0]
        # no pulse at another second; a tick that misses a second's window loses its pulse
        self.assertEqual([t for t in seconds if t not in want], [])
        self.assertGreaterEqual(len(seconds), len(want) * 2 // 3, (seconds, want))
        for start, length in seen:
            self.assertAlmostEqual(start, round(start), delta=0.005)
            self.assertAlmostEqual(length, 0.300, delta=0.005)

        # A pulse every second, shifted by a correction of +120 ms.
        poke(self, twin, "byte", "OFS_DCF_PULSE_TYPE", 0)
        poke(self, twin, "byte", "OFS_DCF_CORRECTION", 120)
        poke(self, twin, "apply", "OFS_DCF_CHANGED", 1)
        since = twin.clock() + 3
        wait_clock(twin, since + 10, "ten seconds of shifted pulses")
        seen = [(s, l) for s, l in pulses(edges(twin)) if since <= s <= since + 9]
        # as above: a tick of the emulated module that misses a second's
        # window on a loaded machine loses that pulse
        self.assertGreaterEqual(len(seen), 10 * 2 // 3, seen)
        for start, length in seen:
            self.assertAlmostEqual(start - int(start), 0.120, delta=0.005)
            self.assertAlmostEqual(length, 0.300, delta=0.005)
        self.assertEqual(len({round(s - 0.12) for s, _ in seen}), len(seen))


if __name__ == "__main__":
    unittest.main()
