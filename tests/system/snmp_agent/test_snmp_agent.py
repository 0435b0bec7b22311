"""The SNMP master agent of a running twin, with Debian's snmpget as the
manager in the LAN (and on the host through the forwarded port):

- SnmpMode 1: v1 and v2c with the set communities, v3 users by password;
  wrong communities, passwords and users are refused; the built-in admin
  user reads but may not write; both generated files are 0600.
- an SNMPv3 password set through the shared buffer and the change protocol
  makes its user answer (authPriv); clearing it revokes the user.
- snmpd killed: its log line, a new snmpd announcing its start, and no
  thread is taken for dead; both kiro-snmpd instances run, alarm 25 clears,
  and a lost instance is logged, raises alarm 25 and comes back with a
  restarted master.
- the alarm events handed over to the subagent reach snmptrapd in the LAN,
  one ALARM notification per event with its varbinds, in the order of the
  alarm log; events raised while the master was away arrive after it is
  back.
- SnmpMode 3 refuses v1/v2c; SnmpMode 0 leaves nothing on port 161.
"""
import os
import random
import shutil
import subprocess
import sys
import unittest

SRC = os.environ.get("ZEB_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.environ.get("ZEB_BUILD_DIR") or os.path.join(SRC, "build")
sys.path.insert(0, os.path.join(SRC, "tests", "system", "lib"))
sys.path.insert(0, os.path.join(SRC, "tests", "system", "alarms"))
sys.path.insert(0, os.path.join(SRC, "tests", "system", "snmp_sub"))
from alarmtwin import with_settings  # noqa: E402
import mibtext  # noqa: E402
from snmptwin import MIB_DIR, alarm_events, apply_group, check_alarm_traps, pid_of, read_offsets  # noqa: E402
from zebtwin import stop_peer  # noqa: E402

TWIN_IP = "192.168.46.46"
SYS_DESCR = ".1.3.6.1.2.1.1.1.0"
SYS_LOCATION = ".1.3.6.1.2.1.1.6.0"
RO, RW = "ro-c0mm", "rw-c0mm"
USER1_PW, USER2_PW = "user1-secret", "user2-secret"
SHMPOKE = "/twin/bin/shmpoke"
COLD_START = ".1.3.6.1.6.3.1.1.5.1"
AGENTS = ["/zebapp/bin/kiro-snmpd -mKIRO-COMMON", "/zebapp/bin/kiro-snmpd -mZEB"]


def missing_prerequisite():
    if not os.path.exists(os.path.join(BUILD, "zebapp", "zebapp")):
        return "zebapp"
    if not os.path.exists(os.path.join(BUILD, "tests", "system", "e2e", "shmpoke")):
        return "shmpoke"
    if not os.path.exists(os.path.join(BUILD, "kiro-snmpd", "kiro-snmpd")):
        return "kiro-snmpd"
    if shutil.which("snmpget") is None or not os.path.exists("/usr/sbin/snmpd"):
        return "snmp / snmpd"
    return None


def snmp_args(version, cred, *extra):
    """Options of Debian's snmp tools: no MIB loading, numeric names, short
    time-outs (a refused request is simply not answered)."""
    args = ["-m", "", "-On", "-t", "2", "-r", "1"]
    if version in ("1", "2c"):
        args += ["-v", version, "-c", cred]
    else:
        user, level, pw = cred
        args += ["-v3", "-u", user, "-l", level]
        if level != "noAuthNoPriv":
            args += ["-a", "MD5", "-A", pw]
        if level == "authPriv":
            args += ["-x", "DES", "-X", pw]
    return args + list(extra)


class SnmpAgentTest(unittest.TestCase):
    def setUp(self):
        what = missing_prerequisite()
        if what:
            self.skipTest("%s not available" % what)
        from zebtwin import Twin
        settings = {
            ("SNMP", "SnmpMode"): "1",
            ("SNMP", "SnmpROComm"): RO,
            ("SNMP", "SnmpRWComm"): RW,
            ("SNMP", "UserPW1"): USER1_PW,
            ("SNMP", "UserLevel1"): "priv",
            ("SNMP", "UserRead1"): "_all_",
            ("SNMP", "UserWrite1"): "_none_",
            ("TRAP", "TrapMode"): "1",
            ("TRAP", "TrapServer1"): "192.168.46.1",
            ("TRAP", "TrapPort1"): "1162",
        }
        with open(os.path.join(SRC, "rootfs", "etc", "zeb.conf.init")) as f:
            conf = with_settings(f.read(), settings)
        self.port = random.randint(20000, 40000)
        self.twin = Twin(emulator=True, zebapp=True, files={"/etc/zeb.conf": conf, "/etc/zeb.conf.init": conf},
                         forwards=["udp:%d:161" % self.port])
        self.addCleanup(self.twin.stop)
        self.twin.start(timeout=120)

    # --- helpers -------------------------------------------------------
    def get(self, version, cred, oid=SYS_DESCR):
        return self.twin.lan_exec(["snmpget"] + snmp_args(version, cred, TWIN_IP, oid), timeout=60)

    def answers(self, version, cred):
        r = self.get(version, cred)
        return r.returncode == 0 and SYS_DESCR + " = STRING:" in r.stdout

    def assert_access(self, cases):
        for version, cred, expected in cases:
            self.assertEqual(self.answers(version, cred), expected, (version, cred))

    def log(self):
        return self.twin.read("/var/log/zeb.log")

    def pid_of(self, prefix):
        return pid_of(self.twin, prefix)

    def snmpd_pid(self):
        return self.pid_of("/usr/sbin/snmpd ")

    def alarm25(self):
        """The last event of alarm 25 in the alarm log: 1 set, 0 cleared, None."""
        events = [e[1] for e in self.alarm_events() if e[0] == 25]
        return events[-1] if events else None

    def poke(self, *args, check=True):
        """shmpoke's answer: the last line of its output (it reports the
        attach before)."""
        out = self.twin.exec([SHMPOKE] + [str(a) for a in args], check=check).stdout.splitlines()
        return out[-1].strip() if out else ""

    def apply(self, field):
        apply_group(self.twin, read_offsets(self.twin), field)

    def alarm_events(self):
        return alarm_events(self.twin)

    def wait_alarm_traps(self, since, what):
        """The alarm events logged after the first `since` ones, once each
        has arrived as an ALARM notification."""
        return check_alarm_traps(self, self.twin, self.nodes, lambda: self.lan_read("/tmp/traps.log"), since, what)

    def lan_read(self, path):
        return self.twin.lan_exec(["cat", path]).stdout

    def start_trap_receiver(self):
        """snmptrapd in the LAN on the trap sink's port, accepting only the
        trap community (the default one: TrapComm is empty)."""
        # One line per notification (varbinds separated by tabs).
        self.twin.lan_exec(["sh", "-c", "printf 'authCommunity log alertsink726\\nformat2 V2 %%v\\\\n\\n' "
                            "> /tmp/snmptrapd.conf; rm -f /tmp/traps.log"], check=True)
        p = self.twin.lan_popen(["snmptrapd", "-f", "-C", "-c", "/tmp/snmptrapd.conf", "-m", "", "-On",
                                 "-Lf", "/tmp/traps.log", "udp:192.168.46.1:1162"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop_peer, p)
        self.twin.wait_for(lambda: "NET-SNMP version" in self.lan_read("/tmp/traps.log"), 30, "snmptrapd")
        return p

    # --- the test ------------------------------------------------------
    def test_access_users_supervision_handover_and_modes(self):
        twin = self.twin
        self.nodes = mibtext.load(MIB_DIR)
        self.assertTrue(twin.exec(["test", "-x", SHMPOKE]).returncode == 0, "shmpoke staged")
        self.assertTrue(twin.exec(["test", "-x", "/zebapp/bin/kiro-snmpd"]).returncode == 0, "kiro-snmpd installed")
        # The receiver listens from early on; events handed over before it
        # did are lost to it (they are not counted below).
        trapd = self.start_trap_receiver()
        since = len(self.alarm_events())
        twin.wait_for(lambda: self.answers("2c", RO), 120, "snmpd answering v2c")

        # Mode 1: communities and users.
        self.assert_access([
            ("1", RO, True), ("2c", RO, True), ("2c", RW, True), ("1", RW, True),
            ("2c", "public", False), ("2c", "pubview042", False),
            ("3", ("zebUser1", "authPriv", USER1_PW), True),
            ("3", ("zebUser1", "authPriv", "wrong-password"), False),
            ("3", ("zebUser2", "authNoPriv", "anything1"), False),
            ("3", ("admin", "authNoPriv", "Qx7fuLr2kd9"), True),
            ("3", ("zebInfo", "authNoPriv", "quillpen"), True),
        ])
        # The built-in user may read but not write; the write community's
        # view reaches the object (which snmpd itself keeps read-only).
        r = twin.lan_exec(["snmpset"] + snmp_args("3", ("admin", "authNoPriv", "Qx7fuLr2kd9"),
                                                   TWIN_IP, SYS_LOCATION, "s", "x"), timeout=60)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("noAccess", r.stdout + r.stderr)
        r = twin.lan_exec(["snmpset"] + snmp_args("2c", RW, TWIN_IP, SYS_LOCATION, "s", "x"), timeout=60)
        self.assertNotIn("noAccess", r.stdout + r.stderr)
        # The host's forwarded port reaches the same agent.
        r = subprocess.run(["snmpget"] + snmp_args("2c", RO, "127.0.0.1:%d" % self.port, SYS_DESCR),
                           capture_output=True, text=True, timeout=60)
        self.assertIn(SYS_DESCR + " = STRING:", r.stdout, r.stderr[-500:])
        for path in ("/etc/snmp/snmpd.conf", "/var/snmp/snmpd.conf"):
            self.assertEqual(twin.exec(["stat", "-c", "%a", path]).stdout.strip(), "600", path)
        self.assertRegex(twin.read("/ram/snmpd.ver"), r"^\d+\.\d+")
        twin.wait_for(lambda: self.poke("text", "OFS_VER_SNMPMASTER").startswith("V5."), 30, "snmpd's version line")

        # Both subagent instances run, started through the starter.
        twin.wait_for(lambda: all(self.pid_of(a) for a in AGENTS), 60, "both subagent instances")
        twin.wait_for(lambda: self.alarm25() != 1, 60, "alarm 25 not standing")

        # snmpd killed: the supervision notices it, restarts it, no thread
        # dies; the new snmpd announces its start to the trap receiver in
        # the LAN (through the trap sink and community of its configuration).
        # Alarm 25, raised while the master is away, reaches the receiver as
        # the subagent's ALARM notification once the master is back.
        old = self.snmpd_pid()
        self.assertNotEqual(old, 0)
        twin.exec(["kill", "-9", str(old)], check=True)
        twin.wait_for(lambda: "P_SNMP: SNMPD failed" in self.log(), 60, "the master's failure logged")
        twin.wait_for(lambda: self.snmpd_pid() not in (0, old), 60, "a new snmpd")
        twin.wait_for(lambda: self.answers("2c", RO), 60, "the new snmpd answering")
        self.assertTrue(any(e[0] == 25 and e[1] == 1 for e in self.alarm_events()))
        twin.wait_for(lambda: COLD_START in self.lan_read("/tmp/traps.log"), 60, "the coldStart trap in the LAN")
        twin.wait_for(lambda: self.alarm25() == 0, 90, "alarm 25 cleared after the master's restart")
        events = self.wait_alarm_traps(since, "the alarm events as ALARM notifications")
        self.assertIn((25, 1), [e[:2] for e in events])
        failures = self.log().count("P_SNMP: SNMPD failed")

        # A lost instance: logged, alarm 25, back with a restarted master.
        failed = self.log().count("P_SNMP: SNMP ZEB agent failed")
        old_master, old_agent = self.snmpd_pid(), self.pid_of(AGENTS[1])
        n_events = len(self.alarm_events())
        twin.exec(["kill", "-9", str(old_agent)], check=True)
        twin.wait_for(lambda: self.log().count("P_SNMP: SNMP ZEB agent failed") > failed, 60, "the lost agent logged")
        twin.wait_for(lambda: self.snmpd_pid() not in (0, old_master), 60, "the master restarted")
        twin.wait_for(lambda: self.pid_of(AGENTS[1]) not in (0, old_agent) and self.pid_of(AGENTS[0]), 60,
                      "both subagents again")
        twin.wait_for(lambda: self.alarm25() == 0, 60, "alarm 25 cleared again")
        self.assertIn((25, 1), [e[:2] for e in self.alarm_events()[n_events:]])
        twin.wait_for(lambda: self.answers("2c", RO), 60, "the master answering")
        self.wait_alarm_traps(n_events, "the lost instance's alarm events as ALARM notifications")
        stop_peer(trapd)
        failures = self.log().count("P_SNMP: SNMPD failed")

        # A password set through the buffer and the change protocol.
        self.poke("text", "OFS_SNMPV3_USERPW2", USER2_PW)
        self.apply("OFS_SNMPV3_CHANGED")
        user2 = ("3", ("zebUser2", "authPriv", USER2_PW))
        twin.wait_for(lambda: self.answers(*user2), 90, "zebUser2 answering")
        # Cleared: the user is revoked, also in the master's persistent file.
        self.poke("text", "OFS_SNMPV3_USERPW2", "")
        self.apply("OFS_SNMPV3_CHANGED")
        twin.wait_for(lambda: not self.answers(*user2), 90, "zebUser2 refused")
        twin.wait_for(lambda: self.answers("3", ("zebUser1", "authPriv", USER1_PW)), 60, "zebUser1 still answering")
        self.assertNotIn("zebUser2", twin.read("/var/snmp/snmpd.conf"))
        self.assertFalse(self.answers(*user2))
        # The restarts for the users were no failures.
        self.assertEqual(self.log().count("P_SNMP: SNMPD failed"), failures)

        # Mode 3: v3 only.
        self.poke("byte", "OFS_SNMP_MODE", 3)
        self.apply("OFS_SNMP_CHANGED")
        twin.wait_for(lambda: not self.answers("2c", RO), 60, "v2c refused in mode 3")
        twin.wait_for(lambda: self.answers("3", ("zebUser1", "authPriv", USER1_PW)), 60, "v3 in mode 3")
        self.assert_access([("1", RO, False), ("2c", RW, False)])

        # Mode 0: no SNMP service at all.
        self.poke("byte", "OFS_SNMP_MODE", 0)
        self.apply("OFS_SNMP_CHANGED")
        twin.wait_for(lambda: self.snmpd_pid() == 0, 60, "snmpd stopped in mode 0")
        self.assertFalse(self.answers("3", ("zebUser1", "authPriv", USER1_PW)))
        self.assertNotIn("dead", self.log())
        self.assertTrue(twin.running())


if __name__ == "__main__":
    unittest.main()
