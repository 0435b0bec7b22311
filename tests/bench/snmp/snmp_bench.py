#!/usr/bin/env python3
"""GET rate of a bound scalar through snmpd + AgentX + kiro-snmpd against
snmpd's own sysDescr.0, with the same client in the same run, and the time
of a full walk of both modules.

Boots a throwaway twin (daemon, emulator, LAN) whose settings switch the
SNMP service on: the daemon starts snmpd through its init script and both
kiro-snmpd instances through their starter, as on the appliance. Then from
the LAN, with the read community (SNMPv2c):

    ZEB_BUILD_DIR=build tests/bench/snmp/snmp_bench.py [SECONDS] [ROUNDS]

Each round measures sysDescr.0 and the bound scalar for SECONDS each
(default 2 s, 9 rounds; the order alternates from round to round, so that a
change of the machine's load hits both alike) with one sequential GET
client; it prints the rates, the median of the rounds' ratios (goal: at
least 0.8) and the walk times (snmpwalk, one GETNEXT per object, and
snmpbulkwalk). On a shared machine the single rounds scatter widely: read
the median. A benchmark, not a test: it prints
figures and exits 0 when it could measure."""
import os
import statistics
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "system", "snmp_sub"))
import mibtext  # noqa: E402
import snmptwin  # noqa: E402

SYS_DESCR = ".1.3.6.1.2.1.1.1.0"
BOUND = "zebNtpRequestKey"


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 2.0
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    missing = snmptwin.missing_prerequisite()
    if missing:
        print("missing: " + missing)
        return 1
    case = unittest.TestCase()
    try:
        st = snmptwin.SnmpTwin(case, {})
        twin = st.twin
        nodes = mibtext.load(snmptwin.MIB_DIR)
        st.wait_service(nodes)
        bound = mibtext.dotted(nodes[BOUND].oid + (0,))
        twin.wait_for(lambda: "INTEGER" in st.snmp("snmpget", bound, v2c=True).stdout, 60, "the subagent to answer")
        with open(os.path.join(HERE, "snmpget_rate.py")) as f:
            twin.lan_exec(["sh", "-c", "cat > /tmp/snmpget_rate.py"], input=f.read(), check=True)

        def rate(name):
            r = twin.lan_exec(["python3", "/tmp/snmpget_rate.py", snmptwin.TWIN_ADDR, snmptwin.RO_COMMUNITY, name,
                               str(seconds)], timeout=seconds + 60, check=True)
            answers, lost, _elapsed, per_s = r.stdout.split()
            return float(per_s), int(answers), int(lost)

        ratios = []
        print("GET rate, one sequential client in the LAN, %g s per measurement" % seconds)
        for n in range(rounds):
            if n % 2 == 0:
                own, own_n, own_lost = rate(SYS_DESCR)
                sub, sub_n, sub_lost = rate(bound)
            else:
                sub, sub_n, sub_lost = rate(bound)
                own, own_n, own_lost = rate(SYS_DESCR)
            ratios.append(sub / own)
            print("round %d: sysDescr.0 %.0f/s (%d, %d lost)  %s.0 %.0f/s (%d, %d lost)  ratio %.2f"
                  % (n + 1, own, own_n, own_lost, BOUND, sub, sub_n, sub_lost, sub / own))
        print("median ratio %.2f (goal >= 0.8)" % statistics.median(ratios))
        for tool in ("snmpwalk", "snmpbulkwalk"):
            total, count = 0.0, 0
            for root in ("kiroCommonMIB", "zebMIB"):
                t0 = time.monotonic()
                r = st.snmp(tool, mibtext.dotted(nodes[root].oid), timeout=300)
                total += time.monotonic() - t0
                count += sum(1 for line in r.stdout.splitlines() if line.startswith("."))
            print("%s of both modules: %d objects in %.2f s (client start included)" % (tool, count, total))
    finally:
        case.doCleanups()
    return 0


if __name__ == "__main__":
    sys.exit(main())
