#!/usr/bin/env python3
"""GET rate of a bound scalar through snmpd + AgentX + kiro-snmpd against
snmpd's own sysDescr.0, with the same client in the same run, and the time
of a full walk of both modules.

Boots a throwaway twin (daemon, emulator, LAN) whose settings switch the
SNMP service on: the daemon starts snmpd through its init script and both
kiro-snmpd instances through their starter, as on the appliance. Then from
the LAN, with the read community (SNMPv2c):

    ZEB_BUILD_DIR=build tests/bench/snmp/snmp_bench.py [SECONDS] [ROUNDS]

Each round runs one sequential GET client for SECONDS (default 2 s, 9
rounds) that asks for sysDescr.0 and the bound scalar in turn, request by
request, so that a change of the machine's load hits both alike; each rate
is answers per second of the time spent on that object's requests. It
prints the rates, the median of the rounds' ratios (goal: at least 0.8) and
the walk times (snmpwalk, one GETNEXT per object, and snmpbulkwalk, as the
v3 user that sees every object). On a shared machine the rounds still
scatter: read the median. A benchmark, not a test: it prints
figures and exits 0 when it could measure."""
import statistics
import sys
import time

import benchtwin
from benchtwin import BOUND, SYS_DESCR, mibtext, snmptwin


def measure(st, nodes, bound, seconds, rounds):
    twin = st.twin

    def rates():
        r = twin.lan_exec(benchtwin.rate_client(seconds, SYS_DESCR, bound), timeout=seconds + 60, check=True)
        return [(float(per_s), int(answers), int(lost))
                for answers, lost, _spent, per_s in (line.split() for line in r.stdout.splitlines())]

    ratios = []
    print("GET rate, one sequential client in the LAN taking sysDescr.0 and %s.0 in turn, %g s per round"
          % (BOUND, seconds))
    for n in range(rounds):
        (own, own_n, own_lost), (sub, sub_n, sub_lost) = rates()
        ratios.append(sub / own)
        print("round %d: sysDescr.0 %.0f/s (%d, %d lost)  %s.0 %.0f/s (%d, %d lost)  ratio %.2f"
              % (n + 1, own, own_n, own_lost, BOUND, sub, sub_n, sub_lost, sub / own))
    print("median ratio %.2f, range %.2f-%.2f (goal >= 0.8)" % (statistics.median(ratios), min(ratios),
                                                                max(ratios)))
    for tool in ("snmpwalk", "snmpbulkwalk"):
        total, count = 0.0, 0
        for root in ("kiroCommonMIB", "zebMIB"):
            t0 = time.monotonic()
            r = st.snmp(tool, mibtext.dotted(nodes[root].oid), timeout=300)
            total += time.monotonic() - t0
            count += sum(1 for line in r.stdout.splitlines() if line.startswith("."))
        print("%s of both modules: %d objects in %.2f s (client start included)" % (tool, count, total))


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 2.0
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    return benchtwin.run(lambda st, nodes, bound: measure(st, nodes, bound, seconds, rounds))


if __name__ == "__main__":
    sys.exit(main())
