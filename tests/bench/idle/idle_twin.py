#!/usr/bin/env python3
"""Idle cost of the daemon and the emulator in a twin at rest.

Boots a throwaway twin (emulator, zebapp -d, eth0 and its LAN, nothing
configured beyond the factory state), waits until the daemon is past its
start-up, then reads each process's CPU time and resident memory from
/proc inside the twin before and after a quiet interval:

    ZEB_BUILD_DIR=build tests/bench/idle/idle_twin.py [SECONDS] [--strace]

CPU is the processes' run time (sum of every thread's schedstat run time,
nanoseconds; the tick count of /proc/PID/stat is printed beside it) divided
by the interval, then the same per thread (the daemon's workers carry their
names) with the times each thread was put on a CPU per second (its
wake-ups, the third field of schedstat); RSS is VmRSS at the end. With --strace the daemon's system
calls over a further interval are counted with strace -c -f (if the twin
has strace). A benchmark, not a test: it prints figures and exits 0 when
it could measure."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../system/lib"))
from zebtwin import Twin  # noqa: E402

PROGRAMS = (("zebapp", "^/zebapp/bin/zebapp -d"), ("zeb-emulator", "zeb-emulator"))
SETTLE_S = 20  # past the configuration thread's start and the first link sample

# One reading of a process inside the twin: pid, ticks (utime+stime of all
# threads), the summed run time of its threads (ns), VmRSS (kB), threads.
PROBE = r"""
for pat in "$@"; do
  pid=$(pgrep -o -f "$pat") || { echo "- 0 0 0 0"; continue; }
  ticks=$(awk '{print $14+$15}' /proc/$pid/stat)
  ns=$(cat /proc/$pid/task/*/schedstat 2>/dev/null | awk '{s+=$1} END {printf "%.0f", s}')
  rss=$(awk '/^VmRSS/ {print $2}' /proc/$pid/status)
  thr=$(awk '/^Threads/ {print $2}' /proc/$pid/status)
  echo "$pid $ticks $ns $rss $thr"
  for t in /proc/$pid/task/*; do
    echo "  ${t##*/} $(cut -d' ' -f1,3 $t/schedstat 2>/dev/null) $(cat $t/comm 2>/dev/null)"
  done
done
"""


def probe(twin):
    r = twin.exec(["/bin/sh", "-c", PROBE, "probe"] + [pat for _, pat in PROGRAMS], check=True)
    procs = []
    for line in r.stdout.rstrip().splitlines():
        row = line.split()
        if line.startswith("  "):  # one thread of the process above: tid, run time (ns), runs, name
            if len(row) >= 4:
                procs[-1][5][row[0]] = (float(row[1]), float(row[2]), " ".join(row[3:]))
            continue
        procs.append((row[0], float(row[1]), float(row[2]), float(row[3]), int(row[4]), {}))
    return procs


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    seconds = float(args[0]) if args else 60.0
    twin = Twin(emulator=True, zebapp=True, net=True)
    try:
        twin.start()
        twin.wait_for(lambda: "Startup!" in (twin.read("/var/log/zeb.log") if twin.exists("/var/log/zeb.log") else ""),
                      60, "the daemon's start-up")
        time.sleep(SETTLE_S)
        hz = int(twin.exec(["getconf", "CLK_TCK"], check=True).stdout)
        before, t0 = probe(twin), time.monotonic()
        time.sleep(seconds)
        after, t1 = probe(twin), time.monotonic()
        span = t1 - t0
        for (name, _), a, b in zip(PROGRAMS, before, after):
            if a[0] == "-" or a[0] != b[0]:
                print("%-13s not running through the interval" % name)
                continue
            ticks = b[1] - a[1]
            cpu = (b[2] - a[2]) / 1e9 / span * 100
            print("%-13s CPU %.3f %% of one core (%.0f ticks at %d Hz in %.0f s), RSS %.0f kB, %d threads" %
                  (name, cpu, ticks, hz, span, b[3], b[4]))
            wakes = 0.0
            for tid, (ns, runs, comm) in sorted(b[5].items(), key=lambda kv: int(kv[0])):
                if tid in a[5]:
                    wakes += (runs - a[5][tid][1]) / span
                    print("    thread %-6s %-16s %.3f %%  %6.1f wake-ups/s" %
                          (tid, comm, (ns - a[5][tid][0]) / 1e9 / span * 100, (runs - a[5][tid][1]) / span))
            print("    all threads: %.1f wake-ups/s" % wakes)
        if "--strace" in sys.argv:
            pid = after[0][0]
            r = twin.exec(["sh", "-c", "command -v strace >/dev/null || exit 3; "
                           "timeout -s INT %d strace -c -f -p %s 2>&1" % (int(seconds), pid)],
                          timeout=seconds + 60)
            print(r.stdout if r.returncode != 3 else "no strace in the twin")
        return 0
    finally:
        twin.stop()


if __name__ == "__main__":
    sys.exit(main())
