"""The SNMP subagent in a twin, as the daemon runs it: the settings switch
the SNMP service on, so the daemon starts snmpd through its init script and
both kiro-snmpd instances through their starter. Managers (snmpwalk,
snmpget, snmpset, as a v3 user that may read and write everything: the
communities' views leave the secret subtrees out) and the trap receiver
(snmptrapd) run in the LAN.

- a walk of each module shows the shared-buffer values, tables column by
  column; every object named by a REFERENCE answers;
- SETs of configuration values plus their confirm objects reach
  /etc/zeb.conf, run the change protocol, reconfigure the master where the
  value is part of its configuration (location) and read back; refused SETs
  (too long, out of range, wrong type, line breaks) answer their error and
  change nothing;
- notifications: start-up per instance, alarm events of the daemon with
  their varbinds (also as v1 traps), the events raised while the master was
  away after it is back, configuration change after a group apply, alive at
  its interval, shutdown per instance;
- supervision: a killed master or subagent instance is logged, raises
  alarm 25 and comes back; no thread is taken for dead.
"""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mibtext  # noqa: E402
import snmptwin  # noqa: E402
from snmptwin import MODULES, alarm_traps, expected_objects, field_value, ini_value, parse_answers  # noqa: E402

ALIVE_SECONDS = 3
VERSION_TEXT = b"Kiro Common MIB V1.00.000"
RESERVED_OFFSETS = (1812063455, 1812063456, 1812063457)
SETTINGS = {("TRAP", "TrapAliveTO"): str(ALIVE_SECONDS)}
SYS_LOCATION = ".1.3.6.1.2.1.1.6.0"
SYS_CONTACT = ".1.3.6.1.2.1.1.4.0"
ALARM_SNMP = 25


