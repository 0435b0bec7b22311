#!/usr/bin/env python3
"""The twin's devices driven from separate processes through the device seam
(timemodctl) and the emulator's control socket. Runs inside a throwaway twin
root (sim/sandbox/run-in-sandbox); each test class starts its own emulator."""

import datetime
import os
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dcf77_format  # noqa: E402

EMULATOR = "/twin/bin/zeb-emulator"
EMUCTL = "/twin/bin/zeb-emuctl"
TIMEMODCTL = "/zebapp/bin/timemodctl"
CTL = "/twin/run/emukernel.ctl"
STATE = "/twin/state"
FAKE_REBOOT = "/tmp/fake-twin-reboot"
REBOOT_NOTE = "/tmp/reboot-reason"
EMU_LOG = "/tmp/emulator.log"
PULSE_LOG = "/var/log/twin/pulse.log"

WDIOC_SETTIMEOUT = 0xC0045706
WDIOC_GETTIMEOUT = 0x80045707
I2C_SLAVE = 0x0703


def true_us():
    return time.time_ns() // 1000


class Emulator:
    def __init__(self, *args):
        for path in (CTL,):
            if os.path.exists(path):
                os.unlink(path)
        with open(FAKE_REBOOT, "w") as f:
            f.write("#!/bin/sh\necho \"$@\" > %s\n" % REBOOT_NOTE)
        os.chmod(FAKE_REBOOT, 0o755)
        self.proc = subprocess.Popen(
            [EMULATOR, "--reboot", FAKE_REBOOT, "--log-file", EMU_LOG] + list(args))
        for _ in range(100):
            if os.path.exists(CTL):
                return
            if self.proc.poll() is not None:
                raise RuntimeError("the emulator ended with %s" % self.proc.returncode)
            time.sleep(0.05)
        raise RuntimeError("no control socket")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)


def emuctl(*args, stdin=None):
    return subprocess.run([EMUCTL] + list(args), input=stdin, capture_output=True, text=True, timeout=300)


