"""zebapp as a running daemon in a throwaway twin root: start, shared buffer,
offset file, clock, SIGTERM, a dead worker, a second owner. The devices are
served by fakedev.py (no emulated kernel needed)."""
import os
import re
import unittest

from sandboxed_zebapp import ALL_NODES, BOOT_SETUP, SRC, Twin, start_nodes, wait_log, wait_ready

LOG_LINE = re.compile(r"^zebapp  (\d\d):(\d\d):(\d\d) (\d\d)\.(\d\d)\.(\d\d) (ERROR: |INFO:  |UNKNOWN: )(.*)$")


def layout_table():
    """The offset file as it must be, from the layout table's source."""
    with open(os.path.join(SRC, "common/sharedbuf/dataofs_table.h")) as f:
        rows = re.findall(r"X\((OFS_\w+), (\d+), \d+\)", f.read())
    return "".join("%s %s\n" % row for row in rows) + "ZEB_STATE_NOTIFICATION_MASK 6917\n"


def ipc_entries(text, key):
    """Rows of /proc/sysvipc/{shm,sem} for a key (columns split)."""
    rows = [line.split() for line in (text or "").splitlines()[1:]]
    return [r for r in rows if r and int(r[0]) == key]


class DaemonTest(unittest.TestCase):
    def setUp(self):
        self.twin = Twin()

    def tearDown(self):
        self.twin.close()

    def test_daemon_start_publishes_buffer_layout_and_clock(self):
        script = "\n".join([
            BOOT_SETUP, start_nodes(ALL_NODES),
            "/zebapp/bin/zebapp -d > /var/log/t_parent.txt; echo $? > /var/log/t_parent_rc.txt",
            "t0=$(cut -d' ' -f1 /proc/uptime)",
            wait_log("INFO:  ... Startup!"),
            "for i in $(seq 100); do [ -s /ram/dataofs ] && break; sleep 0.1; done",
            wait_ready(),
            "cp /proc/sysvipc/shm /var/log/t_shm.txt; cp /proc/sysvipc/sem /var/log/t_sem.txt",
            "echo $(date -u +%s) $(cut -d' ' -f1 /proc/uptime) $t0 > /var/log/t_clock.txt",
            "python3 /twin/test/shmpeek.py read 320 4 > /var/log/t_state.txt",
            "python3 /twin/test/shmpeek.py read 120 60 > /var/log/t_name.txt",
            "for p in $(pgrep -f '^/zebapp/bin/zebapp -d'); do echo $p; done > /var/log/t_pids.txt",
        ])
        rc, out = self.twin.run(script, timeout=180)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.twin.file("/var/log/t_parent_rc.txt"), "1\n")
        # One daemon keeps running detached.
        self.assertEqual(len(self.twin.file("/var/log/t_pids.txt").split()), 1)

        log = self.twin.file("/var/log/zeb.log").splitlines()
        startup = [l for l in log if l.endswith("INFO:  ... Startup!")]
        self.assertEqual(len(startup), 1)
        m = LOG_LINE.match(startup[0])
        self.assertIsNotNone(m, startup[0])
        self.assertEqual(m.group(4, 5, 6), ("01", "01", "00"))  # the clock starts at 2000-01-01

        self.assertEqual(self.twin.file("/ram/dataofs"), layout_table())
        shm = ipc_entries(self.twin.file("/var/log/t_shm.txt"), 0x132F)
        self.assertEqual(len(shm), 1)
        self.assertEqual(int(shm[0][3]), 5520)
        self.assertEqual(shm[0][2], "666")
        sem = ipc_entries(self.twin.file("/var/log/t_sem.txt"), 0x65)
        self.assertEqual(len(sem), 1)
        self.assertEqual(int(sem[0][3]), 1)
        # The published state word has the ready bit.
        state = int.from_bytes(bytes.fromhex(self.twin.file("/var/log/t_state.txt").strip()), "little")
        self.assertTrue(state & 1)
        name = bytes.fromhex(self.twin.file("/var/log/t_name.txt").strip()).rstrip(b"\0")
        self.assertEqual(name, b"Network timeserver - ZEB")

        now, uptime, t0 = (float(v) for v in self.twin.file("/var/log/t_clock.txt").split())
        self.assertGreaterEqual(now, 946684800)
        self.assertLessEqual(now, 946684800 + (uptime - t0) + 30)

    def test_sigterm_runs_shutdown_in_order_and_reboots(self):
        script = "\n".join([
            BOOT_SETUP, start_nodes(ALL_NODES),
            "/zebapp/bin/zebapp > /var/log/t_out.txt 2>&1 &",
            "pid=$!",
            wait_log("INFO:  ... Startup!"),
            wait_ready(),
            "sleep 1",  # the supervisor's first cycles after the release
            "kill -TERM $pid",
            "sleep 30",  # the reboot ends the twin before
        ])
        self.twin.run(script, timeout=180)
        texts = self.twin.log_texts()
        i = texts.index("INFO:  ZEBSigHandler: Term-Signal detected")
        self.assertEqual(texts[i + 1], "INFO:  ... Shutdown!")
        out = self.twin.file("/var/log/t_out.txt")
        order = ["Shutdown: stopped P_TZServer", "Shutdown: stopped P_Mail", "Shutdown: stopped P_SNMP",
                 "Shutdown: stopped P_DCF_OUT", "Shutdown: stopped P_Time", "Shutdown: stopped P_Configure",
                 "Shutdown: released config file", "Shutdown : release DCF_IN_DEVICE",
                 "Shutdown : release NTP_REFCLOCK_DEVICE", "Shutdown : release PULSEDEVICE",
                 "* zebapp will be halted              *"]
        positions = [out.find(line) for line in order]
        self.assertNotIn(-1, positions, out)
        self.assertEqual(positions, sorted(positions))
        # The buffer's owner removed segment and semaphore on its way out.
        self.assertIn("marked to destroy", out)
        # The daemon's own reboot ended the twin (not the end of the script's
        # bounding wait).
        self.assertEqual(self.twin.file("/twin/run/reboot"), "busybox reboot -f\n")
        wd = [l for l in self.twin.file("/var/log/fakedev.log").splitlines() if l.startswith("/dev/watchdog")]
        self.assertIn("/dev/watchdog ioctl c0045706 0a000000", wd)  # 10 s once ready
        self.assertEqual(wd[-2:], ["/dev/watchdog ioctl c0045706 ff000000", "/dev/watchdog close "])

    def test_dead_worker_is_reported_and_the_device_reboots(self):
        script = "\n".join([
            BOOT_SETUP, start_nodes(ALL_NODES),
            "ZEB_TEST_FREEZE_WORKER=P_Mail /twin/bin/zebapp-testhooks > /var/log/t_out.txt 2>&1 &",
            "sleep 60",  # the reboot ends the twin before
        ])
        self.twin.run(script, timeout=180)
        texts = self.twin.log_texts()
        self.assertIn("INFO:  ... Startup!", texts)
        i = texts.index("ERROR: CheckThreadsRunning: P_Mail dead")
        self.assertEqual(texts[i + 1], "INFO:  ... Shutdown!")
        self.assertEqual([t for t in texts if "dead" in t], ["ERROR: CheckThreadsRunning: P_Mail dead"])
        # The other workers are stopped and joined in order before the
        # reboot, the time and configuration threads last.
        out = self.twin.file("/var/log/t_out.txt")
        order = ["Shutdown: stopped P_TZServer", "Shutdown: stopped P_SNMP", "Shutdown: stopped P_DCF_OUT",
                 "Shutdown: stopped P_Time", "Shutdown: stopped P_Configure", "Shutdown: released config file"]
        positions = [out.find(line) for line in order]
        self.assertNotIn(-1, positions, out)
        self.assertEqual(positions, sorted(positions), out)
        # The daemon's own reboot ended the twin (not the end of the script's
        # bounding wait).
        self.assertEqual(self.twin.file("/twin/run/reboot"), "busybox reboot -f\n")

    def test_update_request_runs_the_update_script_and_reboots(self):
        # A front end writes the update request into OFS_SYSTEM_UPDATE
        # (offset 5472): 1 = from FTP, 2 = from USB.
        for value, medium in ((1, "ftp"), (2, "usb")):
            with self.subTest(medium=medium):
                twin = Twin()
                self.addCleanup(twin.close)
                script = "\n".join([
                    BOOT_SETUP, start_nodes(ALL_NODES),
                    "/zebapp/bin/zebapp > /var/log/t_out.txt 2>&1 &",
                    wait_log("INFO:  ... Startup!"),
                    wait_ready(),
                    "python3 /twin/test/shmpeek.py write 5472 %02x" % value,
                    # The reboot ends the twin; this only bounds the wait.
                    "for i in $(seq 1200); do sleep 0.1; done",
                ])
                twin.run(script, timeout=240)
                texts = twin.log_texts()
                self.assertIn("INFO:  main: Software update %s" % medium.upper(), texts)
                self.assertNotIn("INFO:  main: Software update %s" % ("USB" if value == 1 else "FTP"), texts)
                # The update script ran once, with the medium as its one
                # argument, and the twin was reset by the daemon's reboot,
                # not by its watchdog.
                calls = [line.split(" ", 2)[2] for line in (twin.file("/var/log/twin/standins.log") or "").splitlines()]
                self.assertEqual([c for c in calls if c.startswith("zebupdate.sh") or c.startswith("twin-reboot")],
                                 ["zebupdate.sh %s" % medium, "twin-reboot: busybox reboot -f"])
                self.assertEqual(twin.file("/twin/run/reboot"), "busybox reboot -f\n")
                # The watchdog: the run ends with the long time-out (255 s)
                # and a close before the update; the update is followed by a
                # new open with 15 s (0x0f), and the long time-out and a close again
                # before the reboot.
                wd = [l for l in twin.file("/var/log/fakedev.log").splitlines()
                      if l.startswith("/dev/watchdog") and " write " not in l]
                self.assertEqual(wd[-6:], ["/dev/watchdog ioctl c0045706 ff000000", "/dev/watchdog close ",
                                           "/dev/watchdog open ", "/dev/watchdog ioctl c0045706 0f000000",
                                           "/dev/watchdog ioctl c0045706 ff000000", "/dev/watchdog close "])

    def test_second_owner_start_reuses_the_segment(self):
        script = "\n".join([
            BOOT_SETUP, start_nodes(ALL_NODES),
            "/zebapp/bin/zebapp > /var/log/t_out1.txt 2>&1 &",
            "pid=$!",
            wait_log("INFO:  ... Startup!"),
            "for i in $(seq 100); do [ -s /ram/dataofs ] && break; sleep 0.1; done",
            # A value the start-up fill leaves alone (OFS_SYSTEM_CPY_FILES).
            "python3 /twin/test/shmpeek.py write 5492 2a",
            "kill -KILL $pid; wait $pid",
            "rm /ram/dataofs",
            "/zebapp/bin/zebapp > /var/log/t_out2.txt 2>&1 &",
            "pid=$!",
            wait_log("INFO:  ... Startup!", 2),
            "for i in $(seq 100); do [ -s /ram/dataofs ] && break; sleep 0.1; done",
            "python3 /twin/test/shmpeek.py read 5492 1 > /var/log/t_kept.txt",
            "python3 /twin/test/shmpeek.py semval > /var/log/t_semval.txt",
            "cp /proc/sysvipc/shm /var/log/t_shm.txt",
            "kill -KILL $pid",
        ])
        rc, out = self.twin.run(script, timeout=180)
        self.assertNotIn("Use existing shm", self.twin.file("/var/log/t_out1.txt"))
        self.assertIn("Use existing shm\n", self.twin.file("/var/log/t_out2.txt"))
        self.assertEqual(self.twin.file("/var/log/t_kept.txt"), "2a\n")
        self.assertEqual(self.twin.file("/var/log/t_semval.txt"), "1\n")
        self.assertEqual(len(ipc_entries(self.twin.file("/var/log/t_shm.txt"), 0x132F)), 1)


if __name__ == "__main__":
    unittest.main()
