#!/usr/bin/env python3
"""Compares the compiled season tables with the tz database.

For every zone of the tables that names a tz zone (every maker entry must),
`seasontab offset` must agree with Python's zoneinfo on the offset, the summer
bit and the announcement bit (a switch within the coming hour) around every
switch from 2026 to 2035 and at regular instants between them.

The zone data compared with is the copy in ZONE_DIR (the tz database release
named in its VERSION file), not the host's: a newer tz release that changes
a zone's future rules must not turn this test red on its own; the tables and
the copy are updated together.

usage: season_oracle.py SEASONTAB MAKER_TABLE USER_TABLE ZONE_DIR
"""
import os
import subprocess
import sys
import zoneinfo
from datetime import datetime, timezone

FIRST_YEAR, LAST_YEAR = 2026, 2035
REGULAR_STEP = 6 * 3600 + 13 * 60 + 7  # odd step: every time of day gets hit
AROUND_SWITCH = (-3601, -3600, -3599, -1800, -1, 0, 1, 1799, 3599, 3600, 3601)
TYPE_CTIME = 1
MAKER_ENTRIES = 80


def utc(year, month=1, day=1):
    return int(datetime(year, month, day, tzinfo=timezone.utc).timestamp())


def state(tz, t):
    d = datetime.fromtimestamp(t, timezone.utc).astimezone(tz)
    return int(d.utcoffset().total_seconds()), d.dst().total_seconds() != 0


def switches(tz, t0, t1):
    """UTC instants at which the offset or the summer state changes."""
    out = []
    t = t0
    prev = state(tz, t)
    while t < t1:
        nxt = t + 86400
        cur = state(tz, nxt)
        if cur != prev:
            lo, hi = t, nxt  # state(lo) == prev, state(hi) != prev
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if state(tz, mid) == prev:
                    lo = mid
                else:
                    hi = mid
            out.append(hi)
        prev, t = cur, nxt
    return out


def zone_of(name, zone_dir):
    for token in reversed(name.split()):
        if "/" not in token or ".." in token:
            continue
        path = os.path.join(zone_dir, token)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                return zoneinfo.ZoneInfo.from_file(f, key=token)
    return None


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    tool, maker, user, zone_dir = sys.argv[1:]
    listing = subprocess.run([tool, "list", maker, user], check=True, capture_output=True, text=True).stdout
    entries = []
    for line in listing.splitlines():
        index, etype, name = line.split(" ", 2)
        entries.append((int(index), int(etype), name))
    failures = 0
    if not any(i == 0 for i, _, _ in entries):
        print("entry 0 is empty")
        failures += 1

    t0, t1 = utc(FIRST_YEAR), utc(LAST_YEAR + 1)
    checked = 0
    for index, etype, name in entries:
        tz = zone_of(name, zone_dir)
        if tz is None or etype == TYPE_CTIME:
            if index < MAKER_ENTRIES:
                print(f"entry {index} '{name}': no tz zone to compare with")
                failures += 1
            continue
        sw = switches(tz, t0 - 86400, t1 + 86400)
        instants = set(range(t0, t1, REGULAR_STEP))
        for x in sw:
            instants.update(x + d for d in AROUND_SWITCH)
        for year in range(FIRST_YEAR, LAST_YEAR + 2):
            instants.update(utc(year) + d for d in (-1, 0, 1))
        instants = sorted(instants)
        out = subprocess.run([tool, "--maker", maker, "--user", user, "offset", str(index)] + [str(t) for t in instants],
                             check=True, capture_output=True, text=True).stdout.split("\n")
        bad = 0
        for t, line in zip(instants, out):
            got_t, result, offset = (int(v) for v in line.split())
            off, summer = state(tz, t)
            announce = any(x - 3600 <= t < x for x in sw)
            want = (2 if summer else 0) | (1 if announce else 0)
            if got_t != t or result != want or offset != off:
                if bad < 5:
                    when = datetime.fromtimestamp(t, timezone.utc).isoformat()
                    print(f"entry {index} '{name}' at {t} ({when}): got result {result} offset {offset}, "
                          f"tz database says {want} and {off}")
                bad += 1
        if bad:
            print(f"entry {index} '{name}': {bad} of {len(instants)} instants disagree")
        failures += bad
        checked += len(instants)
        if len(sw) == 0 and etype == 2:
            print(f"entry {index} '{name}': has a summer rule but the tz zone has no switch")
            failures += 1
    print(f"{len(entries)} entries, {checked} instants compared, {failures} disagreements")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
