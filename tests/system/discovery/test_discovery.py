"""A factory-fresh twin is found from the LAN with zebsetup, gets its IPv4
address by a set-network command and comes up with it.

Needs: the twin harness (tests/system/lib/zebtwin.py) with the twin's
network (eth0 as a veth into the LAN), a zebapp whose configuration thread
runs the discovery responder, and the network set-up that writes
/etc/network/interfaces and restarts networking.
"""

import os
import re
import shutil
import sys
import time
import unittest

SRC = os.environ.get("ZEB_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.environ.get("ZEB_BUILD_DIR") or os.path.join(SRC, "build")
ZEBSETUP = os.path.join(BUILD, "tools", "zebsetup", "zebsetup")
ZEBAPP = os.path.join(BUILD, "zebapp", "zebapp")
NEW_ADDR = "192.168.46.77"
LINE = re.compile(r"^([0-9A-F:]{17})\s+(\S+)\s+((?:[0-9a-f]{2} ?){8})$")


def missing_prerequisite():
    """What this test waits for, or None when everything is there."""
    if not os.path.exists(os.path.join(SRC, "tests", "system", "lib", "zebtwin.py")):
        return "the twin harness tests/system/lib/zebtwin.py"
    if not os.access(ZEBSETUP, os.X_OK):
        return "the zebsetup tool (build target zebsetup)"
    if not os.access(ZEBAPP, os.X_OK):
        return "the zebapp daemon (build target zebapp)"
    with open(ZEBAPP, "rb") as f:
        if b"ReadKIROSearchv6v4 initial net config done" not in f.read():
            return "a zebapp that links the discovery responder (zebdiscovery) into P_Configure"
    return None


def boot_files():
    """The factory configuration, and what a daemon needs to start that a
    build may not install yet: a language file and the season tables."""
    with open(os.path.join(SRC, "rootfs", "etc", "zeb.conf.init")) as f:
        files = {"/etc/zeb.conf": f.read()}
    if not os.path.exists(os.path.join(SRC, "rootfs", "zebapp", "bin", "Language0.res")):
        files["/zebapp/bin/Language0.res"] = "[VERSION]\nVersion=Twin test texts 1\n[ALARMTEXT]\nBit0=Start-up\n"
    for name in ("krsn.tbl", "usersn.tbl"):
        built = os.path.join(BUILD, "rootfs", "etc", name)
        if os.path.exists(built):
            with open(built, "rb") as f:
                files["/etc/" + name] = f.read()
    return files


class DiscoveryTest(unittest.TestCase):
    def setUp(self):
        sys.path.insert(0, os.path.join(SRC, "tests", "system", "lib"))
        from zebtwin import Twin
        self.twin = Twin(emulator=True, zebapp=True, files=boot_files())
        self.addCleanup(self.twin.stop)
        self.twin.start(timeout=90)
        # The tool runs in the LAN sandbox, whose root tree is the twin's
        # "lan" folder; it gets its own copy of the program.
        lan_tmp = os.path.join(self.twin.dir, "lan", "tmp")
        self.assertTrue(os.path.isdir(lan_tmp), "the twin has no LAN root at " + lan_tmp)
        shutil.copy2(ZEBSETUP, os.path.join(lan_tmp, "zebsetup"))

    def setup_tool(self, *args):
        return self.twin.lan_exec(["/tmp/zebsetup"] + list(args) + ["--iface", "lan0"], timeout=30)

    def search(self):
        r = self.setup_tool("search", "--timeout", "1500")
        found = {}
        for line in r.stdout.splitlines():
            m = LINE.match(line.strip())
            if m:
                found[m.group(1)] = (m.group(2), m.group(3).strip())
        return found

    def test_find_and_set_ipv4_address(self):
        twin = self.twin
        link = twin.exec(["ip", "-o", "link", "show", "dev", "eth0"], check=True).stdout
        m = re.search(r"link/ether ([0-9a-f:]{17})", link)
        self.assertIsNotNone(m, "no MAC address on eth0: " + link)
        mac = m.group(1).upper()

        found = {}
        def answered():
            found.update(self.search())
            return mac in found
        twin.wait_for(answered, 60, "a search reply from the factory-fresh device")
        addr, hwcode = found[mac]
        self.assertEqual(addr, "192.168.46.46")
        self.assertRegex(hwcode, r"^([0-9a-f]{2} ){7}[0-9a-f]{2}$")

        # Another device's MAC: this one stays as it is.
        r = self.setup_tool("set", "02:00:00:00:00:01", "--ip", "192.168.46.99", "--mask", "255.255.0.0")
        self.assertEqual(r.returncode, 0, r.stderr)

        r = self.setup_tool("set", mac, "--ip", NEW_ADDR, "--mask", "255.255.0.0", "--gw", "192.168.46.1")
        self.assertEqual(r.returncode, 0, r.stderr)

        twin.wait_for(lambda: re.search(r"ipaddress_v4\s*=\s*" + re.escape(NEW_ADDR), twin.read("/etc/zeb.conf")),
                      20, "the new address in /etc/zeb.conf")
        # The responder takes datagrams in order: once the set-network for
        # this device is stored, the one for the other MAC has been handled,
        # and it left no trace.
        self.assertNotIn("192.168.46.99", twin.read("/etc/zeb.conf"))
        twin.wait_for(lambda: re.search(r"address\s+" + re.escape(NEW_ADDR),
                                        twin.read("/etc/network/interfaces") if twin.exists("/etc/network/interfaces") else ""),
                      30, "the new address in /etc/network/interfaces")
        def only_new_address():
            live = twin.exec(["ip", "-4", "addr", "show", "dev", "eth0"]).stdout
            return NEW_ADDR + "/" in live and "192.168.46.46/" not in live
        twin.wait_for(only_new_address, 60, "the new address live on eth0 and the factory address gone")
        self.assertIn("ReadKIROSearchv6v4 initial net config done IPv4", twin.read("/var/log/zeb.log"))

        # The open session keeps the responder alive: the search sees the new
        # address, and that ends the session.
        twin.wait_for(lambda: self.search().get(mac, ("",))[0] == NEW_ADDR, 30,
                      "a search reply with the new address")
        # Out of the factory set-up and without a session the device no
        # longer answers.
        twin.wait_for(lambda: mac not in self.search(), 20, "the responder to close after the session")


if __name__ == "__main__":
    reason = missing_prerequisite()
    if reason:
        # Everything it needs is built and installed by the set-up: a
        # missing part is a failure.
        print("FAILED: missing " + reason)
        sys.exit(1)
    unittest.main(verbosity=2)