class Timemodctl:
    """One timemodctl process: one open file, one command per line."""

    def __init__(self, device, mode=None):
        argv = [TIMEMODCTL] + ([mode] if mode else []) + [device]
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1)

    def cmd(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        out = self.proc.stdout.readline()
        if not out:
            raise RuntimeError("timemodctl ended: %s" % self.proc.stderr.read())
        return out.rstrip("\n")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        err = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode, err


def open_fails(device):
    """Tries to open the device in another process: (exit status, stderr)."""
    r = subprocess.run([TIMEMODCTL, device], input="", capture_output=True, text=True, timeout=10)
    return r.returncode, r.stderr


def read_bytes(reply):
    parts = reply.split(" ")
    if parts[0] != "read" or parts[1] == "-1":
        raise AssertionError("read failed: " + reply)
    return int(parts[1]), bytes.fromhex(parts[2] if len(parts) > 2 else "")


class WatchdogTest(unittest.TestCase):
    def setUp(self):
        if os.path.exists(REBOOT_NOTE):
            os.unlink(REBOOT_NOTE)
        self.emu = Emulator("--dcf-off")

    def tearDown(self):
        self.emu.stop()

    def test_resets_the_twin_when_keepalives_stop(self):
        wd = Timemodctl("/dev/watchdog", "-w")
        self.assertEqual(wd.cmd("ioctl %#x 02000000" % WDIOC_SETTIMEOUT), "ioctl 0 02000000")
        self.assertEqual(wd.cmd("ioctl %#x" % WDIOC_GETTIMEOUT), "ioctl 0 02000000")
        rc, err = open_fails("/dev/watchdog")
        self.assertEqual(rc, 1)
        self.assertIn("errno=EBUSY", err)
        for _ in range(6):  # 3 s of keep-alives with a 2 s time-out
            wd.cmd("sleep 500")
            self.assertEqual(wd.cmd("write 00"), "write 1")
        self.assertFalse(os.path.exists(REBOOT_NOTE))
        stopped = time.monotonic()
        self.assertEqual(wd.close()[0], 0)  # closing does not stop it
        while not os.path.exists(REBOOT_NOTE) and time.monotonic() - stopped < 30:  # generous bound
            time.sleep(0.05)
        elapsed = time.monotonic() - stopped
        self.assertTrue(os.path.exists(REBOOT_NOTE), "no reset")
        self.assertGreater(elapsed, 1.8)
        with open(REBOOT_NOTE) as f:
            self.assertEqual(f.read().strip(), "watchdog")
        with open(EMU_LOG) as f:
            self.assertIn("watchdog: no keep-alive within 2 s, resetting the twin", f.read())


class RtcTest(unittest.TestCase):
    def setUp(self):
        for name in ("rtc", "rtc.bad"):
            if os.path.exists(os.path.join(STATE, name)):
                os.unlink(os.path.join(STATE, name))
        self.emu = Emulator("--dcf-off")

    def tearDown(self):
        self.emu.stop()

    def bus(self):
        bus = Timemodctl("/dev/i2c-0")
        self.assertEqual(bus.cmd("ioctl %#x 68" % I2C_SLAVE), "ioctl 0 68")
        return bus

    def regs(self, bus):
        self.assertEqual(bus.cmd("write 00"), "write 1")
        n, data = read_bytes(bus.cmd("read 8"))
        self.assertEqual(n, 8)
        return data

    def test_fresh_chip_initialised_and_read(self):
        bus = self.bus()
        regs = self.regs(bus)
        self.assertTrue(regs[1] & 0x80, "a new chip reports an oscillator failure")
        self.assertEqual(regs[4:7], bytes([0x01, 0x01, 0x00]))
        self.assertEqual(bus.cmd("write 0700"), "write 2")
        self.assertEqual(bus.cmd("write 0056341200241226"), "write 8")
        regs = self.regs(bus)
        self.assertIn(regs[0], (0x56, 0x57))
        self.assertEqual(regs[1:8], bytes([0x34, 0x12, 0x00, 0x24, 0x12, 0x26, 0x00]))
        # absent device and injected NACK; the bus keeps working afterwards
        self.assertEqual(bus.cmd("ioctl %#x 50" % I2C_SLAVE), "ioctl 0 50")
        self.assertEqual(bus.cmd("read 1"), "read -1 errno=ENXIO")
        self.assertEqual(bus.cmd("ioctl %#x 68" % I2C_SLAVE), "ioctl 0 68")
        self.assertEqual(emuctl("rtc", "fault", "nack").stdout.strip(), "ok")
        self.assertEqual(bus.cmd("read 1"), "read -1 errno=ENXIO")
        self.assertEqual(emuctl("rtc", "fault", "none").returncode, 0)
        self.assertEqual(read_bytes(bus.cmd("read 1"))[0], 1)
        bus.close()

    def chip_second_starts(self, bus, count):
        """True times (s) of `count` consecutive changes of the seconds register."""
        starts = []
        last = None
        while len(starts) < count:
            before = time.time()
            bus.cmd("write 00")
            value = read_bytes(bus.cmd("read 1"))[1][0]
            if last is not None and value != last:
                starts.append((before + time.time()) / 2)
            last = value
        return starts

    def test_drift_changes_the_chip_rate(self):
        bus = self.bus()
        bus.cmd("write 0700")
        bus.cmd("write 0000001200241226")
        rates = {}
        for ppm in (0, 10000):
            self.assertEqual(emuctl("rtc", "drift", str(ppm)).returncode, 0)
            starts = self.chip_second_starts(bus, 5)
            rates[ppm] = (starts[-1] - starts[0]) / 4
        self.assertAlmostEqual(rates[0], 1.0, delta=0.004)
        self.assertAlmostEqual(rates[10000], 1.0 / 1.01, delta=0.004)
        bus.close()

    def test_chip_keeps_time_and_faults_across_a_restart(self):
        bus = self.bus()
        bus.cmd("write 0700")
        bus.cmd("write 0000001200241226")
        bus.close()
        emuctl("rtc", "drift", "-50")
        self.emu.stop()
        time.sleep(2.2)
        self.emu = Emulator("--dcf-off")
        bus = self.bus()
        regs = self.regs(bus)
        self.assertIn(regs[0], (0x02, 0x03), "the chip ran while the twin was down")
        self.assertIn("rtc_drift=-50.000", emuctl("rtc", "status").stdout)
        bus.close()
        # a damaged state file is set aside and the chip starts new
        self.emu.stop()
        with open(os.path.join(STATE, "rtc"), "w") as f:
            f.write("garbage\n")
        self.emu = Emulator("--dcf-off")
        self.assertTrue(os.path.exists(os.path.join(STATE, "rtc.bad")))
        self.assertIn("rtc_fail=1", emuctl("rtc", "status").stdout)


def module_available():
    return os.path.exists("/lib/modules/zeb_time.ko")


class ModuleTest(unittest.TestCase):
    """Needs the time module hosted by the emulator."""

    NODES = (0, 2, 3, 4, 6)

    @classmethod
    def setUpClass(cls):
        if not module_available():
            raise AssertionError("the time module is not part of this build")
        cls.emu = Emulator("--dcf-off")
        r = subprocess.run(["/sbin/insmod", "/lib/modules/zeb_time.ko"], capture_output=True, text=True)
        if r.returncode != 0:
            cls.emu.stop()
            raise AssertionError("insmod: %s" % r.stderr)
        for minor in cls.NODES:
            path = "/dev/timemod_%d" % minor
            if not os.path.exists(path):
                subprocess.run(["mknod", path, "c", "248", str(minor)], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.emu.stop()

    def test_standins_exit_like_the_real_tools(self):
        cases = [
            (["/sbin/insmod", "/lib/modules/zeb_time.ko"], 1, "File exists"),
            (["/sbin/insmod", "/lib/modules/none.ko"], 1, "No such file or directory"),
            (["/sbin/rmmod", "nothing"], 1, "Module nothing is not currently loaded"),
            (["mknod", "/dev/timemod_2", "c", "248", "2"], 1, "File exists"),
            (["mknod", "/tmp/fifo", "p"], 0, ""),
        ]
        for argv, rc, text in cases:
            r = subprocess.run(argv, capture_output=True, text=True)
            self.assertEqual(r.returncode, rc, argv)
            self.assertIn(text, r.stderr, argv)
        held = Timemodctl("/dev/timemod_6")
        self.assertEqual(read_bytes(held.cmd("read 100"))[0], 26)  # open for sure
        r = subprocess.run(["/sbin/rmmod", "zeb_time"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("is in use", r.stderr)
        held.close()

    def test_version_device_text_newline_end(self):
        for _ in range(2):  # reopening starts over
            dev = Timemodctl("/dev/timemod_6", "-r")
            n, text = read_bytes(dev.cmd("read 100"))
            self.assertEqual(n, 26)
            self.assertEqual(text[9:10], b" ")
            self.assertEqual(text[18:19], b" ")
            self.assertEqual(dev.cmd("read 100"), "read 1 0a")
            self.assertEqual(dev.cmd("read 100"), "read 0 ")
            dev.close()

    def test_minor0_opens_exclusively(self):
        first = Timemodctl("/dev/timemod_0")
        n, ticks = read_bytes(first.cmd("read 4"))
        self.assertEqual(n, 4)
        rc, err = open_fails("/dev/timemod_0")
        self.assertEqual(rc, 1)
        self.assertIn("errno=EBUSY", err)
        first.close()
        again = Timemodctl("/dev/timemod_0")
        self.assertEqual(read_bytes(again.cmd("read 4"))[0], 4)
        again.close()

    def test_pulse_output_is_logged(self):
        if os.path.exists(PULSE_LOG):
            os.truncate(PULSE_LOG, 0)
        pulse = Timemodctl("/dev/timemod_4")
        self.assertEqual(pulse.cmd("ioctl 1 6400"), "ioctl 1 6400")  # 100 ms

        def whole_pulse_logged():
            try:
                with open(PULSE_LOG) as f:
                    levels = [line.split()[0] for line in f if line.strip()]
            except OSError:
                return False
            return "0" in levels and "1" in levels[levels.index("0"):]

        # Until one whole pulse is in the log (generous bound).
        deadline = time.monotonic() + 30
        while not whole_pulse_logged() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(pulse.cmd("ioctl 1 0000"), "ioctl 1 0000")
        pulse.close()
        with open(PULSE_LOG) as f:
            lines = [line.split() for line in f if line.strip()]
        # the pulse follows the system clock (second field)
        lows = [float(t) for level, t, _ in lines if level == "0"]
        highs = [float(t) for level, t, _ in lines if level == "1"]
        # the module drives the line; this checks what the log records of it
        self.assertGreaterEqual(len(lows), 1, lines)
        self.assertGreaterEqual(len(highs), 1, lines)
        for level, sys_t, true_t in lines:
            self.assertIn(level, ("0", "1"))
            self.assertRegex(sys_t, r"^\d+\.\d{6}$")
            self.assertRegex(true_t, r"^\d+\.\d{6}$")
        # The pulse starts at the second and lasts 100 ms. The margin is for
        # a loaded machine's scheduling, not for the module's precision
        # (the module's tests check that with a manual clock).
        for t in lows:
            frac = t - int(t)
            self.assertTrue(frac < 0.05 or frac > 0.99, t)
        for t in highs:
            self.assertAlmostEqual(t - int(t), 0.100, delta=0.05)

    def test_dcf_feed_is_decoded(self):
        """Two minutes of signal from the public format through `dcf feed`,
        telling a time unrelated to now, read back from /dev/timemod_2."""
        # the fed minutes tell 2030-06-15 12:00 CEST on; satellite bits 1-3 = 6.
        # Ten seconds of the minute before come first: the decoder locks its
        # phase at the first minute mark it sees and decodes from the next one.
        base = datetime.datetime(2030, 6, 15, 12, 0)
        start = (true_us() // 1_000_000 + 12) * 1_000_000
        lead = dcf77_format.minute_edges(start - 60_000_000, dcf77_format.telegram(base, cest=True))
        lines = [edge for edge in lead if edge[1] >= start - 10_000_000]
        for k in range(2):
            bits = dcf77_format.telegram(base + datetime.timedelta(minutes=k + 1), cest=True,
                                         leap=(k == 1), weather=6 >> 1)
            lines += dcf77_format.minute_edges(start + k * 60_000_000, bits)
        # the minute mark that completes the second minute
        lines += [(0, start + 120_000_000), (1, start + 120_100_000)]
        feed = "".join(dcf77_format.edge_line(level, us) for level, us in lines)
        self.assertEqual(emuctl("dcf", "status").stdout.split()[1], "dcf=off")
        feeder = subprocess.Popen([EMUCTL, "dcf", "feed"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        feeder.stdin.write(feed)
        feeder.stdin.close()

        dev = Timemodctl("/dev/timemod_2")
        records = []
        for k in (1, 2):
            wait = (start + k * 60_000_000 + 500_000 - true_us()) / 1e6
            if wait > 0:
                time.sleep(wait)
            reply = dev.cmd("read 32")
            if not reply.startswith("read 32 "):
                raise AssertionError("minute %d: %s; second counter %s; %s" % (
                    k, reply, dev.cmd("ioctl 1"), emuctl("dcf", "status").stdout.strip()))
            n, data = read_bytes(reply)
            self.assertEqual(n, 32, "minute %d: %s" % (k, reply))
            records.append(struct.unpack("<8i", data))
            self.assertEqual(dev.cmd("read 32"), "read -1 errno=EPERM", "one record per minute")
        feeder.wait(timeout=30)
        self.assertEqual(feeder.stdout.read().strip(), "ok fed %d edges" % len(lines))
        feeder.stdout.close()
        self.assertEqual(emuctl("dcf", "status").stdout.split()[1], "dcf=off")

        for k, rec in enumerate(records, start=1):
            sys_s, sys_us, dcf_s, dcf_us, tele, zero, sats, leap = rec
            telegram_time = dcf77_format.seconds_as_utc(base + datetime.timedelta(minutes=k))
            self.assertEqual(tele, telegram_time)
            self.assertEqual(zero, 0)
            self.assertEqual(sats, 6)
            self.assertEqual(leap, 1 if k == 2 else 0)
            # DCF time runs from the fed minute mark: 0.5 s after it at the read
            dcf_minus_sys = (dcf_s - sys_s) * 1_000_000 + dcf_us - sys_us
            mark_minus_sys_at_mark = telegram_time * 1_000_000 - (start + k * 60_000_000)
            print("minute %d: DCF time stamp off by %d us" % (k, dcf_minus_sys - mark_minus_sys_at_mark),
                  file=sys.stderr)
            self.assertAlmostEqual(dcf_minus_sys, mark_minus_sys_at_mark, delta=5000)
        dev.close()


if __name__ == "__main__":
    if not os.path.isdir("/twin/bin") or not os.path.exists(EMULATOR):
        sys.exit("devices_test.py runs only inside the twin's sandbox (sim/sandbox/run-in-sandbox)")
    unittest.main(verbosity=2)