@unittest.skipIf(snmptwin.missing_prerequisite(), "missing: %s" % snmptwin.missing_prerequisite())
class SnmpSubagentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.nodes = mibtext.load(snmptwin.MIB_DIR)
        cls.case = unittest.TestCase()
        cls.st = snmptwin.SnmpTwin(cls.case, SETTINGS)
        cls.twin = cls.st.twin
        cls.st.wait_service(cls.nodes)
        # With the receiver listening, traps are switched on: the instances
        # start anew and announce themselves to it.
        cls.st.start_trap_receiver(cls.case)
        cls.st.enable_traps()
        cls.st.wait_service(cls.nodes)

    @classmethod
    def tearDownClass(cls):
        cls.case.doCleanups()

    def traps_raw(self):
        return self.st.traps_raw()

    def log(self):
        return self.twin.read("/var/log/zeb.log")

    def alarm_events(self):
        return snmptwin.alarm_events(self.twin)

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

    def assert_no_request_lines(self):
        """Answered requests leave no line each in the master's log (a
        manager polling the appliance would fill /var/log)."""
        self.assertNotIn("Connection from", self.twin.read("/var/log/snmpd.log"))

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
        self.assert_no_request_lines()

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
        ntp, snmp = "P_Configure: New ntp config", "P_Configure: New SNMP config"
        cases = [  # object, instance, type, value, group confirm, section, key, expected answer, apply logged
            ("zebNtpRequestKey", (0,), "i", "4711", "zebNtpConfirm", "NTP_AUTH", "RequestKey", ("int", 4711), ntp),
            ("zebNtpServerAddress", (4,), "s", "ntp4.example.org", "zebNtpConfirm", "TIMESOURCE4", "Server",
             ("octets", b"ntp4.example.org"), ntp),
            ("kiroCommonSnmpLocation", (0,), "s", "rack 7, room 2", "kiroCommonSnmpConfirm", "SNMP", "Location",
             ("octets", b"rack 7, room 2"), snmp),
            ("kiroCommonSnmpContact", (0,), "s", "noc@example.org", "kiroCommonSnmpConfirm", "SNMP", "Contact",
             ("octets", b"noc@example.org"), snmp),
        ]
        changes = {n: len(self.traps(n)) for n in ("zebConfigChange", "kiroCommonConfigChange")}
        for name, inst, typ, value, confirm, section, key, answer, logged in cases:
            with self.subTest(name):
                applies = self.log().count(logged)
                r = self.st.snmp("snmpset", self.oid(name, *inst), typ, value)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                # Not in the configuration before the group is confirmed.
                self.assertNotEqual(ini_value(self.conf(), section, key), value)
                r = self.st.snmp("snmpset", self.oid(confirm, 0), "i", "1")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.twin.wait_for(lambda: ini_value(self.conf(), section, key) == value, 60,
                                   "%s in /etc/zeb.conf" % name)
                self.twin.wait_for(lambda: self.log().count(logged) > applies, 60, "the apply logged")
                # The SNMP group's apply restarts the instances: read back
                # once they answer again.
                self.twin.wait_for(lambda: parse_answers(self.st.snmp("snmpget", self.oid(name, *inst)).stdout)[0]
                                   .get(self.oid(name, *inst)) == answer, 90, "%s read back" % name)
        # The master took location and contact into its configuration (the
        # SNMP service's next pass writes it and restarts the master and the
        # instances) and serves them.
        self.twin.wait_for(lambda: "\nsyscontact  noc@example.org\n" in self.twin.read("/etc/snmp/snmpd.conf"),
                           60, "the contact in snmpd.conf")
        self.assertIn("\nsyslocation  rack 7, room 2\n", self.twin.read("/etc/snmp/snmpd.conf"))
        for oid, text in ((SYS_LOCATION, b"rack 7, room 2"), (SYS_CONTACT, b"noc@example.org")):
            self.twin.wait_for(lambda: parse_answers(self.st.snmp("snmpget", oid).stdout)[0].get(oid)
                               == ("octets", text), 60, "%s from the master" % oid)
        self.st.wait_service(self.nodes)
        self.assert_no_request_lines()  # also after the master re-read its configuration
        # The applied groups were announced (bit 0 of their update fields).
        for notification, count in changes.items():
            self.wait_traps(notification, count + 1, "the configuration change notification " + notification)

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
        # The instances answer (an earlier SNMP apply may still restart them).
        self.st.wait_service(self.nodes)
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

    def test_6_alive_at_its_interval(self):
        lines = self.wait_traps("kiroCommonAlive", 2, "two alive notifications", timeout=90)
        self.assertIn(self.oid("kiroCommonProductName"), lines[0])

    def assert_alarm_traps(self, since, what):
        return snmptwin.check_alarm_traps(self, self.twin, self.nodes, self.traps_raw, since, what)

    def wait_alarm_cleared(self, since):
        self.twin.wait_for(lambda: (ALARM_SNMP, 0) in [e[:2] for e in self.alarm_events()[since:]], 90,
                           "alarm 25 cleared")

    def test_7_master_killed_comes_back_with_the_events_of_its_absence(self):
        twin, st = self.twin, self.st
        since = len(self.alarm_events())
        failed = self.log().count("P_SNMP: SNMPD failed")
        old = st.pid_of(snmptwin.SNMPD_PATTERN)
        self.assertNotEqual(old, 0)
        twin.exec(["kill", "-9", str(old)], check=True)
        twin.wait_for(lambda: twin.exec(["kill", "-0", str(old)]).returncode != 0, 30, "snmpd gone")
        # An event handed over while the master is away (before the
        # supervision notices): the instance still running keeps it.
        self.assertEqual(st.word("OFS_TRAP_STATE") & 1, 0)
        st.poke("OFS_TRAP_ERRORNBR", struct.pack("<I", 11))
        st.poke("OFS_TRAP_ERRORSTATE", struct.pack("<I", 1))
        st.poke("OFS_TRAP_ERRORTIME", struct.pack("<I", 951782400))
        st.poke("OFS_TRAP_MESSAGE", b"handed over meanwhile\0")
        st.poke("OFS_TRAP_STATE", struct.pack("<I", 1))
        twin.wait_for(lambda: self.log().count("P_SNMP: SNMPD failed") > failed, 60, "the master's failure logged")
        st.wait_service(self.nodes)
        self.assertNotEqual(st.pid_of(snmptwin.SNMPD_PATTERN), old)
        self.wait_alarm_cleared(since)
        self.twin.wait_for(lambda: (11, 1, 951782400, "handed over meanwhile") in alarm_traps(self.traps_raw(),
                                                                                            self.nodes),
                           60, "the event handed over while the master was away")
        # Alarm 25 was raised while the master was away; its notification
        # arrives once the master and the instances are back, and so does
        # its clearing.
        events = self.assert_alarm_traps(since, "the alarm 25 events as notifications")
        self.assertIn((ALARM_SNMP, 1), [e[:2] for e in events])
        self.assertIn((ALARM_SNMP, 0), [e[:2] for e in events])
        # The master forwards the same notification to its v1 destination.
        self.wait_traps("kiroCommonAlarmNotification", 1, "the alarm as a v1 trap", version="V1")

    def test_8_instances_stopped_shut_down_and_come_back(self):
        twin, st = self.twin, self.st
        since = len(self.alarm_events())
        failed = self.log().count("P_SNMP: SNMP common agent failed")
        pids = {m: st.agent_pid(m) for m in MODULES}
        self.assertTrue(all(pids.values()), pids)
        shutdowns = {n: len(self.traps(n)) for n in ("zebShutdown", "kiroCommonShutdown")}
        for module in MODULES:
            twin.exec(["kill", "-TERM", str(pids[module])], check=True)
        for module, notification in (("ZEB", "zebShutdown"), ("KIRO-COMMON", "kiroCommonShutdown")):
            self.wait_traps(notification, shutdowns[notification] + 1, "the shutdown notification of " + module)
        twin.wait_for(lambda: self.log().count("P_SNMP: SNMP common agent failed") > failed, 60,
                      "the lost instance logged")
        st.wait_service(self.nodes)
        self.wait_alarm_cleared(since)
        for module in MODULES:
            self.assertNotEqual(st.agent_pid(module), pids[module])
            twin.wait_for(lambda: twin.exists(snmptwin.pid_file(module)) and
                          twin.read(snmptwin.pid_file(module)).strip() == str(st.agent_pid(module)), 60,
                          "the pid file of the new instance")
        events = self.assert_alarm_traps(since, "the alarm 25 events as notifications")
        self.assertIn((ALARM_SNMP, 1), [e[:2] for e in events])
        self.assertNotIn("dead", self.log())

if __name__ == "__main__":
    unittest.main()
