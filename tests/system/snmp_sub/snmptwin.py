"""Shared parts of the SNMP system tests and the benchmark: a twin whose
daemon runs the SNMP service of its settings (snmpd as AgentX master started
through its init script, both kiro-snmpd instances through their starter),
managers and the trap receiver in the LAN, and the shared-buffer values
every bound object should show."""
import os
import re
import struct
import sys

SRC = os.environ.get("ZEB_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.environ.get("ZEB_BUILD_DIR") or os.path.join(SRC, "build")
sys.path.insert(0, os.path.join(SRC, "tests", "system", "lib"))
sys.path.insert(0, os.path.join(SRC, "tests", "system", "alarms"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mibtext  # noqa: E402

MIB_DIR = os.path.join(SRC, "rootfs", "etc", "snmp", "mibs")
TWIN_ADDR = "192.168.46.46"
LAN_ADDR = "192.168.46.1"
RO_COMMUNITY = "zebtest-ro"
USER = "zebUser1"
USER_PW = "zebtest-user1"
TRAP_PORT_V2 = 16162
TRAP_PORT_V1 = 16163
MODULES = ("KIRO-COMMON", "ZEB")
SNMPD_PATTERN = "/usr/sbin/snmpd "
# The service of the settings: v1/v2c with a read community, a v3 user
# that reads and writes everything, a v2c and a v1 trap destination in the
# LAN. Traps start switched off (see SnmpTwin.enable_traps).
SETTINGS = {
    ("SNMP", "SnmpMode"): "1",
    ("SNMP", "SnmpROComm"): RO_COMMUNITY,
    ("SNMP", "SnmpRWComm"): "zebtest-rw",
    ("SNMP", "UserPW1"): USER_PW,
    ("SNMP", "UserLevel1"): "priv",
    ("SNMP", "UserRead1"): "_all_",
    ("SNMP", "UserWrite1"): "_all_",
    ("TRAP", "TrapMode"): "0",
    ("TRAP", "TrapServer1"): LAN_ADDR,
    ("TRAP", "TrapPort1"): str(TRAP_PORT_V2),
    ("TRAP", "TrapVer1"): "2",
    ("TRAP", "TrapServer2"): LAN_ADDR,
    ("TRAP", "TrapPort2"): str(TRAP_PORT_V1),
    ("TRAP", "TrapVer2"): "1",
}
AGENT_PATTERNS = {"KIRO-COMMON": "/zebapp/bin/kiro-snmpd -mKIRO-COMMON", "ZEB": "/zebapp/bin/kiro-snmpd -mZEB"}
# A line of the alarm log: number, set or cleared, the alarm's name.
ALARM_LINE = re.compile(r'^Alarm (\d\d) (set:  |clear:) "(.{22})"')
ROOTS = {"KIRO-COMMON": "kiroCommonMIB", "ZEB": "zebMIB"}
# One line per received notification: version, (v1: enterprise and specific
# number), then the varbinds.
TRAPD_CONF = "disableAuthorization yes\nformat1 V1 %N %q %v\\n\nformat2 V2 %v\\n\n"
TRAP_LOG = "/tmp/traps.log"


def pid_file(module):
    """The pid file the starter gives an instance."""
    return "/var/run/kiro-snmpd-%s.pid" % module


def missing_prerequisite():
    for what, path in (("zebapp", os.path.join(BUILD, "zebapp", "zebapp")),
                       ("kiro-snmpd", os.path.join(BUILD, "kiro-snmpd", "kiro-snmpd")),
                       ("shmdump", os.path.join(BUILD, "tests", "system", "snmp_sub", "shmdump")),
                       ("shmpoke", os.path.join(BUILD, "tests", "system", "e2e", "shmpoke")),
                       ("snmpd", "/usr/sbin/snmpd"), ("snmptrapd", "/usr/sbin/snmptrapd"),
                       ("snmpget", "/usr/bin/snmpget")):
        if not os.path.exists(path):
            return what
    return None


def read_offsets(twin):
    """The offset file of the running daemon: {OFS_ name: offset}."""
    out = {}
    for line in twin.read("/ram/dataofs").splitlines():
        parts = line.split()
        if len(parts) == 2 and re.match(r"^-?\d+$", parts[1]):
            out[parts[0]] = int(parts[1])
    return out


def shm_dump(twin):
    """The whole shared buffer."""
    r = twin.exec(["/twin/bin/shmdump"], timeout=60)
    if r.returncode != 0:
        raise AssertionError("shmdump: %s%s" % (r.stdout, r.stderr))
    return bytes.fromhex(r.stdout.splitlines()[-1])


def shm_set(twin, offset, data):
    """Stores the bytes at the offset of the shared buffer (under its lock)."""
    r = twin.exec(["/twin/bin/shmdump", "set", str(offset), data.hex()], timeout=60)
    if r.returncode != 0:
        raise AssertionError("shmdump set %d: %s%s" % (offset, r.stdout, r.stderr))


def apply_group(twin, offsets, changed, timeout=90):
    """Confirms a group as a front end does (1 into its _CHANGED byte) and
    waits until the daemon has taken the confirmation and finished the
    apply. The finish is bit 1 of the group's _UPDATE field: the daemon
    writes 3 there, but a subagent that announces the change clears bit 0
    within 100 ms, so a reader that looks later sees 2 (a failed save also
    leaves 2; the callers check the file)."""
    update = changed[:-len("_CHANGED")] + "_UPDATE"
    shm_set(twin, offsets[update], b"\x00")
    shm_set(twin, offsets[changed], b"\x01")

    def finished():
        buf = shm_dump(twin)
        return buf[offsets[changed]] == 0 and buf[offsets[update]] & 2

    twin.wait_for(finished, timeout, "the apply of " + changed)


def boot_conf(settings):
    """The factory configuration with keys replaced: {(section, key): value}."""
    from alarmtwin import with_settings  # the alarm suites' INI editing
    with open(os.path.join(SRC, "rootfs", "etc", "zeb.conf.init")) as f:
        return with_settings(f.read(), settings)


def ini_value(text, section, key):
    """The value of a key in a section of the INI text (names compared
    without case, as the file is written in lower case)."""
    current = None
    for line in text.splitlines():
        m = re.match(r"^\[(.*)\]$", line.strip())
        if m:
            current = m.group(1).lower()
        elif current == section.lower() and "=" in line and line.split("=", 1)[0].strip().lower() == key.lower():
            return line.split("=", 1)[1].strip()
    return None


class SnmpTwin:
    """One booted twin with the daemon and the SNMP service of SETTINGS
    (with the given changes)."""

    def __init__(self, testcase, settings):
        from zebtwin import Twin
        conf = boot_conf({**SETTINGS, **settings})
        self.twin = Twin(emulator=True, zebapp=True, files={"/etc/zeb.conf": conf, "/etc/zeb.conf.init": conf})
        testcase.addCleanup(self.twin.stop)
        self.twin.start(timeout=120)
        self.twin.wait_for(lambda: self.twin.exists("/ram/dataofs") and self.dump_ok(), 120,
                           "the shared buffer and the offset file")
        self.offsets = self.read_offsets()
        self.twin.wait_for(lambda: self.word("OFS_ZEB_STATE") & 1, 120, "the configuration thread to be ready")

    # ---- shared buffer -------------------------------------------------

    def read_offsets(self):
        return read_offsets(self.twin)

    def dump(self):
        return shm_dump(self.twin)

    def dump_ok(self):
        try:
            self.dump()
            return True
        except AssertionError:
            return False

    def poke(self, name, data, extra=0):
        shm_set(self.twin, self.offsets[name] + extra, data)

    def word(self, name):
        ofs = self.offsets[name]
        return struct.unpack_from("<I", self.dump(), ofs)[0]

    def apply(self, changed):
        """Confirms a group through its change byte; waits until applied."""
        apply_group(self.twin, self.offsets, changed)

    # ---- agents --------------------------------------------------------

    def pid_of(self, prefix):
        return pid_of(self.twin, prefix)

    def agent_pid(self, module):
        return self.pid_of(AGENT_PATTERNS[module])

    def module_answers(self, nodes, module):
        oid = mibtext.dotted(nodes[ROOTS[module]].oid)
        return oid + "." in self.snmp("snmpgetnext", oid).stdout

    def wait_service(self, nodes, timeout=180):
        """snmpd and both instances up, each module answering."""
        for module in MODULES:
            self.twin.wait_for(lambda: self.agent_pid(module) and self.module_answers(nodes, module), timeout,
                               "kiro-snmpd -m%s to answer through the master" % module)

    def start_trap_receiver(self, testcase):
        """snmptrapd in the LAN on both trap ports (never inside the twin)."""
        self.twin.lan_exec(["sh", "-c", "cat > /tmp/trapd.conf; rm -f " + TRAP_LOG], input=TRAPD_CONF, check=True)
        p = self.twin.lan_popen(["/usr/sbin/snmptrapd", "-f", "-C", "-c", "/tmp/trapd.conf", "-On", "-Lf", TRAP_LOG,
                                 "udp:%s:%d" % (LAN_ADDR, TRAP_PORT_V2), "udp:%s:%d" % (LAN_ADDR, TRAP_PORT_V1)])
        from zebtwin import stop_peer
        testcase.addCleanup(stop_peer, p)
        self.twin.wait_for(lambda: "NET-SNMP version" in self.traps_raw(), 60, "snmptrapd to listen")

    def traps_raw(self):
        return self.twin.lan_exec(["cat", TRAP_LOG]).stdout

    def enable_traps(self):
        """Traps on through the change protocol: the master's configuration
        gets the trap destinations, the instances start anew."""
        self.poke("OFS_TRAP_MODE", b"\x01")
        self.apply("OFS_SNMP_CHANGED")

    def snmp(self, tool, *args, timeout=60, v2c=False):
        """A Debian manager tool in the LAN against the twin (numeric OIDs):
        the v3 user that reads and writes everything, or the read community."""
        cred = (["-v2c", "-c", RO_COMMUNITY] if v2c else
                ["-v3", "-u", USER, "-l", "authPriv", "-a", "MD5", "-A", USER_PW, "-x", "DES", "-X", USER_PW])
        argv = [tool, "-m", ""] + cred + ["-On", "-Oe", "-Ox", "-Ot", "-t", "5", "-r", "2", TWIN_ADDR]
        return self.twin.lan_exec(argv + [str(a) for a in args], timeout=timeout)


def pid_of(twin, prefix):
    """The first process in the twin whose command line begins with the
    prefix, or 0."""
    r = twin.exec(["sh", "-c", "for p in /proc/[0-9]*; do "
                   "c=$(tr '\\0' ' ' < $p/cmdline 2>/dev/null); "
                   "case \"$c\" in \"$0\"*) echo ${p#/proc/};; esac; done", prefix])
    pids = r.stdout.split()
    return int(pids[0]) if pids else 0


def alarm_events(twin):
    """(number, 1 set / 0 cleared, name) of each event in the alarm log."""
    out = []
    if not twin.exists("/var/log/zeberror.log"):
        return out
    for line in twin.read("/var/log/zeberror.log").splitlines():
        m = ALARM_LINE.match(line)
        if m:
            out.append((int(m.group(1)), 1 if m.group(2).startswith("set") else 0, m.group(3).strip()))
    return out


def check_alarm_traps(testcase, twin, nodes, traps_text, since, what):
    """Waits until every alarm event logged after the first `since` ones has
    arrived as one alarm notification, in the log's order, with its text
    and the twin's time of the event; returns those events. traps_text()
    gives the trap receiver's lines."""
    def received():
        events = alarm_events(twin)[since:]
        traps = alarm_traps(traps_text(), nodes)
        return events and [t[:2] for t in traps[-len(events):]] == [e[:2] for e in events]
    try:
        twin.wait_for(received, 120, what)
    except AssertionError as e:
        raise AssertionError("%s\nlog: %s\ntraps: %s" % (e, alarm_events(twin)[since:],
                                                         alarm_traps(traps_text(), nodes))) from None
    events = alarm_events(twin)[since:]
    traps = alarm_traps(traps_text(), nodes)
    testcase.assertEqual(len(traps), len(set(traps)), "one notification per event: %s" % traps)
    now = int(twin.exec(["date", "+%s"]).stdout)
    for trap, event in zip(traps[-len(events):], events):
        testcase.assertEqual(trap[3][:22].strip(), event[2], (trap, event))
        testcase.assertLessEqual(abs(trap[2] - now), 600, (trap, now))
    return events


def alarm_traps(text, nodes):
    """The alarm notifications among the trap receiver's V2 lines:
    [(number, state, time, message)] in the order received."""
    trap = mibtext.dotted(nodes["kiroCommonAlarmNotification"].oid)
    out = []
    for line in text.splitlines():
        if not line.startswith("V2 ") or "OID: %s\t" % trap not in line + "\t":
            continue
        values = []
        for name in ("kiroCommonAlarmEventNumber", "kiroCommonAlarmEventState", "kiroCommonAlarmEventTime"):
            m = re.search(re.escape(mibtext.dotted(nodes[name].oid)) + r" = \w+: (\d+)", line)
            values.append(int(m.group(1)) if m else None)
        m = re.search(re.escape(mibtext.dotted(nodes["kiroCommonAlarmEventText"].oid)) + r' = STRING: "([^"]*)"', line)
        out.append(tuple(values) + (m.group(1) if m else None,))
    return out


# ---- expected values -----------------------------------------------------

def field_value(buf, ofs, length, vartype, syntax):
    """What the agent should answer for a field: ("octets", bytes) or ("int", n)."""
    if vartype == "VARTYPE_STRING":
        cap = length if length > 0 else len(buf) - ofs
        raw = buf[ofs:ofs + cap]
        for stop in (b"\0", b"\n"):
            if stop in raw:
                raw = raw[:raw.index(stop)]
        return ("octets", raw)
    if vartype in ("VARTYPE_BYTEARR", "VARTYPE_WORDARR", "VARTYPE_DWORDARR", "VARTYPE_QWORDARR",
                   "VARTYPE_STRUCTARR"):
        return ("octets", buf[ofs:ofs + length])
    if vartype == "VARTYPE_SIGNED_BYTE":
        return ("int", struct.unpack_from("<b", buf, ofs)[0])
    size = {"VARTYPE_BYTE": 1, "VARTYPE_WORD": 2, "VARTYPE_DWORD": 4, "VARTYPE_INTEGER": 4,
            "VARTYPE_QWORD": 8}[vartype]
    if size == 4 and syntax.startswith(("Integer32", "INTEGER")):
        return ("int", struct.unpack_from("<i", buf, ofs)[0])
    return ("int", int.from_bytes(buf[ofs:ofs + size], "little"))


def parse_answers(text):
    """{oid: value} and the order of the OIDs from snmpget/snmpwalk output
    (-On -Ox); values as in field_value, or ("none", text)."""
    entries, order = {}, []
    current = None
    for line in text.splitlines():
        m = re.match(r"^(\.[\d.]+) = (.*)$", line)
        if m:
            current = m.group(1)
            order.append(current)
            entries[current] = m.group(2)
        elif current is not None:
            entries[current] += " " + line
    out = {}
    for oid, value in entries.items():
        value = value.strip()
        if value == '""':
            out[oid] = ("octets", b"")
        elif value.startswith("Hex-STRING:"):
            out[oid] = ("octets", bytes.fromhex(value.split(":", 1)[1]))
        elif value.startswith("STRING:"):
            out[oid] = ("octets", value.split(":", 1)[1].strip().strip('"').encode())
        else:
            m = re.search(r"(-?\d+)\s*$", value)
            out[oid] = ("int", int(m.group(1))) if m and not value.startswith("No Such") else ("none", value)
    return out, order


def expected_objects(nodes, offsets, module):
    """{instance oid: (field offset, length, vartype, syntax, name)} of every
    readable bound object of a module, and {table oid: [cell oids in walk
    order]}."""
    objects, tables = {}, {}
    for node in nodes.values():
        if node.module != module or not node.reference or node.kind != "OBJECT-TYPE":
            continue
        tref = mibtext.table_ref(node)
        if tref:
            name, _minr, maxr, minc, maxc, cols = tref
            colnodes = mibtext.columns_of(nodes, node)
            index = [n for n in nodes.values() if n.name == node.name.replace("Table", "Entry")][0].index
            order = []
            for c in range(minc, maxc + 1):
                before = sum(cols[i - 1][0] for i in range(1, c) if colnodes[i].name != index)
                rowsize = sum(length for i, (length, _t) in enumerate(cols, 1) if colnodes[i].name != index)
                for r in range(1, maxr + 1):
                    oid = mibtext.dotted(colnodes[c].oid + (r,))
                    objects[oid] = (offsets[name] + (r - 1) * rowsize + before, cols[c - 1][0], cols[c - 1][1],
                                    colnodes[c].syntax, "%s.%d" % (colnodes[c].name, r))
                    order.append(oid)
            tables[mibtext.dotted(node.oid)] = order
            continue
        sref = mibtext.scalar_ref(node)
        if sref and node.access in ("read-only", "read-write"):
            name, length, vartype = sref
            objects[mibtext.dotted(node.oid + (0,))] = (offsets.get(name), length, vartype, node.syntax, node.name)
    return objects, tables
