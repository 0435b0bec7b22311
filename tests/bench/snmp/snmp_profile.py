#!/usr/bin/env python3
"""Where the time of a GET goes: the processor time per answered GET of
snmpd and of the kiro-snmpd -mZEB instance, for sysDescr.0 (snmpd's own)
and for a bound scalar of the module (snmpd, AgentX, kiro-snmpd), then the
system calls of both processes under the bound scalar's load (strace -c) and
the instance's busiest functions (perf, user space).

Boots the same twin as snmp_bench.py; the load is the benchmark's GET
client in the LAN, one object per run:

    ZEB_BUILD_DIR=build tests/bench/snmp/snmp_profile.py [SECONDS]

The processor times come from /proc/PID/stat (clock ticks), so a run of a
few seconds is needed for a usable figure. A diagnosis aid, not a test:
strace and perf run inside the twin and may be refused there, which is
printed and skipped."""
import os
import subprocess
import sys
import time

import benchtwin
from benchtwin import BOUND, SYS_DESCR, snmptwin

CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(twin, pid):
    fields = twin.exec(["cat", "/proc/%d/stat" % pid], check=True).stdout.rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def measure(st, bound, seconds):
    twin = st.twin
    agent, master = st.agent_pid("ZEB"), st.pid_of(snmptwin.SNMPD_PATTERN)

    print("processor time per answered GET, one object per run of %g s" % seconds)
    for name, oid in (("sysDescr.0", SYS_DESCR), (BOUND + ".0", bound)):
        before = cpu_ticks(twin, master), cpu_ticks(twin, agent)
        r = twin.lan_exec(benchtwin.rate_client(seconds, oid), timeout=seconds + 60, check=True)
        after = cpu_ticks(twin, master), cpu_ticks(twin, agent)
        answers, _lost, _spent, per_s = r.stdout.split()
        n = max(int(answers), 1)
        print("%-20s %7s/s  snmpd %5.1f us  kiro-snmpd %5.1f us" % (
            name, per_s.split(".")[0], (after[0] - before[0]) * 1e6 / CLOCK_TICK / n,
            (after[1] - before[1]) * 1e6 / CLOCK_TICK / n))

    # The tools see the bound scalar's load from its second second on.
    for what, pid, tool in (("kiro-snmpd -mZEB", agent, ["strace", "-c", "-p"]),
                            ("snmpd", master, ["strace", "-c", "-p"]),
                            ("kiro-snmpd -mZEB", agent, ["perf", "record", "-F", "2999", "-o", "/tmp/perf.data",
                                                         "-p"])):
        load = twin.lan_popen(benchtwin.rate_client(seconds + 2, bound), stdout=subprocess.PIPE, text=True)
        time.sleep(1)
        if tool[0] == "perf":
            r = twin.exec(tool + [str(pid), "--", "sleep", str(seconds)], timeout=seconds + 60)
        else:
            r = twin.exec(["timeout", "-s", "INT", str(seconds)] + tool + [str(pid)], timeout=seconds + 60)
        answers = load.communicate(timeout=seconds + 60)[0].split()[0]
        print("\n%s %s (%s GETs answered in the run):" % (tool[0], what, answers))
        if tool[0] == "perf":
            if r.returncode != 0:
                print("perf refused: " + r.stderr.strip()[-300:])
                continue
            r = twin.exec(["perf", "report", "-i", "/tmp/perf.data", "--stdio", "--sort", "dso,symbol"],
                          timeout=120)
            print("\n".join([line for line in r.stdout.splitlines() if line.strip() and line[0] != "#"][:40]))
        else:
            print(r.stderr.strip())


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 4.0
    return benchtwin.run(lambda st, _nodes, bound: measure(st, bound, seconds))


if __name__ == "__main__":
    sys.exit(main())
