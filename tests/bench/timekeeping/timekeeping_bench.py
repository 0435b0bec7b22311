#!/usr/bin/env python3
"""Served time of a factory twin with a DCF77 receiver and the clean signal:
  - power-up (zebapp start) to stratum 1 seen from the LAN,
  - p50/p95 of |offset| of the twin's ntpd against true time, measured from
    the LAN with ntpdig for MINUTES after lock, next to the same figure for
    chronyd serving the host's time in the LAN (the anchor),
  - |twin's clock - true time| read inside the twin at the same moments
    (what the served time can at best be),
  - CPU of ntpd, zebapp and the emulator while serving.
Not part of ctest (minutes of wall time). From the source tree, after
./appliance build:
  python3 tests/bench/timekeeping/timekeeping_bench.py [--minutes N] [--settle M] [--interval S]
"""
import argparse
import os
import sys
import time

SRC = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
os.environ.setdefault("ZEB_SOURCE_DIR", SRC)
os.environ.setdefault("ZEB_BUILD_DIR", os.path.join(SRC, "build"))
sys.path.insert(0, os.path.join(SRC, "tests", "system", "timekeeping"))
from timetwin import LAN_ADDR, REFCLOCK, TWIN_ADDR, TimeTwin, zeb_conf  # noqa: E402

# ps inside the twin: cumulative CPU seconds of the named programs.
CPU_SCRIPT = r"""
import os, sys
tck = os.sysconf("SC_CLK_TCK")
names = sys.argv[1:]
out = {n: 0.0 for n in names}
for pid in os.listdir("/proc"):
    if not pid.isdigit():
        continue
    try:
        with open("/proc/%s/stat" % pid) as f:
            s = f.read()
    except OSError:
        continue
    comm = s[s.index("(") + 1:s.rindex(")")]
    fields = s.rsplit(")", 1)[1].split()
    if comm in out:
        out[comm] += (int(fields[11]) + int(fields[12])) / tck
print(" ".join("%s=%.3f" % (n, v) for n, v in out.items()))
"""
PROGRAMS = ("ntpd", "zebapp", "zeb-emulator")


def percentile(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    k = (len(v) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def best_answer(tt, server, tries):
    """Of a few ntpdig answers the one with the shortest round trip (its
    "precision" is the synchronisation distance, half the round trip plus
    the dispersion): on a loaded machine a late packet makes any single
    answer a poor measure."""
    answers = [a for a in (tt.ntpdig(server) for _ in range(tries)) if a]
    return min(answers, key=lambda a: a.get("delay", a.get("precision", 0.0))) if answers else None


def cpu(tt):
    r = tt.twin.exec(["python3", "-c", CPU_SCRIPT] + list(PROGRAMS), timeout=30)
    return {k: float(v) for k, v in (x.split("=") for x in r.stdout.split())}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--minutes", type=float, default=10.0, help="measuring time after lock")
    ap.add_argument("--interval", type=float, default=4.0, help="seconds between two ntpdig runs")
    ap.add_argument("--settle", type=float, default=0.0,
                    help="minutes to wait after lock before measuring (ntpd learning the crystal's frequency)")
    ap.add_argument("--lock-timeout", type=float, default=900.0)
    ap.add_argument("--tries", type=int, default=3,
                    help="ntpdig answers per measurement; the one with the shortest round trip counts")
    args = ap.parse_args()

    tt = TimeTwin(zeb_conf(TIMESOURCE={"LocalType": 1, "SourceSeason": 3}))
    try:
        tt.start()
        tt.lan_ntp("start")
        # Power-up to stratum 1 as a LAN client sees it.
        end = time.monotonic() + args.lock_timeout
        while True:
            a = tt.ntpdig()
            if a and a.get("stratum") == 1:
                break
            if time.monotonic() > end:
                sys.exit("no stratum 1 within %.0f s" % args.lock_timeout)
            time.sleep(2)
        t_lock = time.monotonic() - tt.t_zebapp
        print("power-up to stratum 1: %.0f s (zebapp start to the first stratum-1 answer in the LAN; "
              "system peer %s)" % (t_lock, tt.system_peer()), flush=True)

        if args.settle > 0:
            time.sleep(args.settle * 60)
        twin_offsets, anchor_offsets, clock_errors, misses = [], [], [], 0
        c0, w0 = cpu(tt), time.monotonic()
        end = w0 + args.minutes * 60
        while time.monotonic() < end:
            a = best_answer(tt, TWIN_ADDR, args.tries)
            if a and a.get("stratum") == 1:
                twin_offsets.append(abs(a["offset"]))
            else:
                misses += 1
            b = best_answer(tt, LAN_ADDR, args.tries)
            if b:
                anchor_offsets.append(abs(b["offset"]))
            e = tt.clock_error()
            if e is not None:
                clock_errors.append(abs(e))
            time.sleep(args.interval)
        c1, w1 = cpu(tt), time.monotonic()
        peer = tt.system_peer()

        def row(name, v):
            print("%-34s n=%4d  p50=%8.3f ms  p95=%8.3f ms  max=%8.3f ms" %
                  (name, len(v), 1000 * percentile(v, 50), 1000 * percentile(v, 95), 1000 * max(v or [0])))
        print("served-time error over %.1f min, from %.1f min after lock (|offset| against true time, "
              "ntpdig in the LAN):" % (args.minutes, args.settle))
        row("twin ntpd (%s)" % (peer or "no sys.peer"), twin_offsets)
        row("anchor: chronyd in the LAN", anchor_offsets)
        row("twin's clock - true, read inside", clock_errors)
        if misses:
            print("twin answers not at stratum 1: %d" % misses)
        print("CPU while serving (%% of one core over %.0f s):" % (w1 - w0))
        for p in PROGRAMS:
            print("  %-14s %6.2f %%" % (p, 100.0 * (c1.get(p, 0) - c0.get(p, 0)) / (w1 - w0)))
        print("ntpd at the end: %s" % (tt.ntpq("rv 0 offset,frequency,sys_jitter,tc") or "?").strip())
    finally:
        tt.stop()


if __name__ == "__main__":
    main()
