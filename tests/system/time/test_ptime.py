#!/usr/bin/env python3
"""The time thread in a twin: with a DCF77 receiver (LocalType 1) and the
emulator's clean signal it sets the clock from DCF77, feeds the reference
clock device with stratum-0 samples and supervises ntpd (a killed ntpd is
noticed and started again)."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("ZEB_SOURCE_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")), "tests/system/lib"))
from zebtwin import SRC_DIR, Twin  # noqa: E402

NTPD = "/zebapp/bin/ntpd"
SHMPOKE = "/twin/bin/shmpoke"
LEAP_LEAD_S = 45


def dcf_config(**keys):
    """The factory configuration with a DCF77 receiver in the zone of table
    entry 3, and further [TIMESOURCE] keys."""
    with open(os.path.join(SRC_DIR, "rootfs/etc/zeb.conf.init")) as f:
        text = f.read()
    head, sep, rest = text.partition("[TIMESOURCE]\n")
    section, nl, tail = rest.partition("\n\n")
    keys = dict({"LocalType": 1, "SourceSeason": 3}, **keys)
    for key, value in keys.items():
        section = re.sub(r"^%s=.*$" % key, "%s=%s" % (key, value), section, flags=re.M)
    return head + sep + section + nl + tail


class TimeThreadTest(unittest.TestCase):
    def boot(self, **keys):
        conf = dcf_config(**keys)
        self.twin = Twin(zebapp=False, files={"/etc/zeb.conf": conf, "/etc/zeb.conf.init": conf,
                                                 "/etc/ntp.conf": ""})
        self.addCleanup(self.twin.stop)
        self.twin.start()
        self.assertTrue(self.twin.exists(NTPD), "the firmware's ntpd is installed")
        r = self.twin.dcf("clean")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.twin.exec(["/zebapp/bin/zebapp", "-d"], timeout=30)
        self.assertIn(r.returncode, (0, 1), r.stderr)

    def zeblog(self):
        return self.twin.read("/var/log/zeb.log") if self.twin.exists("/var/log/zeb.log") else ""

    def ntpd_pid(self):
        r = self.twin.exec(["pgrep", "-f", "^%s " % NTPD])
        pids = r.stdout.split()
        return int(pids[0]) if pids else 0

    def test_dcf_sets_the_clock_feeds_the_reference_clock_and_ntpd_is_restarted(self):
        self.boot()
        twin = self.twin
        t0 = time.monotonic()
        twin.wait_for(lambda: "RTC set first time" in self.zeblog(), 300, "the first setting of the clock")
        print("first setting after %.0f s" % (time.monotonic() - t0))
        self.assertIn("Correct SystemTime", self.zeblog())
        self.assertLess(abs(twin.clock() - time.time()), 2.0, "the clock set from DCF77")

        # Stratum-0 samples once a telegram has been taken in the running
        # phase: ntpd (the only reader of the reference clock device) takes
        # the clock as its system peer and serves at stratum 1.
        def locked():
            peers = twin.exec(["/zebapp/bin/ntpq", "-c", "peers", "127.0.0.1"], timeout=20).stdout
            system = twin.exec(["/zebapp/bin/ntpq", "-c", "rv 0 stratum", "127.0.0.1"], timeout=20).stdout
            return re.search(r"(?m)^\*TIMEMOD\(3\)\s", peers) and "stratum=1" in system
        twin.wait_for(locked, 300, "ntpd at stratum 1 on the reference clock", interval=2)

        pid = twin.wait_for(self.ntpd_pid, 60, "ntpd")
        failures = self.zeblog().count("P_Time : NTP not running")
        starts = self.zeblog().count("StartAppl: /zebapp/bin/ntpd")
        twin.exec(["kill", "-9", str(pid)], check=True)
        twin.wait_for(lambda: self.zeblog().count("P_Time : NTP not running") > failures, 30,
                      "the missing ntpd noticed (alarm 21)")
        twin.wait_for(lambda: self.zeblog().count("StartAppl: /zebapp/bin/ntpd") > starts, 60,
                      "ntpd started again (alarm 21 cleared)")
        new_pid = twin.wait_for(self.ntpd_pid, 30, "the new ntpd")
        self.assertNotEqual(new_pid, pid)

    def poke(self, *args):
        r = self.twin.exec([SHMPOKE] + [str(a) for a in args], timeout=30)
        self.assertEqual(r.returncode, 0, "shmpoke %s: %s%s" % (args, r.stdout, r.stderr))

    def test_manual_leap_second_warns_and_inserts_one_second(self):
        # The clock is set from DCF77 first; then a front end sets a manual
        # leap second less than a minute ahead (a time configuration change
        # through the shared buffer): the warning is on at once, and at the
        # date the second is inserted by stepping the clock back.
        self.boot()
        twin = self.twin
        self.assertEqual(twin.exec(["test", "-x", SHMPOKE]).returncode, 0, "shmpoke is installed")
        twin.wait_for(lambda: "RTC set first time" in self.zeblog(), 300, "the first setting of the clock")
        self.assertLess(abs(twin.clock() - time.time()), 0.5)
        leap = int(time.time()) + LEAP_LEAD_S
        applied = self.zeblog().count("P_Configure: New time config")
        self.poke("text", "OFS_TIME_LEAP_SEC_DATE", time.strftime("%H:%M:%S %d.%m.%y", time.gmtime(leap)))
        self.poke("byte", "OFS_TIME_LEAP_SEC_MODE", 1)
        self.poke("apply", "OFS_TIME_CHANGED", 1)
        twin.wait_for(lambda: self.zeblog().count("P_Configure: New time config") > applied, 30,
                      "the leap second applied")
        applied = self.zeblog().count("P_Configure: New time config")
        twin.wait_for(lambda: "P_Time: Leap warning on" in self.zeblog(), 30, "the leap warning")
        self.assertLess(time.time(), leap - 5, "the warning came too late for the test")
        before = twin.clock() - time.time()
        self.assertLess(abs(before), 0.5)
        twin.wait_for(lambda: "P_Time: we insert leap second 1" in self.zeblog(), leap - time.time() + 30,
                      "the leap second")
        after = twin.clock() - time.time()
        self.assertAlmostEqual(after - before, -1.0, delta=0.3)
        self.assertEqual(self.zeblog().count("Correct SystemTime"), 2)  # DCF77, then the leap second
        twin.wait_for(lambda: "P_Time: Leap warning off" in self.zeblog(), 10, "the end of the warning")
        # The manual leap second is done: handed to the configuration thread
        # (leap mode 0 and a time configuration change).
        twin.wait_for(lambda: self.zeblog().count("P_Configure: New time config") > applied, 30,
                      "the end of the manual leap second applied")
        r = twin.exec([SHMPOKE, "byte", "OFS_TIME_LEAP_SEC_MODE"], timeout=30)
        self.assertEqual(r.stdout.strip().splitlines()[-1], "0", r.stdout)


if __name__ == "__main__":
    unittest.main()
