"""Shared parts of the SNMP subagent system test and benchmark: a twin with
the daemon, Debian's snmpd started inside as AgentX master with a minimal
configuration of the test's own, both kiro-snmpd instances, and the
shared-buffer values every bound object should show."""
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
COMMUNITY = "zebtest"
TRAP_PORT_V2 = 16162
TRAP_PORT_V1 = 16163
MODULES = ("KIRO-COMMON", "ZEB")
SNMPD_CONF = "/tmp/snmptest/snmpd.conf"
SNMPD_PID = "/tmp/snmptest/snmpd.pid"


def pid_file(module):
    return "/tmp/snmptest/kiro-snmpd-%s.pid" % module


def missing_prerequisite():
    for what, path in (("zebapp", os.path.join(BUILD, "zebapp", "zebapp")),
                       ("kiro-snmpd", os.path.join(BUILD, "kiro-snmpd", "kiro-snmpd")),
                       ("shmdump", os.path.join(BUILD, "tests", "system", "snmp_sub", "shmdump")),
                       ("snmpd", "/usr/sbin/snmpd"), ("snmptrapd", "/usr/sbin/snmptrapd"),
                       ("snmpget", "/usr/bin/snmpget")):
        if not os.path.exists(path):
            return what
    return None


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


def master_conf(trap_sinks=True):
    """A minimal master configuration: AgentX, one read-write community for
    the LAN, a v2c and a v1 trap destination in the LAN."""
    lines = ["master agentx", "agentaddress udp:%s:161" % TWIN_ADDR,
             "rwcommunity %s 192.168.46.0/24" % COMMUNITY]
    if trap_sinks:
        lines += ["trap2sink %s:%d public" % (LAN_ADDR, TRAP_PORT_V2),
                  "trapsink %s:%d public" % (LAN_ADDR, TRAP_PORT_V1)]
    return "\n".join(lines) + "\n"


class SnmpTwin:
    """One booted twin with the daemon; the master and the subagents are
    started by start_master() and start_subagents()."""

    def __init__(self, testcase, settings):
        from zebtwin import Twin
        conf = boot_conf(settings)
        self.twin = Twin(emulator=True, zebapp=True, files={"/etc/zeb.conf": conf, "/etc/zeb.conf.init": conf})
        testcase.addCleanup(self.twin.stop)
        self.twin.start(timeout=120)
        self.twin.wait_for(lambda: self.twin.exists("/ram/dataofs") and self.dump_ok(), 120,
                           "the shared buffer and the offset file")
        self.offsets = self.read_offsets()
        self.twin.wait_for(lambda: self.word("OFS_ZEB_STATE") & 1, 120, "the configuration thread to be ready")

    # ---- shared buffer -------------------------------------------------

    def read_offsets(self):
        out = {}
        for line in self.twin.read("/ram/dataofs").splitlines():
            parts = line.split()
            if len(parts) == 2 and re.match(r"^-?\d+$", parts[1]):
                out[parts[0]] = int(parts[1])
        return out

    def dump(self):
        r = self.twin.exec(["/twin/bin/shmdump"], timeout=60)
        if r.returncode != 0:
            raise AssertionError("shmdump: %s%s" % (r.stdout, r.stderr))
        return bytes.fromhex(r.stdout.splitlines()[-1])

    def dump_ok(self):
        try:
            self.dump()
            return True
        except AssertionError:
            return False

    def poke(self, name, data, extra=0):
        ofs = self.offsets[name] + extra
        r = self.twin.exec(["/twin/bin/shmdump", "set", str(ofs), data.hex()], timeout=60)
        if r.returncode != 0:
            raise AssertionError("shmdump set %s: %s%s" % (name, r.stdout, r.stderr))

    def word(self, name):
        ofs = self.offsets[name]
        return struct.unpack_from("<I", self.dump(), ofs)[0]

    # ---- agents --------------------------------------------------------

    def start_master(self, trap_sinks=True):
        # The daemon's network scripts give eth0 its address.
        self.twin.wait_for(lambda: TWIN_ADDR + "/" in self.twin.exec(["ip", "-4", "addr", "show", "eth0"]).stdout,
                           90, "eth0 to have " + TWIN_ADDR)
        self.twin.sh("mkdir -p /tmp/snmptest")
        self.twin.write(SNMPD_CONF, master_conf(trap_sinks))
        r = self.twin.exec(["/usr/sbin/snmpd", "-C", "-c", SNMPD_CONF, "-p", SNMPD_PID,
                            "-Lf", "/var/log/snmpd-test.log", "-M", "/etc/snmp/mibs", "-m", "SNMPv2-SMI"],
                           timeout=60)
        if r.returncode != 0:
            raise AssertionError("snmpd: %s%s" % (r.stdout, r.stderr))
        self.twin.wait_for(lambda: self.twin.exists("/var/agentx/master"), 60, "the AgentX master socket")

    def start_subagent(self, module):
        self.twin.sh("setsid -f /zebapp/bin/kiro-snmpd -m%s -p%s </dev/null >/dev/null 2>&1" % (module, pid_file(module)))
        self.twin.wait_for(lambda: self.twin.exists(pid_file(module)), 60, "the pid file of " + module)

    def subagent_pid(self, module):
        return int(self.twin.read(pid_file(module)).strip())

    def stop_subagent(self, module):
        pid = self.subagent_pid(module)
        self.twin.exec(["kill", "-TERM", str(pid)], check=True)
        self.twin.wait_for(lambda: self.twin.exec(["kill", "-0", str(pid)]).returncode != 0, 60,
                           "kiro-snmpd -m%s to end" % module)

    def snmp(self, tool, *args, timeout=60):
        """A Debian manager tool in the LAN against the twin (numeric OIDs)."""
        argv = [tool, "-m", "", "-v2c", "-c", COMMUNITY, "-On", "-Oe", "-Ox", "-Ot", "-t", "5", "-r", "2", TWIN_ADDR]
        return self.twin.lan_exec(argv + [str(a) for a in args], timeout=timeout)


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
