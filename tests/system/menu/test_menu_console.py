"""The console menu in a twin, driven through tmux: the console path
(./appliance menu) and the logins of the device's zeb account over telnet and
SSH. An NTP server saved in the menu is checked in /etc/zeb.conf, through
SNMP from the LAN and in the running ntpd. One twin for the whole suite; the
captured main screens are printed into the test log."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

SRC = os.environ.get("ZEB_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.environ.get("ZEB_BUILD_DIR") or os.path.join(SRC, "build")
sys.path.insert(0, os.path.join(SRC, "tests", "system", "lib"))
sys.path.insert(0, os.path.join(SRC, "tests", "system", "alarms"))
sys.path.insert(0, os.path.join(SRC, "tests", "system", "snmp_sub"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from menutmux import MenuPane, have_tmux, read_language  # noqa: E402
from alarmtwin import with_settings  # noqa: E402
import mibtext  # noqa: E402

LANG = [read_language(os.path.join(SRC, "rootfs", "zebapp", "bin", "Language%d.res" % n)) for n in (0, 1)]
TITLE = "Network Timeserver - ZEB  Kemra-Vold AG"
SSH_PASSWORD = "zebssh12"
TWIN_IP = "192.168.46.46"
# The NTP server typed into the menu: the LAN's own address, so that the
# restarted ntpd lists it among its peers.
NTP_SERVER = "192.168.46.1"
COMMUNITY = "menu-r0"
SERVER_ADDRESS_1 = mibtext.dotted(
    mibtext.load(os.path.join(SRC, "rootfs", "etc", "snmp", "mibs"))["zebNtpServerAddress"].oid + (1,))

# A walk over every screen: (keys, section whose Text0 then stands on row 5).
# "" is an empty line, ESC an escape line. Edit screens are left with 99
# (discard), after which the daemon reloads the group.
TOUR = [
    ("1", "STATUS1_MENU"), ("", "STATUS2_MENU"), ("", "STATUS1_MENU"),
    ("1", "ALARMDETAIL_MENU"), ("99", "STATUS1_MENU"), ("2", "ALARMHISTORY_MENU"), ("99", "STATUS1_MENU"),
    ("3", "TIMEINFO_MENU"), ("99", "STATUS1_MENU"), ("4", "SOURCEINFO_MENU"), ("99", "STATUS1_MENU"),
    ("5", "NW_INFO_MENU"), ("", "NW_INFO_V6_MENU"), ("99", "STATUS1_MENU"),
    ("6", "ZEBSTATE_MENU"), ("99", "STATUS1_MENU"), ("7", "PRODUCT_MENU"), ("99", "STATUS1_MENU"),
    ("8", "VERSION_MENU"), ("", "VERSION_MENU"), ("99", "STATUS1_MENU"),
    ("11", "NTPQ -np"), ("99", "STATUS1_MENU"), ("12", "NTPQ -c rl"), ("99", "STATUS1_MENU"),
    ("99", "MAIN_MENU"),
    ("2", "CONFIG_MENU"), ("1", "LINE_MENU"), ("1", "DCF_OUT_MENU"), ("2", "SEASON_MENU"), ("ESC", "DCF_OUT_MENU"),
    ("99", "LINE_MENU"), ("2", "TZSRV_MENU"), ("8", "TZTBL_MENU"), ("99", "TZSRV_MENU"), ("99", "LINE_MENU"),
    ("99", "CONFIG_MENU"),
    ("2", "TIME_MENU"), ("1", "TIME_CONF_MENU"), ("99", "TIME_MENU"), ("2", "LOCAL_SOURCE_MENU"), ("99", "TIME_MENU"),
    ("3", "NTPSERVER_MENU"), ("1", "SERVER_ENTRY_MENU"), ("99", "NTPSERVER_MENU"),
    ("5", "BROADCAST_ENTRY_MENU"), ("99", "NTPSERVER_MENU"), ("7", "NTP_AUTH_MENU"), ("99", "NTPSERVER_MENU"),
    ("99", "TIME_MENU"), ("4", "TIME_SET_MENU"), ("99", "TIME_MENU"), ("99", "CONFIG_MENU"),
    ("3", "ALARM_MENU"), ("1", "ALARM2_MENU"), ("1", "ALARM_MASK_MENU"), ("99", "ALARM2_MENU"),
    ("99", "ALARM_MENU"), ("2", "MAIL_MENU"), ("", "MAIL2_MENU"), ("", "MAIL_MENU"), ("99", "ALARM_MENU"),
    ("3", "TRAP_MENU"), ("4", "TRAP_SINK_MENU"), ("99", "TRAP_MENU"), ("99", "ALARM_MENU"), ("99", "CONFIG_MENU"),
    ("4", "GEN_MENU"), ("99", "CONFIG_MENU"),
    ("5", "NW_GEN_MENU"), ("1", "NW_IPV4_MENU"), ("99", "NW_GEN_MENU"), ("2", "NW_IPV6_MENU"), ("99", "NW_GEN_MENU"),
    ("99", "CONFIG_MENU"), ("6", "SERVICES_MENU"), ("99", "CONFIG_MENU"),
    ("7", "SNMP_MENU"), ("5", "SNMPV1_2_MENU"), ("99", "SNMP_MENU"), ("6", "SNMPV3_MENU"),
    ("1", "SNMP_USER_MENU"), ("99", "SNMPV3_MENU"), ("3", "SNMP_VIEW_MENU"), ("99", "SNMPV3_MENU"),
    ("99", "SNMP_MENU"), ("99", "CONFIG_MENU"), ("99", "MAIN_MENU"),
    ("3", "MAINT_MENU"), ("99", "MAIN_MENU"),
]

# Screens whose captured text goes into the test log.
EVIDENCE = {"STATUS1_MENU", "STATUS2_MENU", "TIMEINFO_MENU", "NW_INFO_MENU", "VERSION_MENU", "CONFIG_MENU",
            "NTPSERVER_MENU", "DCF_OUT_MENU", "SNMP_MENU", "MAINT_MENU"}

# The group whose discard the daemon answers after a 99 of an edit screen.
DISCARD_GROUP = {
    "DCF_OUT_MENU": "DCF", "TZSRV_MENU": "TZSERVER", "TIME_CONF_MENU": "TIME", "LOCAL_SOURCE_MENU": "TIME",
    "SERVER_ENTRY_MENU": "NTP", "BROADCAST_ENTRY_MENU": "NTP", "NTP_AUTH_MENU": "NTP", "TIME_SET_MENU": "TIME",
    "ALARM2_MENU": "AL", "MAIL_MENU": "MAIL", "MAIL2_MENU": "MAIL", "TRAP_MENU": "SNMP", "TRAP_SINK_MENU": "SNMP",
    "GEN_MENU": "GEN", "NW_GEN_MENU": "NW", "NW_IPV4_MENU": "NW", "NW_IPV6_MENU": "NW", "SERVICES_MENU": "SERVICE",
    "SNMP_MENU": "SNMP", "SNMPV1_2_MENU": "SNMP", "SNMP_USER_MENU": "SNMP", "SNMP_VIEW_MENU": "SNMP",
}


def ini_value(text, section, key):
    current = None
    for line in text.splitlines():
        m = re.match(r"^\[(.*)\]$", line.strip())
        if m:
            current = m.group(1).lower()
        elif current == section.lower() and "=" in line:
            k, v = line.split("=", 1)
            if k.strip().lower() == key.lower():
                return v.strip()
    return None


def missing_prerequisite():
    if not have_tmux():
        return "tmux"
    if shutil.which("snmpget") is None or not os.path.exists("/usr/sbin/snmpd"):
        return "snmpget / snmpd"
    for what, path in (("zebapp", os.path.join(BUILD, "zebapp", "zebapp")),
                       ("zebmenu", os.path.join(BUILD, "zebmenu", "zebmenu")),
                       ("kiro-snmpd", os.path.join(BUILD, "kiro-snmpd", "kiro-snmpd")),
                       ("shmpoke", os.path.join(BUILD, "tests", "system", "e2e", "shmpoke"))):
        if not os.path.exists(path):
            return what
    return None


class MenuConsoleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from zebtwin import Twin
        with open(os.path.join(SRC, "rootfs", "etc", "zeb.conf.init")) as f:
            init = f.read()
        # the device password the daemon gives the zeb account at start
        cls.device_password = ini_value(init, "GENERAL", "Password")
        # SNMP on, with a read community for the LAN (the first start takes
        # the factory file as its configuration)
        conf = with_settings(init, {("SNMP", "SnmpMode"): "1", ("SNMP", "SnmpROComm"): COMMUNITY})
        files = {"/etc/zeb.conf": conf, "/etc/zeb.conf.init": conf}
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        cls.ssh_port = probe.getsockname()[1]
        probe.close()
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        cls.telnet_port = probe.getsockname()[1]
        probe.close()
        cls.twin = Twin(emulator=True, zebapp=True, files=files,
                        forwards=["tcp:%d:22" % cls.ssh_port, "tcp:%d:23" % cls.telnet_port])
        cls.twin.start(timeout=120)
        # an NTP server in the LAN: once the menu names it, the daemon takes
        # the time from it and starts ntpd
        r = subprocess.run([os.path.join(SRC, "sim", "peers", "lan-ntp"), "--dir", cls.twin.dir, "start"],
                           capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            cls.twin.stop()
            raise AssertionError("lan-ntp start: %s%s" % (r.stdout, r.stderr))
        cls.twin.wait_for(lambda: cls.byte("OFS_ZEB_STATE") & 1, 90, "the configuration thread to be ready")
        cls.panes = []
        cls.shown = set()
        cls.tmp = tempfile.mkdtemp(prefix="zebmenu-test-")

    @classmethod
    def tearDownClass(cls):
        for pane in cls.panes:
            pane.close()
        cls.twin.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def poke(cls, *args):
        r = cls.twin.exec(["/twin/bin/shmpoke"] + [str(a) for a in args], timeout=90)
        lines = r.stdout.splitlines()
        return r.returncode, lines[-1] if lines else ""

    @classmethod
    def byte(cls, name):
        rc, answer = cls.poke("byte", name)
        return int(answer) if rc == 0 else 0

    def snmp_server_address(self):
        """zebNtpServerAddress.1 as a manager in the LAN reads it (None without answer)."""
        r = self.twin.lan_exec(["snmpget", "-m", "", "-v2c", "-c", COMMUNITY, "-On", "-t", "2", "-r", "1",
                                TWIN_IP, SERVER_ADDRESS_1], timeout=60)
        m = re.search(r'= (?:STRING: )?"(.*)"', r.stdout)
        return m.group(1) if r.returncode == 0 and m else None

    def ntpd_peers(self):
        """The remote column of the running ntpd's peer list."""
        r = self.twin.exec(["/zebapp/bin/ntpq", "-np", "127.0.0.1"], timeout=30)
        return [line[1:].split()[0] for line in r.stdout.splitlines()[2:] if len(line) > 1 and line[1:].split()]

    def open_menu(self, name):
        pane = MenuPane(self.twin, name)
        self.panes.append(pane)
        return pane

    def show(self, pane, what):
        print("\n--- %s ---\n%s" % (what, pane.screen()), flush=True)

    def expect_screen(self, pane, lang, section, keys):
        if section.startswith("NTPQ"):
            cmd = "/zebapp/bin/ntpq " + section.split(" ", 1)[1]
            pane.wait(lambda p: any(r.startswith(cmd + ":") for r in p.rows()), 30, cmd)
            # the real ntpq ran: its output (the peer table, the system
            # variables, or its complaint while ntpd is restarting) follows
            pane.wait(lambda p: any(r.strip() for r in p.rows()[5:16]), 30, "the output of " + cmd)
            if lang == 0:
                self.show(pane, cmd)
            return
        text0 = LANG[lang][section]["Text0"]
        pane.wait_row(5, text0)
        screen = pane.screen()
        self.assertNotIn("No menu entry available", screen, "%s (language %d)" % (section, lang))
        self.assertNotIn("No text in menufile", screen, "%s (language %d)" % (section, lang))
        shown = (lang, section)
        if section in EVIDENCE and shown not in self.shown:
            self.shown.add(shown)
            self.show(pane, "%s (language %d)" % (section, lang))

    def tour(self, pane, lang):
        current = "MAIN_MENU"
        for keys, section in TOUR:
            if keys == "ESC":
                pane.escape()
            else:
                pane.send(keys)
            self.expect_screen(pane, lang, section, keys)
            if keys == "99" and current in DISCARD_GROUP:
                group = DISCARD_GROUP[current]
                # the discard is done and the menu has taken its notice
                self.twin.wait_for(lambda: self.byte("OFS_%s_CHANGED" % group) == 0
                                   and not self.byte("OFS_%s_UPDATE" % group) & 2, 30, "discard of " + group)
                self.expect_screen(pane, lang, section, keys)
            current = section

    def test_menu(self):
        twin = self.twin
        menu = self.open_menu("first")
        menu.wait_row(2, TITLE, timeout=60)
        rows = menu.rows()
        self.assertEqual(rows[1].rstrip(), "   " + TITLE)
        self.assertEqual(rows[2].rstrip(), "   " + "=" * 39)
        menu.wait_row(5, LANG[0]["MAIN_MENU"]["Text0"])
        self.show(menu, "main menu (English)")

        with self.subTest("every screen, English"):
            self.tour(menu, 0)

        with self.subTest("unknown command on the answer row"):
            menu.send("5x")
            menu.wait_row(18, 'Unknown command "5x"')

        with self.subTest("a second menu is refused, the first goes on"):
            record = os.path.join(self.tmp, "second.out")
            second = MenuPane(self.twin, "second", record=record)
            self.panes.append(second)
            second.wait(lambda p: p.dead(), 60, "the second menu to end")
            with open(record, "rb") as f:
                written = f.read().decode("ascii", "replace")
            # the other-menu text on the answer row, then the end
            self.assertIn("\x1b[18;4H\x1b[2K" + LANG[0]["GENERAL"]["OtherMenuAct"], written)
            self.assertIn("zebmenu will be halted", written)
            self.show(second, "second menu (its last screen)")
            menu.send("2")
            menu.wait_row(5, LANG[0]["CONFIG_MENU"]["Text0"])
            menu.send("99")
            menu.wait_row(5, LANG[0]["MAIN_MENU"]["Text0"])

        with self.subTest("edit an NTP server and save"):
            for keys, section in (("2", "CONFIG_MENU"), ("2", "TIME_MENU"), ("3", "NTPSERVER_MENU"),
                                  ("1", "SERVER_ENTRY_MENU")):
                menu.send(keys)
                menu.wait_row(5, LANG[0][section]["Text0"])
            menu.send("2")
            menu.wait_row(20, LANG[0]["SERVER_ENTRY_MENU"]["Param2"] + ">")
            menu.send("17")
            menu.wait_row(18, 'Unknown command "17"')
            menu.escape()
            menu.wait_row(20, LANG[0]["GENERAL"]["Prompt"] + ">")
            menu.send("1")
            menu.wait_row(20, LANG[0]["SERVER_ENTRY_MENU"]["Param1"] + ">")
            menu.send("-oops")
            menu.wait_row(18, 'Wrong value "-oops"')
            menu.send(NTP_SERVER)
            menu.wait(lambda p: p.row(6)[48:].startswith(NTP_SERVER), 20, "the new server on row 6")
            self.show(menu, "server entry")
            menu.send("98")
            menu.wait_row(5, LANG[0]["NTPSERVER_MENU"]["Text0"])
            twin.wait_for(lambda: ini_value(twin.read("/etc/zeb.conf"), "timesource1", "server")
                          == NTP_SERVER, 30, "the server in /etc/zeb.conf")

        with self.subTest("the saved server through SNMP and in the running ntpd"):
            twin.wait_for(lambda: self.snmp_server_address() == NTP_SERVER, 120,
                          "zebNtpServerAddress.1 from the LAN to be " + NTP_SERVER)
            twin.wait_for(lambda: re.search(r"(?m)^server %s\b" % re.escape(NTP_SERVER), twin.read("/etc/ntp.conf")),
                          120, "the server in /etc/ntp.conf")
            twin.wait_for(lambda: NTP_SERVER in self.ntpd_peers(), 120, "the running ntpd to list " + NTP_SERVER)

        with self.subTest("an outside change redraws the screen"):
            self.assertEqual(self.poke("text", "OFS_NTP_SERVER2", "ntp8.example.org")[0], 0)
            self.assertEqual(self.poke("apply", "OFS_NTP_CHANGED", 1)[0], 0)
            menu.wait(lambda p: p.row(7)[48:].startswith("ntp8.example.org"), 20, "server 2 drawn again")
            self.show(menu, "NTP servers after an outside change")
            menu.send("99")
            menu.wait_row(5, LANG[0]["TIME_MENU"]["Text0"])
            menu.send("99")
            menu.wait_row(5, LANG[0]["CONFIG_MENU"]["Text0"])

        with self.subTest("German: switch the language and visit every screen"):
            menu.send("4")
            menu.wait_row(5, LANG[0]["GEN_MENU"]["Text0"])
            menu.send("1")
            menu.send("1")
            menu.send("98")
            menu.wait_row(5, LANG[1]["CONFIG_MENU"]["Text0"])
            twin.wait_for(lambda: self.byte("OFS_GEN_CHANGED") == 0, 30, "the language saved")
            menu.send("99")
            menu.wait_row(5, LANG[1]["MAIN_MENU"]["Text0"])
            self.show(menu, "main menu (German)")
            self.tour(menu, 1)

        with self.subTest("leaving the menu ends it and nothing else"):
            def daemons():
                out = twin.exec(["ps", "-eo", "pid=,comm="]).stdout
                return {line.split(None, 1)[1] + ":" + line.split(None, 1)[0] for line in out.splitlines()
                        if line.split(None, 1)[1] in ("zebapp", "ntpd", "telnetd", "busybox-static",
                                                        "dropbear", "lighttpd")}
            before = daemons()
            menu.send("99")
            menu.wait(lambda p: p.dead(), 30, "the menu to end")
            self.show(menu, "after 99 (its last screen)")
            self.assertTrue(twin.running())
            self.assertEqual(daemons(), before)
            self.assertTrue(any(d.startswith("zebapp:") for d in before))

        with self.subTest("the zeb account of the device image"):
            account = [line.split(":") for line in twin.read("/etc/passwd").splitlines()
                       if line.startswith("zeb:")]
            self.assertEqual(len(account), 1, account)
            name, pw_hash, uid, gid, _, home, shell = account[0]
            self.assertEqual((home, shell), ("/tmp/zebhome", "/zebapp/bin/zebmenu"))
            # a hash made by the daemon from the device password, never the text
            self.assertRegex(pw_hash, r"^\$6\$")
            self.assertNotIn(self.device_password, twin.read("/etc/passwd"))
            self.assertNotRegex(twin.read("/etc/shadow"), r"(?m)^zeb:")
            groups = {line.split(":")[0]: line.split(":")[2] for line in twin.read("/etc/group").splitlines()}
            self.assertEqual(groups.get("zeb"), gid)
            self.assertIn("/zebapp/bin/zebmenu", twin.read("/etc/shells").splitlines())

        with self.subTest("telnet login of the zeb account runs the menu as zeb, its log lines reach the log"):
            before = daemons()
            self.assertTrue(any(d.startswith("busybox-static:") for d in before), before)
            remote = MenuPane(twin, "telnet", command=["busybox", "telnet", "127.0.0.1", str(self.telnet_port)])
            self.panes.append(remote)
            remote.wait(lambda p: "login:" in p.screen(), 60, "the login prompt")
            remote.send("zeb")
            remote.wait(lambda p: "Password:" in p.screen(), 30, "the password prompt")
            remote.send(self.device_password)
            remote.wait_row(2, TITLE, timeout=60)
            remote.wait_row(5, LANG[1]["MAIN_MENU"]["Text0"])
            self.show(remote, "menu over telnet")
            menus = [line.split() for line in twin.exec(["ps", "-eo", "pid=,user=,comm="]).stdout.splitlines()
                     if line.split()[2:] == ["zebmenu"]]
            self.assertEqual([m[1] for m in menus], ["zeb"], menus)
            stop_line = "PAVMenuSigHandler: Stop signal detected"
            seen = twin.read("/var/log/zeb.log").count(stop_line)
            twin.exec(["kill", "-TSTP", menus[0][0]], check=True)
            twin.wait_for(lambda: twin.read("/var/log/zeb.log").count(stop_line) > seen, 30,
                          "the menu's line in the log")
            self.assertEqual(twin.exec(["stat", "-c", "%a %G", "/var/log/zeb.log"]).stdout.split(), ["664", "zeb"])
            remote.send("99")
            remote.wait(lambda p: p.dead(), 30, "the telnet session to end")
            twin.wait_for(lambda: daemons() == before, 30, "only the session to end")

        with self.subTest("SSH login of the zeb account runs the menu; leaving it ends the session only"):
            # a new device password: the daemon hashes it into the account
            old_hash = [line for line in twin.read("/etc/passwd").splitlines() if line.startswith("zeb:")]
            self.assertEqual(self.poke("text", "OFS_GEN_PASSWORD", SSH_PASSWORD)[0], 0)
            self.assertEqual(self.poke("apply", "OFS_GEN_CHANGED", 1)[0], 0)
            twin.wait_for(lambda: [line for line in twin.read("/etc/passwd").splitlines()
                                   if line.startswith("zeb:")] != old_hash, 30, "the new zeb password")
            askpass = os.path.join(self.tmp, "askpass.sh")
            with open(askpass, "w") as f:
                f.write("#!/bin/sh\necho '%s'\n" % SSH_PASSWORD)
            os.chmod(askpass, 0o700)
            ssh = ["env", "SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force", "DISPLAY=:0",
                   "ssh", "-tt", "-p", str(self.ssh_port), "-o", "StrictHostKeyChecking=no",
                   "-o", "UserKnownHostsFile=/dev/null", "-o", "PubkeyAuthentication=no",
                   "-o", "PreferredAuthentications=password", "-o", "NumberOfPasswordPrompts=1",
                   "zeb@127.0.0.1"]
            before = daemons()
            remote = MenuPane(twin, "ssh", command=ssh)
            self.panes.append(remote)
            remote.wait_row(2, TITLE, timeout=60)
            remote.wait_row(5, LANG[1]["MAIN_MENU"]["Text0"])
            self.show(remote, "menu over SSH")
            remote.send("99")
            remote.wait(lambda p: p.dead(), 30, "the SSH session to end")
            # the connection's own server process goes with the session
            twin.wait_for(lambda: daemons() == before, 30, "only the session to end")
            self.assertTrue(any(d.startswith("dropbear:") for d in before))

        menu = self.open_menu("third")
        menu.wait_row(5, LANG[1]["MAIN_MENU"]["Text0"], timeout=60)

        with self.subTest("maintenance restart: ESC cancels, Enter restarts"):
            menu.send("3")
            menu.wait_row(5, LANG[1]["MAINT_MENU"]["Text0"])
            menu.send("5")
            menu.wait_row(20, LANG[1]["MAINT_MENU"]["Param5"] + ">")
            menu.escape()
            menu.wait_row(20, LANG[1]["GENERAL"]["Prompt"] + ">")
            self.assertEqual(self.byte("OFS_SYSTEM_RESTART"), 0)
            self.assertTrue(twin.running())
            menu.send("5")
            menu.wait_row(20, LANG[1]["MAINT_MENU"]["Param5"] + ">")
            menu.send("")
            reason = twin.wait_reset(120)
            print("reset reason:", reason)
            self.assertIn("reboot", reason)
            # before its reboot the daemon stopped the menu it found by the
            # menu's lock, and the menu ended on that signal
            log = twin.read("/var/log/zeb.log")
            self.assertRegex(log, r"StopMenus: zebmenu Pid: \d+")
            self.assertIn("ZEBMenuSigHandler: Term-Signal detected", log)


if __name__ == "__main__":
    from zebtwin import main_unless_missing
    main_unless_missing(missing_prerequisite())
