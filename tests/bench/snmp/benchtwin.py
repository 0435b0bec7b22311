"""The twin of the SNMP benchmarks: the SNMP system tests' twin (daemon,
emulator, LAN, the SNMP service switched on), ready when both kiro-snmpd
instances answer through the master, with the GET client of
snmpget_rate.py placed in the LAN."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "system", "snmp_sub"))
import mibtext  # noqa: E402
import snmptwin  # noqa: E402

SYS_DESCR = ".1.3.6.1.2.1.1.1.0"  # snmpd's own object
BOUND = "zebNtpRequestKey"        # a bound scalar of the ZEB instance
RATE_CLIENT = "/tmp/snmpget_rate.py"


def start(case):
    """Boots the twin (stopped by the test case's clean-ups) and waits for
    the service. Returns the SnmpTwin, the MIB nodes and the OID of the
    bound scalar's instance."""
    st = snmptwin.SnmpTwin(case, {})
    nodes = mibtext.load(snmptwin.MIB_DIR)
    st.wait_service(nodes)
    bound = mibtext.dotted(nodes[BOUND].oid + (0,))
    st.twin.wait_for(lambda: "INTEGER" in st.snmp("snmpget", bound, v2c=True).stdout, 60, "the subagent to answer")
    with open(os.path.join(HERE, "snmpget_rate.py")) as f:
        st.twin.lan_exec(["sh", "-c", "cat > " + RATE_CLIENT], input=f.read(), check=True)
    return st, nodes, bound


def rate_client(seconds, *oids):
    """The GET client's command line in the LAN: the OIDs in turn for that
    many seconds, with the read community."""
    return ["python3", RATE_CLIENT, snmptwin.TWIN_ADDR, snmptwin.RO_COMMUNITY, str(seconds)] + list(oids)


def run(measure):
    """Calls measure(SnmpTwin, nodes, bound OID) with a started twin and stops
    the twin afterwards. The exit status: 1 when a prerequisite is missing,
    else 0."""
    missing = snmptwin.missing_prerequisite()
    if missing:
        print("missing: " + missing)
        return 1
    case = unittest.TestCase()
    try:
        measure(*start(case))
    finally:
        case.doCleanups()
    return 0
