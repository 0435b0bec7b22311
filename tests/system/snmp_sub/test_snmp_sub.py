"""The SNMP subagent in a twin: the daemon runs, Debian's snmpd is started
inside as AgentX master with the test's own minimal configuration, then both
kiro-snmpd instances. Managers (snmpwalk, snmpget, snmpset) and the trap
receiver (snmptrapd) run in the LAN.

- a walk of each module shows the shared-buffer values, tables column by
  column; every object named by a REFERENCE answers;
- SETs of configuration values plus their confirm objects reach
  /etc/zeb.conf and read back; refused SETs (too long, out of range, wrong
  type, line breaks) answer their error and change nothing;
- notifications: start-up per instance, alarm with its varbinds (also as a
  v1 trap), configuration change after a group apply, alive at its
  interval, shutdown per instance.
"""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mibtext  # noqa: E402
import snmptwin  # noqa: E402
from snmptwin import (COMMUNITY, LAN_ADDR, MODULES, TRAP_PORT_V1, TRAP_PORT_V2,  # noqa: E402
                      expected_objects, field_value, ini_value, parse_answers)

ALIVE_SECONDS = 3
VERSION_TEXT = b"Kiro Common MIB V1.00.000"
RESERVED_OFFSETS = (1812063455, 1812063456, 1812063457)
TRAP_LOG = "/tmp/traps.log"
SETTINGS = {("TRAP", "TrapMode"): "1", ("TRAP", "TrapAliveTO"): str(ALIVE_SECONDS)}


def trap_conf():
    # One line per notification: version, (v1: enterprise and specific
    # number), then the varbinds.
    return ("disableAuthorization yes\n"
            "format1 V1 %N %q %v\\n\n"
            "format2 V2 %v\\n\n")


