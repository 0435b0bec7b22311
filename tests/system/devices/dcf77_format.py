"""DCF77 time code written from the public format, for feeding the twin's
receiver line: bit 0 start (0), 1-14 weather, 15 call, 16 zone change
announcement, 17/18 CEST/CET, 19 leap second announcement, 20 start of time
(1), 21-27 minute + 28 parity, 29-34 hour + 35 parity, 36-41 day, 42-44
weekday (1 = Monday), 45-49 month, 50-57 year, 58 date parity; all BCD, least
significant bit first. The telegram sent during a minute describes the next
minute. A mark is the line low for 100 ms (0) or 200 ms (1); second 59 has
none."""

import datetime


def _bcd(value, width):
    digits = (value // 10) << 4 | (value % 10)
    return [(digits >> i) & 1 for i in range(width)]


def telegram(local, cest, announce=False, leap=False, weather=0):
    """59 bits for the local minute `local` (a naive datetime)."""
    bits = [0] * 59
    for i in range(14):
        bits[1 + i] = (weather >> i) & 1
    bits[16] = int(announce)
    bits[17] = int(cest)
    bits[18] = int(not cest)
    bits[19] = int(leap)
    bits[20] = 1
    bits[21:28] = _bcd(local.minute, 7)
    bits[28] = sum(bits[21:28]) % 2
    bits[29:35] = _bcd(local.hour, 6)
    bits[35] = sum(bits[29:35]) % 2
    bits[36:42] = _bcd(local.day, 6)
    bits[42:45] = _bcd(local.isoweekday(), 3)
    bits[45:50] = _bcd(local.month, 5)
    bits[50:58] = _bcd(local.year % 100, 8)
    bits[58] = sum(bits[36:58]) % 2
    return bits


def minute_edges(start_us, bits):
    """Edge lines (level, true time in microseconds) of one minute whose
    second 0 begins at start_us."""
    edges = []
    for second, bit in enumerate(bits):
        at = start_us + second * 1_000_000
        edges.append((0, at))
        edges.append((1, at + (200_000 if bit else 100_000)))
    return edges


def edge_line(level, us):
    return "%d %d.%06d\n" % (level, us // 1_000_000, us % 1_000_000)


def seconds_as_utc(local):
    """A local time counted as if it were UTC (the module's scale)."""
    return int(local.replace(tzinfo=datetime.timezone.utc).timestamp())
