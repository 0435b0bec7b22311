"""zebapp's preparation steps and their failure paths, each in a throwaway
twin root."""
import os
import re
import unittest

from sandboxed_zebapp import ALL_NODES, BOOT_SETUP, Twin

LOG_LINE = re.compile(r"^zebapp  \d\d:\d\d:\d\d \d\d\.\d\d\.\d\d (ERROR: |INFO:  |UNKNOWN: )")


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.twin = Twin()

    def tearDown(self):
        self.twin.close()

    def test_bad_command_lines_print_usage_and_return_1(self):
        cases = ("-x", "-d -d", "daemon", "-d extra")
        script = "\n".join("echo '>>> %s'; /zebapp/bin/zebapp %s; echo \"<<< $?\"" % (a, a) for a in cases)
        rc, out = self.twin.run(script)
        self.assertEqual(rc, 0)
        parts = out.split(">>> ")[1:]
        self.assertEqual(len(parts), len(cases))
        for args, part in zip(cases, parts):
            with self.subTest(args=args):
                self.assertTrue(part.startswith(args + "\n"))
                self.assertIn("Usage (for daemon) :  zebapp -d\nUsage (for console):  zebapp\n", part)
                self.assertIn("     Software-No.: 710020\n         Version : 1.04.0000\n", part)
                self.assertTrue(part.rstrip().endswith("<<< 1"))
        # Nothing was prepared: no log, no product data copy.
        self.assertIsNone(self.twin.file("/var/log/zeb.log"))
        self.assertIsNone(self.twin.file("/ram/ProductVersion.txt"))

    def test_without_the_rtc_bus_the_daemon_gives_up(self):
        rc, out, _ = self.twin.zebapp()
        self.assertEqual(rc, 1)
        self.assertIn("ERROR: main: error can't open I2C", self.twin.log_texts())
        self.assertIn("OpenI2CBus", out)

    def test_without_watchdog_shutdown_runs_and_returns_1(self):
        rc, out, _ = self.twin.zebapp(nodes=["/dev/i2c-0"])
        self.assertEqual(rc, 1)
        texts = self.twin.log_texts()
        self.assertIn("ERROR: StartWD: Can't open watchdog", texts)
        self.assertEqual(texts[-1], "INFO:  ... Shutdown!")
        for line in ("Shutdown: stopped P_TZServer", "Shutdown: stopped P_Configure",
                     "Shutdown : release PULSEDEVICE"):
            self.assertIn(line, out)
        # Product data were prepared before: backup made, copy for the others.
        self.assertIn("INFO:  main: store ProdVerBkup", texts)
        self.assertEqual(self.twin.file("/ram/ProductVersion.txt"), self.twin.file("/etc/ProductVersion.txt"))
        self.assertEqual(self.twin.file("/zebapp/ProductVersion.txt"), self.twin.file("/etc/ProductVersion.txt"))
        for line in (self.twin.file("/var/log/zeb.log") or "").splitlines():
            self.assertRegex(line, LOG_LINE)

    def test_version_device_never_appearing(self):
        rc, out, seconds = self.twin.zebapp(nodes=["/dev/i2c-0", "/dev/watchdog"])
        self.assertEqual(rc, 1)
        self.assertEqual(out.count("\nopen VERSIONDEVICE: "), 22)
        self.assertGreaterEqual(seconds, 21)
        texts = self.twin.log_texts()
        self.assertIn("ERROR: main: Can't open VERSIONDEVICE", texts)
        self.assertEqual(texts[-1], "INFO:  ... Shutdown!")
        dev = (self.twin.file("/var/log/fakedev.log") or "").splitlines()
        wd = [l for l in dev if l.startswith("/dev/watchdog ")]
        # Opened with 15 s, retriggered before every new try, left with 255 s.
        self.assertEqual(wd[0], "/dev/watchdog open ")
        self.assertEqual(wd[1], "/dev/watchdog ioctl c0045706 0f000000")
        self.assertGreaterEqual(sum(1 for l in wd if l == "/dev/watchdog write 00"), 22)
        self.assertEqual(wd[-2:], ["/dev/watchdog ioctl c0045706 ff000000", "/dev/watchdog close "])

    def test_factory_product_file_switches_the_variant(self):
        rc, out, _ = self.twin.zebapp(
            nodes=["/dev/i2c-0"], setup="cp /etc/factory/ProductVersion-zebit.txt /var/log/ProductVersion.txt")
        self.assertEqual(rc, 1)
        texts = self.twin.log_texts()
        self.assertIn("INFO:  main: write product data", texts)
        self.assertIn("INFO:  main: init configs to ZEB IT", texts)
        it = self.twin.file("/etc/factory/ProductVersion-zebit.txt")
        self.assertEqual(self.twin.file("/etc/ProductVersion.txt"), it)
        self.assertEqual(self.twin.file("/zebapp/ProductVersion.txt"), it)
        self.assertEqual(os.readlink(os.path.join(self.twin.root, "etc/zeb.conf.kiro")), "/etc/zebit.conf.init")
        # Not a placeholder product number: the factory file is used up.
        self.assertIsNone(self.twin.file("/var/log/ProductVersion.txt"))

    def test_startup_failure_runs_shutdown_and_ends_with_1(self):
        # Everything is there but the language file.
        setup = BOOT_SETUP + "\nrm /zebapp/bin/Language0.res"
        rc, out, _ = self.twin.zebapp(nodes=ALL_NODES, setup=setup)
        self.assertEqual(rc, 1)
        texts = self.twin.log_texts()
        i = texts.index("INFO:  ... Startup!")
        self.assertEqual(texts[i + 1:], ["ERROR: Startup: Can't open Menufiles", "INFO:  ... Shutdown!"])
        self.assertIn("InitMenuTables: no Language file", out)
        self.assertNotIn("Startup: InitMenuTables", out)
        self.assertIn("Shutdown : release PULSEDEVICE", out)
        # No worker ran: the buffer and the offset file were never made.
        self.assertIsNone(self.twin.file("/ram/dataofs"))

    def test_reset_button_held_at_power_up_restores_the_factory_configuration(self):
        rc, out, seconds = self.twin.zebapp(setup="echo 0 > /sys/class/gpio/gpio119/value")
        self.assertEqual(rc, 1)  # no bus in this twin: it stops right after
        texts = self.twin.log_texts()
        self.assertEqual(texts[0], "INFO:  main: reset configuration")
        self.assertEqual(texts[1], "ERROR: main: error can't open I2C")
        # About 5 s of polling, then 40 blink steps of 60 ms ending dark.
        self.assertGreaterEqual(seconds, 7)
        self.assertEqual(self.twin.file("/sys/class/gpio/gpio66/value")[:1], "0")

    def test_test_mode_runs_only_the_hardware_test(self):
        setup = "\n".join([
            "echo 0 > /sys/class/gpio/gpio80/value",  # jumper set
            "printf '#!/bin/sh\\necho ran > /var/log/t_hwtest.txt\\n' > /ram/zebhwtest",
            "chmod +x /ram/zebhwtest",
            "cp /etc/factory/ProductVersion-zebit.txt /var/log/ProductVersion.txt",
        ])
        rc, out, seconds = self.twin.zebapp(nodes=["/dev/i2c-0"], setup=setup, timeout=200)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.twin.file("/var/log/t_hwtest.txt"), "ran\n")
        texts = self.twin.log_texts()
        self.assertEqual(texts[0], "INFO:  ... Testmode")
        # No getty in the twin: one error per second for 20 seconds.
        self.assertEqual(texts.count("ERROR: Getty not running"), 20)
        self.assertGreaterEqual(seconds, 23)
        self.assertIn("INFO:  HardwareTest: write product data", texts)
        self.assertNotIn("INFO:  ... Startup!", texts)
        it = self.twin.file("/etc/factory/ProductVersion-zebit.txt")
        self.assertEqual(self.twin.file("/etc/ProductVersion.txt"), it)
        self.assertEqual(self.twin.file("/ram/ProductVersion.txt"), it)
        self.assertIsNone(self.twin.file("/var/log/ProductVersion.txt"))


if __name__ == "__main__":
    unittest.main()