@unittest.skipIf(snmptwin.missing_prerequisite(), "missing: %s" % snmptwin.missing_prerequisite())
class SnmpSubagentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.nodes = mibtext.load(snmptwin.MIB_DIR)
        cls.case = unittest.TestCase()
        cls.st = snmptwin.SnmpTwin(cls.case, SETTINGS)
        cls.twin = cls.st.twin
        cls.twin.lan_exec(["sh", "-c", "cat > /tmp/trapd.conf"], input=trap_conf(), check=True)
        cls.trapd = cls.twin.lan_popen(
            ["/usr/sbin/snmptrapd", "-f", "-C", "-c", "/tmp/trapd.conf", "-On", "-Lf", TRAP_LOG,
             "udp:%s:%d" % (LAN_ADDR, TRAP_PORT_V2), "udp:%s:%d" % (LAN_ADDR, TRAP_PORT_V1)])
        cls.twin.wait_for(lambda: "NET-SNMP version" in cls.traps_raw(), 60, "snmptrapd to listen")
        cls.st.start_master()
        for module in MODULES:
            cls.st.start_subagent(module)
        # Both instances registered with the master: a bound object of each answers.
        for module, root in (("KIRO-COMMON", "kiroCommonMIB"), ("ZEB", "zebMIB")):
            oid = mibtext.dotted(cls.nodes[root].oid)
            cls.twin.wait_for(lambda: mibtext.dotted(cls.nodes[root].oid) + "." in
                              cls.st.snmp("snmpgetnext", oid).stdout, 60, "kiro-snmpd -m%s to answer" % module)

    @classmethod
    def tearDownClass(cls):
        cls.trapd.terminate()
        cls.case.doCleanups()

    @classmethod
    def traps_raw(cls):
        return cls.twin.lan_exec(["cat", TRAP_LOG]).stdout

    def traps(self, notification, version="V2"):
        """The received lines of a notification."""
        oid = mibtext.dotted(self.nodes[notification].oid)
        out = []
        for line in self.traps_raw().splitlines():
            if version == "V2" and line.startswith("V2 ") and ("OID: %s\t" % oid in line + "\t"):
                out.append(line)
            if version == "V1" and line.startswith("V1 "):
                parts = line.split()
                enterprise, specific = mibtext.dotted(self.nodes[notification].oid[:-2]), str(self.nodes[notification].subid)
                if parts[1] == enterprise and parts[2].lstrip(".") == specific:
                    out.append(line)
        return out

    def wait_traps(self, notification, count, what, version="V2", timeout=60):
        try:
            self.twin.wait_for(lambda: len(self.traps(notification, version)) >= count, timeout, what)
        except AssertionError as e:
            raise AssertionError("%s\nreceived:\n%s" % (e, self.traps_raw())) from None
        return self.traps(notification, version)

    def oid(self, name, *suffix):
        return mibtext.dotted(self.nodes[name].oid + tuple(suffix))

    # ---- command line --------------------------------------------------------

    def test_0_command_line(self):
        cases = [  # arguments, exit status, text on standard output
            ([], 1, "Error: Daemon cannot start without module name (-m) parameter!"),
            (["-mZEB", "-p"], 1, "Please set pid file path!"),
            (["-v1"], 0, "NET-SNMP Kiro subagent version:  1.12.0000 (ID 04)"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                r = self.twin.exec(["/zebapp/bin/kiro-snmpd"] + args, timeout=60)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn(text, r.stdout)

    # ---- walk ------------------------------------------------------------

    def test_1_walk_shows_the_shared_buffer(self):
        for module in MODULES:
            objects, tables = expected_objects(self.nodes, self.st.offsets, module)
            root = self.oid("kiroCommonMIB" if module == "KIRO-COMMON" else "zebMIB")
            before = self.st.dump()
            r = self.st.snmp("snmpwalk", root, timeout=120)
            after = self.st.dump()
            self.assertEqual(r.returncode, 0, r.stderr)
            answers, order = parse_answers(r.stdout)
            # Every readable bound object answers, and nothing else is served.
            self.assertEqual(sorted(set(objects) - set(answers)), [], module + ": objects missing from the walk")
            self.assertEqual(sorted(set(answers) - set(objects)), [], module + ": unexpected objects")
            for oid, (ofs, length, vartype, syntax, name) in objects.items():
                if ofs in RESERVED_OFFSETS:
                    want = [("octets", VERSION_TEXT[:length])]
                else:
                    want = [field_value(buf, ofs, length, vartype, syntax) for buf in (before, after)]
                self.assertIn(answers[oid], want, "%s %s" % (module, name))
            # Tables: column by column, rows in order.
            for table, cells in tables.items():
                walked = [o for o in order if o.startswith(table + ".")]
                self.assertEqual(walked, cells, table)
            self.assertGreater(len(objects), 20, module)

    def test_1_every_reference_answers_a_get(self):
        for module in MODULES:
            objects, _tables = expected_objects(self.nodes, self.st.offsets, module)
            oids = sorted(objects)
            for i in range(0, len(oids), 20):
                r = self.st.snmp("snmpget", *oids[i:i + 20])
                answers, _ = parse_answers(r.stdout)
                for oid in oids[i:i + 20]:
                    self.assertIn(oid, answers, "%s: %s" % (objects[oid][4], r.stdout + r.stderr))
                    self.assertNotEqual(answers[oid][0], "none", objects[oid][4])

    # ---- SET -------------------------------------------------------------

    def conf(self):
        return self.twin.read("/etc/zeb.conf")

    def test_2_set_reaches_the_configuration(self):
        cases = [  # object, instance, type, value, group confirm, section, key, expected answer
            ("zebNtpRequestKey", (0,), "i", "4711", "zebNtpConfirm", "NTP_AUTH", "RequestKey", ("int", 4711)),
            ("zebNtpServerAddress", (4,), "s", "ntp4.example.org", "zebNtpConfirm", "TIMESOURCE4", "Server",
             ("octets", b"ntp4.example.org")),
            ("kiroCommonSnmpLocation", (0,), "s", "rack 7, room 2", "kiroCommonSnmpConfirm", "SNMP", "Location",
             ("octets", b"rack 7, room 2")),
        ]
        for name, inst, typ, value, confirm, section, key, answer in cases:
            with self.subTest(name):
                r = self.st.snmp("snmpset", self.oid(name, *inst), typ, value)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                r = self.st.snmp("snmpset", self.oid(confirm, 0), "i", "1")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.twin.wait_for(lambda: ini_value(self.conf(), section, key) == value, 60,
                                   "%s in /etc/zeb.conf" % name)
                answers, _ = parse_answers(self.st.snmp("snmpget", self.oid(name, *inst)).stdout)
                self.assertEqual(answers[self.oid(name, *inst)], answer)
        # The applied groups were announced (bit 0 of their update fields).
        self.wait_traps("zebConfigChange", 1, "the ZEB configuration change notification")
        self.wait_traps("kiroCommonConfigChange", 1, "the common configuration change notification")

    def test_3_refused_sets_change_nothing(self):
        cases = [  # object, instance, type, value, error, field
            ("kiroCommonSnmpLocation", (0,), "s", "x" * 40, "wrongLength", "OFS_SNMP_LOCATION"),
            ("kiroCommonSnmpLocation", (0,), "s", "rack 1\nrwcommunity evil", "wrongValue", "OFS_SNMP_LOCATION"),
            ("kiroCommonSnmpLocation", (0,), "s", "tab\there", "wrongValue", "OFS_SNMP_LOCATION"),
            ("kiroCommonSnmpLocation", (0,), "i", "5", "wrongType", "OFS_SNMP_LOCATION"),
            ("zebNtpRequestKey", (0,), "i", "65536", "wrongValue", "OFS_NTP_KEY_REQUEST"),
            ("zebNtpRequestKey", (0,), "i", "-1", "wrongValue", "OFS_NTP_KEY_REQUEST"),
            ("zebNtpRequestKey", (0,), "s", "12", "wrongType", "OFS_NTP_KEY_REQUEST"),
            ("zebNtpServerAddress", (3,), "s", "n" * 64, "wrongLength", "OFS_NTP_SERVER3"),
            ("zebNtpServerPrefer", (1,), "i", "2", "wrongValue", "OFS_NTP_SERVER1"),
            ("zebNtpConfirm", (0,), "i", "300", "wrongValue", "OFS_NTP_CHANGED"),
        ]
        conf = self.conf()
        for name, inst, typ, value, error, field in cases:
            with self.subTest(name=name, value=value[:20]):
                ofs = self.st.offsets[field]
                before = self.st.dump()[ofs:ofs + 84]
                r = self.st.snmp("snmpset", self.oid(name, *inst), typ, value)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(error, r.stdout + r.stderr)
                self.assertEqual(self.st.dump()[ofs:ofs + 84], before)
        # One refused varbind refuses the whole request: the good one is not written either.
        ofs = self.st.offsets["OFS_SNMP_LOCATION"]
        before = self.st.dump()[ofs:ofs + 40]
        r = self.st.snmp("snmpset", self.oid("kiroCommonSnmpLocation", 0), "s", "fine text",
                         self.oid("zebNtpServerMinPoll", 2), "i", "256")
        self.assertIn("wrongValue", r.stdout + r.stderr)
        self.assertEqual(self.st.dump()[ofs:ofs + 40], before)
        self.assertEqual(self.conf(), conf)

    # ---- notifications -----------------------------------------------------

    def test_4_startup_per_instance(self):
        self.wait_traps("kiroCommonStartup", 1, "the common start-up notification")
        self.wait_traps("zebStartup", 1, "the ZEB start-up notification")

    def test_5_alarm_with_its_varbinds(self):
        st = self.st
        st.poke("OFS_TRAP_ERRORNBR", struct.pack("<I", 11))
        st.poke("OFS_TRAP_ERRORSTATE", struct.pack("<I", 1))
        st.poke("OFS_TRAP_ERRORTIME", struct.pack("<I", 1765432100))
        st.poke("OFS_TRAP_MESSAGE", b"NTP server unreachable\0")
        st.poke("OFS_TRAP_STATE", struct.pack("<I", 0x03))
        line = self.wait_traps("kiroCommonAlarmNotification", 1, "the alarm notification")[0]
        for name, text in (("kiroCommonAlarmEventNumber", "INTEGER: 11"),
                           ("kiroCommonAlarmEventState", "INTEGER: 1"),
                           ("kiroCommonAlarmEventTime", "Gauge32: 1765432100"),
                           ("kiroCommonAlarmEventText", 'STRING: "NTP server unreachable"')):
            self.assertIn("%s = %s" % (self.oid(name), text), line)
        # The hand-over flag (bit 0) is released, the other bits stay.
        self.twin.wait_for(lambda: st.word("OFS_TRAP_STATE") == 0x02, 30, "the hand-over flag cleared")
        # The master forwards the same notification to its v1 destination.
        self.wait_traps("kiroCommonAlarmNotification", 1, "the alarm as a v1 trap", version="V1")
        st.poke("OFS_TRAP_STATE", struct.pack("<I", 0))
        self.assertEqual(len(self.traps("kiroCommonAlarmNotification")), 1)

    def test_6_alive_at_its_interval(self):
        lines = self.wait_traps("kiroCommonAlive", 2, "two alive notifications", timeout=90)
        self.assertIn(self.oid("kiroCommonProductName"), lines[0])

    def test_7_subagents_come_back_to_a_new_master(self):
        pid = self.twin.read(snmptwin.SNMPD_PID).strip()
        self.twin.exec(["kill", "-TERM", pid], check=True)
        self.twin.wait_for(lambda: self.twin.exec(["kill", "-0", pid]).returncode != 0, 60, "snmpd to end")
        self.st.start_master()
        # The instances reconnect by their AgentX ping and register again.
        for root in ("kiroCommonMIB", "zebMIB"):
            self.twin.wait_for(lambda: self.oid(root) + "." in self.st.snmp("snmpgetnext", self.oid(root)).stdout,
                               90, "the objects under %s after the master's restart" % root)

    def test_9_shutdown_per_instance(self):
        for module, notification in (("ZEB", "zebShutdown"), ("KIRO-COMMON", "kiroCommonShutdown")):
            self.st.stop_subagent(module)
            self.wait_traps(notification, 1, "the shutdown notification of " + module)
            self.assertFalse(self.twin.exists(snmptwin.pid_file(module)), "pid file removed")


if __name__ == "__main__":
    unittest.main()
