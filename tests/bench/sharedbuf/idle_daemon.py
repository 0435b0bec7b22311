#!/usr/bin/env python3
"""CPU share and resident memory of the idle daemon in steady state, inside a
throwaway twin (devices served by the system tests' fakedev.py).

    ZEB_BUILD_DIR=build tests/bench/sharedbuf/idle_daemon.py [seconds]

Prints the figures; exits 1 when the daemon uses 1 % of a core or more, or
4 MB of resident memory or more."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../system/zebapp"))
from zebtwin import ALL_NODES, LANGUAGE_SETUP, Twin, start_nodes, wait_log  # noqa: E402

SECONDS = int(sys.argv[1]) if len(sys.argv) > 1 else 30

SCRIPT = "\n".join([
    LANGUAGE_SETUP, start_nodes(ALL_NODES),
    "/zebapp/bin/zebapp -d",
    wait_log("INFO:  ... Startup!"),
    "sleep 5",  # past start-up
    "pid=$(pgrep -f '^/zebapp/bin/zebapp -d')",
    "hz=$(getconf CLK_TCK)",
    "t1=$(awk '{print $14+$15}' /proc/$pid/stat); u1=$(cut -d' ' -f1 /proc/uptime)",
    "sleep %d" % SECONDS,
    "t2=$(awk '{print $14+$15}' /proc/$pid/stat); u2=$(cut -d' ' -f1 /proc/uptime)",
    "rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)",
    "thr=$(awk '/Threads/ {print $2}' /proc/$pid/status)",
    "echo \"$t1 $t2 $u1 $u2 $hz $rss $thr\" > /var/log/idle.txt",
    "kill -KILL $pid",
])


def main():
    twin = Twin()
    try:
        twin.run(SCRIPT, timeout=SECONDS + 120)
        text = twin.file("/var/log/idle.txt")
        if not text:
            print("no figures: the daemon did not start")
            return 2
        t1, t2, u1, u2, hz, rss, threads = (float(v) for v in text.split())
        cpu = (t2 - t1) / hz / (u2 - u1) * 100
        print("idle zebapp over %.0f s: CPU %.2f %% of one core, RSS %.0f kB, %d threads" %
              (u2 - u1, cpu, rss, threads))
        return 0 if cpu < 1.0 and rss < 4096 else 1
    finally:
        twin.close()


if __name__ == "__main__":
    sys.exit(main())
