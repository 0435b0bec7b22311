"""A front end's change request, end to end, against the real daemon in a
twin with the emulated hardware: a client attached to the shared buffer
stores an NTP server and sets the group's change byte; the configuration
thread saves /etc/zeb.conf, logs the change and answers in the buffer. A
discard brings the group back from the file.

Needs the twin harness (tests/system/lib), a build with zebapp, the emulator
and the shmpoke tool (installed to /twin/bin).
"""

import os
import re
import sys
import unittest

SRC = os.environ.get("ZEB_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.environ.get("ZEB_BUILD_DIR") or os.path.join(SRC, "build")
NEW_SERVER = "ntp9.example.org"


def missing_prerequisite():
    for what, path in (("the twin harness", os.path.join(SRC, "tests", "system", "lib", "zebtwin.py")),
                       ("zebapp (build target zebapp)", os.path.join(BUILD, "zebapp", "zebapp")),
                       ("shmpoke (build target shmpoke)", os.path.join(BUILD, "tests", "system", "e2e", "shmpoke"))):
        if not os.path.exists(path):
            return what
    return None


def boot_files():
    """The factory configuration, and a language file when the build has
    none of its own (the daemon does not start without one)."""
    with open(os.path.join(SRC, "rootfs", "etc", "zeb.conf.init")) as f:
        files = {"/etc/zeb.conf": f.read()}
    if not os.path.exists(os.path.join(SRC, "rootfs", "zebapp", "bin", "Language0.res")):
        files["/zebapp/bin/Language0.res"] = "[VERSION]\nVersion=Twin test texts 1\n[ALARMTEXT]\nBit0=Start-up\n"
    return files


def ini_value(text, section, key):
    """The value of a key in one section of an INI text, or None."""
    current = None
    for line in text.splitlines():
        m = re.match(r"^\[(.*)\]$", line.strip())
        if m:
            current = m.group(1)
        elif current == section and "=" in line:
            k, v = line.split("=", 1)
            if k.strip() == key:
                return v.strip()
    return None


class ConfigChangeTest(unittest.TestCase):
    def setUp(self):
        sys.path.insert(0, os.path.join(SRC, "tests", "system", "lib"))
        from zebtwin import Twin
        self.twin = Twin(emulator=True, zebapp=True, files=boot_files())
        self.addCleanup(self.twin.stop)
        self.twin.start(timeout=90)
        # Ready: the daemon publishes its state word with bit 0 set.
        self.twin.wait_for(lambda: self.byte("OFS_ZEB_STATE") & 1, 60, "the configuration thread to be ready")

    def poke(self, *args, check=True):
        """Runs the tool; its answer (the attach notes of the buffer classes
        come before it)."""
        r = self.twin.exec(["/twin/bin/shmpoke"] + [str(a) for a in args], timeout=90)
        if check:
            self.assertEqual(r.returncode, 0, "shmpoke %s: %s%s" % (args, r.stdout, r.stderr))
        lines = r.stdout.splitlines()
        return r.returncode, lines[-1] if lines else ""

    def byte(self, name):
        rc, answer = self.poke("byte", name, check=False)
        return int(answer) if rc == 0 else 0

    def text(self, name):
        return self.poke("text", name)[1]

    def test_store_then_discard_through_the_buffer(self):
        twin = self.twin
        self.assertNotEqual(ini_value(twin.read("/etc/zeb.conf"), "timesource1", "server"), NEW_SERVER)

        # The shell users' copy goes to this folder (made by the device's
        # start scripts, not by the daemon).
        twin.exec(["mkdir", "-p", "/tmp/zebhome/etc"], check=True)

        # Store and apply: the thread resets the change byte after its save.
        self.poke("text", "OFS_NTP_SERVER1", NEW_SERVER)
        reactions = [int(self.poke("apply", "OFS_NTP_CHANGED", 1)[1])]
        conf = twin.read("/etc/zeb.conf")
        self.assertEqual(ini_value(conf, "timesource1", "server"), NEW_SERVER)
        self.assertIn("P_Configure: New ntp config", twin.read("/var/log/zeb.log"))
        self.assertEqual(self.byte("OFS_NTP_CHANGED"), 0)
        self.assertEqual(self.byte("OFS_NTP_UPDATE"), 3)
        self.assertEqual(twin.exec(["cat", "/tmp/zebhome/etc/zeb.conf"]).stdout, conf)

        # Two more applies of the same value. The reaction times are printed
        # for the record; their distribution is measured by the configuration
        # benchmark (tests/bench/config), not judged here.
        for _ in range(2):
            reactions.append(int(self.poke("apply", "OFS_NTP_CHANGED", 1)[1]))
        print("reaction times (ms):", reactions)
        self.assertEqual(twin.read("/var/log/zeb.log").count("P_Configure: New ntp config"), 3)

        # Discard: the edit is thrown away, the group refilled from the file,
        # which stays as it was.
        self.poke("text", "OFS_NTP_SERVER1", "edited.example.org")
        self.poke("apply", "OFS_NTP_CHANGED", 2)
        self.assertEqual(self.text("OFS_NTP_SERVER1"), NEW_SERVER)
        self.assertEqual(twin.read("/etc/zeb.conf"), conf)
        self.assertEqual(twin.read("/var/log/zeb.log").count("P_Configure: New ntp config"), 3)


    def test_every_group_apply_keeps_the_rest_of_the_file(self):
        """An apply rewrites the whole file: every section and key of the
        other groups must come out as they went in."""
        twin = self.twin
        twin.exec(["mkdir", "-p", "/tmp/zebhome/etc"], check=True)

        def keys(text):
            out, section = set(), None
            for line in text.splitlines():
                m = re.match(r"^\[(.*)\]$", line.strip())
                if m:
                    section = m.group(1).lower()
                elif "=" in line:
                    out.add((section, line.split("=", 1)[0].strip().lower()))
            return out

        before = keys(twin.read("/etc/zeb.conf"))
        self.assertIn(("timesource1", "server"), before)
        for group in ("OFS_TIME_CHANGED", "OFS_NTP_CHANGED", "OFS_DCF_CHANGED", "OFS_GEN_CHANGED"):
            self.poke("apply", group, 1)
            after = keys(twin.read("/etc/zeb.conf"))
            self.assertEqual(sorted(before - after), [], "keys lost by the apply of " + group)

if __name__ == "__main__":
    why = missing_prerequisite()
    if why:
        # Everything it needs is built and installed by the set-up: a
        # missing part is a failure.
        print("FAILED: this test needs " + why)
        sys.exit(1)
    unittest.main()
