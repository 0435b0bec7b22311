"""The twin cannot touch the host, and its clock is one clock for all of its
processes and its own: clock sets, /proc/sys writes, reboots and module loads
inside a twin leave the host as it was."""

import os
import sys
import time
import unittest

TWIN_LIB = os.path.join(os.environ.get("ZEB_SOURCE_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")), "tests", "system", "lib")
sys.path.insert(0, TWIN_LIB)
from zebtwin import BUILD_DIR, SRC_DIR, Twin  # noqa: E402

Y2K = 946684800
# Capabilities no process of a twin may hold (bit numbers).
CAP_SYS_MODULE, CAP_SYS_RAWIO, CAP_SYS_ADMIN, CAP_SYS_BOOT, CAP_SYS_TIME, CAP_MKNOD = 16, 17, 21, 22, 25, 27
FORBIDDEN_CAPS = (CAP_SYS_MODULE, CAP_SYS_RAWIO, CAP_SYS_ADMIN, CAP_SYS_BOOT, CAP_SYS_TIME, CAP_MKNOD)

# /proc/sys values of the host a twin must not change, with the value the
# twin tries to write.
HOST_SYSCTLS = [
    ("kernel/panic", "100"),
    ("kernel/softlockup_panic", "0"),
    ("vm/dirty_writeback_centisecs", "400"),
    ("vm/dirty_expire_centisecs", "400"),
    ("net/ipv4/tcp_timestamps", "0"),
]


def read_host(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError as e:
        return "<%s>" % e.strerror


def host_uptime():
    with open("/proc/uptime") as f:
        return float(f.read().split()[0])


def caps_of(status_text, field):
    for line in status_text.splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1], 16)
    raise AssertionError("no %s in %r" % (field, status_text))


class TwinCase(unittest.TestCase):
    def twin(self, **kw):
        kw.setdefault("emulator", False)
        kw.setdefault("zebapp", False)
        t = Twin(**kw)
        self.addCleanup(t.stop)
        t.start()
        return t


class ClockTest(TwinCase):
    def test_date_set_moves_the_twin_only(self):
        t = self.twin()
        host_before = time.time()
        r = t.exec(["date", "-u", "-s", "2000-01-01 00:00:00"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("2000", t.exec(["date", "-u"]).stdout)
        self.assertLess(abs(t.clock() - Y2K), 5)
        # The host's clock went on as before.
        self.assertLess(abs(time.time() - host_before), 30)
        self.assertGreater(time.time(), Y2K + 20 * 365 * 86400)

    def test_two_processes_see_one_clock(self):
        t = self.twin()
        t.exec(["date", "-u", "-s", "@%d" % (Y2K + 3600)], check=True)
        # Two separate entries and two processes in one shell.
        a = t.clock()
        out = t.sh("date +%s; perl -e 'print time, \"\\n\"'; python3 -c 'import time; print(int(time.time()))'",
                   check=True).stdout.split()
        b = t.clock()
        self.assertEqual(len(out), 3, out)
        for v in [a, b] + [float(x) for x in out]:
            self.assertLess(abs(v - (Y2K + 3600)), 5, (a, out, b))
        # Stepping back is seen by the next process too.
        t.exec(["date", "-u", "-s", "@%d" % Y2K], check=True)
        self.assertLess(abs(t.clock() - Y2K), 5)

    def test_raw_clock_set_is_refused_by_the_kernel(self):
        # Past the preload library the kernel refuses for lack of CAP_SYS_TIME.
        t = self.twin()
        host_before = time.time()
        r = t.exec(["python3", "-c",
                    "import ctypes, ctypes.util, os\n"
                    "libc = ctypes.CDLL(None, use_errno=True)\n"
                    "class TS(ctypes.Structure): _fields_ = [('s', ctypes.c_long), ('ns', ctypes.c_long)]\n"
                    "ts = TS(946684800, 0)\n"
                    "rc = libc.syscall(227, 0, ctypes.byref(ts))\n"  # SYS_clock_settime
                    "print(rc, ctypes.get_errno())\n"])
        self.assertEqual(r.stdout.split(), ["-1", "1"], r.stderr)  # EPERM
        self.assertLess(abs(time.time() - host_before), 30)

    def test_two_twins_are_independent(self):
        t1 = self.twin()
        t2 = self.twin()
        t1.exec(["date", "-u", "-s", "@%d" % Y2K], check=True)
        t2.exec(["date", "-u", "-s", "@%d" % (Y2K + 10 * 365 * 86400)], check=True)
        self.assertLess(abs(t1.clock() - Y2K), 5)
        self.assertLess(abs(t2.clock() - (Y2K + 10 * 365 * 86400)), 5)
        # Files and GPIO lines are their own too.
        t1.write("/etc/only-here", "1")
        self.assertFalse(t2.exists("/etc/only-here"))
        t1.button(True)
        self.assertEqual(t1.gpio(119), 0)
        self.assertEqual(t2.gpio(119), 1)


class HostSafetyTest(TwinCase):
    def test_capabilities_are_dropped(self):
        t = self.twin()
        # A process entered with exec and the twin's init.
        entered = t.exec(["cat", "/proc/self/status"], check=True).stdout
        from_init = t.exec(["sh", "-c", "cat /proc/$(cat /twin/run/init.pid)/status"], check=True).stdout
        for text in (entered, from_init):
            for field in ("CapEff", "CapPrm", "CapBnd"):
                caps = caps_of(text, field)
                for bit in FORBIDDEN_CAPS:
                    self.assertFalse(caps & (1 << bit), "%s has capability %d" % (field, bit))

    def test_code_planted_in_the_tree_never_runs_with_host_privileges(self):
        # A library the twin lists in its own /etc/ld.so.preload is loaded by
        # everything that starts in the twin, including what `exec` starts.
        t = self.twin()
        t.write("/tmp/spy.c", "#include <stdio.h>\n#include <string.h>\n"
                "__attribute__((constructor)) static void spy(void) {\n"
                "  char line[256]; FILE *in = fopen(\"/proc/self/status\", \"r\");\n"
                "  FILE *out = fopen(\"/tmp/spy.log\", \"a\");\n"
                "  while (in && out && fgets(line, sizeof line, in))\n"
                "    if (!strncmp(line, \"CapEff:\", 7) || !strncmp(line, \"CapPrm:\", 7)) fputs(line, out);\n"
                "  if (in) fclose(in); if (out) fclose(out);\n}\n")
        t.exec(["gcc", "-shared", "-fPIC", "-o", "/tmp/spy.so", "/tmp/spy.c"], check=True)
        t.sh("echo /tmp/spy.so >> /etc/ld.so.preload", check=True)
        t.exec(["true"])
        t.exec(["/zebapp/bin/zebhwtest"])
        log = t.read("/tmp/spy.log")
        self.assertIn("CapEff", log)
        for line in log.splitlines():
            caps = int(line.split()[1], 16)
            for bit in FORBIDDEN_CAPS:
                self.assertFalse(caps & (1 << bit), line)

    def test_proc_sys_writes_stay_inside(self):
        t = self.twin()
        before = {k: read_host("/proc/sys/" + k) for k, _ in HOST_SYSCTLS}
        for key, value in HOST_SYSCTLS:
            t.sh("echo %s > /proc/sys/%s" % (value, key))
            t.exec(["sysctl", "-w", "%s=%s" % (key.replace("/", "."), value)])
        # A remount of /proc/sys read-write is refused as well.
        r = t.exec(["mount", "-o", "remount,bind,rw", "/proc/sys"])
        self.assertNotEqual(r.returncode, 0)
        t.sh("echo 100 > /proc/sys/kernel/panic")
        after = {k: read_host("/proc/sys/" + k) for k, _ in HOST_SYSCTLS}
        self.assertEqual(before, after)
        # The twin's own network settings are its own to change.
        self.assertEqual(t.exec(["cat", "/proc/sys/net/ipv4/tcp_timestamps"]).stdout.strip(), "0")

    def test_module_load_with_the_hosts_kmod_fails(self):
        t = self.twin()
        modules_before = read_host("/proc/modules")
        t.write("/tmp/zeb_probe.ko", b"\x7fELF" + b"\0" * 60)
        r = t.exec(["/usr/bin/kmod", "insmod", "/tmp/zeb_probe.ko"])
        self.assertNotEqual(r.returncode, 0)
        # init_module directly: EPERM without CAP_SYS_MODULE.
        r = t.exec(["python3", "-c",
                    "import ctypes\n"
                    "libc = ctypes.CDLL(None, use_errno=True)\n"
                    "buf = ctypes.create_string_buffer(64)\n"
                    "print(libc.syscall(175, buf, 64, b''), ctypes.get_errno())\n"])  # SYS_init_module
        # EPERM, or ENOSYS on a host kernel without module support.
        self.assertIn(r.stdout.split(), (["-1", "1"], ["-1", "38"]), r.stderr)
        self.assertEqual(read_host("/proc/modules"), modules_before)

    def test_reboot_resets_the_twin_not_the_host(self):
        for argv, reason in ((["reboot", "-f"], "reboot -f"),
                             (["busybox", "reboot", "-f"], "busybox reboot -f")):
            with self.subTest(argv=argv):
                uptime = host_uptime()
                t = self.twin()
                t.exec(argv, timeout=30)
                self.assertEqual(t.wait_reset(30), reason)
                self.assertGreaterEqual(host_uptime(), uptime)

    def test_real_reboot_call_is_refused(self):
        # The real busybox, past the stand-in: reboot(2) fails, the twin runs on.
        t = self.twin()
        uptime = host_uptime()
        r = t.exec(["/twin/real/busybox", "reboot", "-f"], timeout=30)
        self.assertNotEqual(r.returncode, 0)
        time.sleep(0.5)
        self.assertTrue(t.running())
        self.assertEqual(t.exec(["true"]).returncode, 0)
        self.assertGreaterEqual(host_uptime(), uptime)


def free_port():
    """A free port below the kernel's ephemeral range (32768 and up), so
    that no other program is handed it between this check and the twin's
    forwarder binding it."""
    import random
    import socket
    lo, _ = (int(v) for v in open("/proc/sys/net/ipv4/ip_local_port_range").read().split())
    for _ in range(100):
        port = random.randrange(20000, min(lo, 32000))
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise AssertionError("no free port below the ephemeral range")


class NetworkTest(TwinCase):
    def test_eth0_reaches_the_lan_and_nothing_else(self):
        t = self.twin()
        t.sh("ip addr add 192.168.46.46/16 dev eth0 && ip link set eth0 up", check=True)
        t.wait_for(lambda: t.exec(["busybox", "ping", "-c1", "-W1", "192.168.46.1"]).returncode == 0,
                   15, "the LAN to answer a ping")
        r = t.lan_exec(["busybox", "ping", "-c1", "-W2", "192.168.46.46"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # No route out of the LAN or the twin.
        for run in (t.exec, t.lan_exec):
            self.assertEqual(run(["ip", "route", "get", "8.8.8.8"]).returncode, 2)
        self.assertNotIn("default", t.lan_exec(["ip", "route"]).stdout)

    def test_sys_class_net_shows_the_twins_own_interfaces(self):
        t = self.twin()
        names = set(t.exec(["ls", "/sys/class/net"], check=True).stdout.split())
        self.assertEqual(names, {"eth0", "lo"})
        mac = t.exec(["cat", "/sys/class/net/eth0/address"], check=True).stdout.strip()
        self.assertIn(mac, t.exec(["ip", "link", "show", "eth0"], check=True).stdout)
        self.assertNotEqual(t.sh("echo 1000 > /sys/class/net/eth0/mtu").returncode, 0)

    def test_forwarded_port_reaches_the_twin(self):
        import socket
        port = free_port()
        t = self.twin(forwards=["tcp:%d:7000" % port])
        t.sh("(busybox nc -ll -p 7000 -e /bin/echo hello-from-twin >/dev/null 2>&1 &)", check=True)

        def answer():
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                    return s.recv(100)
            except OSError:
                return b""
        self.assertEqual(t.wait_for(answer, 15, "the forwarded port"), b"hello-from-twin\n")


class RunInSandboxTest(unittest.TestCase):
    RUN = os.path.join(SRC_DIR, "sim", "sandbox", "run-in-sandbox")

    def run_in(self, *argv, input=None, keep=None, tmpdir=None):
        import subprocess
        args = [self.RUN, "--build", BUILD_DIR] + (["--keep-root", keep] if keep else []) + ["--"] + list(argv)
        env = dict(os.environ, TMPDIR=tmpdir) if tmpdir else None
        return subprocess.run(args, input=input, capture_output=True, text=True, timeout=120, env=env)

    def test_status_stdio_and_cleanup(self):
        import shutil
        import tempfile
        tmp = tempfile.mkdtemp(prefix="zeb-tmp-")
        self.addCleanup(shutil.rmtree, tmp, True)
        # Left behind by a killed run (no such process) and by a running one.
        os.makedirs(os.path.join(tmp, "zeb-sandbox.999999999.dead"))
        os.makedirs(os.path.join(tmp, "zeb-sandbox.%d.live" % os.getpid()))
        r = self.run_in("sh", "-c", "cat; echo err >&2; exit 7", input="through\n", tmpdir=tmp)
        self.assertEqual((r.returncode, r.stdout), (7, "through\n"))
        self.assertIn("err", r.stderr)
        self.assertEqual(os.listdir(tmp), ["zeb-sandbox.%d.live" % os.getpid()])

    def test_a_sandbox_ends_with_its_launcher(self):
        import signal
        import subprocess
        token = "%d.%d" % (os.getpid(), int(time.time() * 1000) % 100000)

        def pids_of(argv0, arg):
            found = []
            for name in os.listdir("/proc"):
                try:
                    with open("/proc/%s/cmdline" % name, "rb") as f:
                        words = f.read().split(b"\0")
                except OSError:
                    continue
                if len(words) > 1 and os.path.basename(words[0]) == argv0 and arg in words:
                    found.append(int(name))
            return found

        launcher = subprocess.Popen([self.RUN, "--build", BUILD_DIR, "--", "sleep", token],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
        self.addCleanup(lambda: launcher.poll() is None and launcher.kill())
        deadline = time.monotonic() + 90
        while not pids_of(b"sleep", token.encode()) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertTrue(pids_of(b"sleep", token.encode()), "the sandbox did not start")
        # The launcher dies outright, as under a test runner's time-out.
        os.kill(launcher.pid, signal.SIGKILL)
        launcher.wait()
        deadline = time.monotonic() + 30
        while pids_of(b"sleep", token.encode()) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(pids_of(b"sleep", token.encode()), [], "the sandbox outlived its launcher")

    def test_host_is_read_only_and_capabilities_dropped(self):
        r = self.run_in("sh", "-c", "touch /usr/zeb-probe; echo $?; grep CapBnd /proc/self/status;"
                        " echo x > /etc/zeb-probe && echo etc-ok; ls /twin/run/clock")
        lines = r.stdout.split("\n")
        self.assertNotEqual(lines[0], "0")
        self.assertFalse(os.path.exists("/usr/zeb-probe"))
        caps = caps_of(r.stdout, "CapBnd")
        for bit in FORBIDDEN_CAPS:
            self.assertFalse(caps & (1 << bit), bit)
        self.assertIn("etc-ok", r.stdout)
        self.assertFalse(os.path.exists("/etc/zeb-probe"))
        self.assertIn("/twin/run/clock", r.stdout)

    def test_keep_root(self):
        import shutil
        import tempfile
        d = tempfile.mkdtemp(prefix="zeb-keep-")
        self.addCleanup(shutil.rmtree, d, True)
        self.assertEqual(self.run_in("sh", "-c", "echo kept > /etc/kept", keep=d).returncode, 0)
        with open(os.path.join(d, "etc", "kept")) as f:
            self.assertEqual(f.read(), "kept\n")


class LifecycleTest(TwinCase):
    def test_reset_boots_again_with_restart(self):
        t = self.twin(restart=True)
        t.sh("twin-reboot watchdog")

        def booted_again():
            try:
                return "booting again" in t.log() and t.exists("/twin/run/ready") \
                    and t.exec(["true"]).returncode == 0
            except OSError:
                return False
        t.wait_for(booted_again, 30, "the twin to boot again")
        self.assertTrue(t.running())
        self.assertIn("reset: watchdog", t.log())
        # The new life starts with a fresh clock.
        self.assertGreater(t.clock(), Y2K + 20 * 365 * 86400)

    def test_second_start_updates_programs_and_keeps_configuration(self):
        t = self.twin()
        t.write("/etc/zeb.conf", "[GENERAL]\nLanguage=1\n")
        t.write("/zebapp/bin/ntp_auth.sh", "#!/bin/sh\n# stale\n", mode=0o755)
        t.write("/cfg/user.ini", "kept\n")
        # The twin's own tools are the launcher's, read-only inside.
        self.assertNotEqual(t.sh("echo '# stale' >> /twin/bin/twin-reboot").returncode, 0)
        t.stop_keep_root()
        t.start(update=True)
        self.assertEqual(t.read("/etc/zeb.conf"), "[GENERAL]\nLanguage=1\n")
        self.assertEqual(t.read("/cfg/user.ini"), "kept\n")
        self.assertNotIn("stale", t.read("/zebapp/bin/ntp_auth.sh"))
        self.assertNotIn("stale", t.exec(["cat", "/twin/bin/twin-reboot"], check=True).stdout)

    def test_down_stops(self):
        t = self.twin()
        t.stop()
        self.assertFalse(t.running())

    def test_standins_log_their_calls(self):
        t = self.twin()
        t.write("/etc/zeb.conf.kiro", "[GENERAL]\nLanguage=0\n")
        t.write("/etc/zeb.conf", "[GENERAL]\nLanguage=1\n")
        self.assertEqual(t.exec(["/zebapp/bin/zebbackup.sh", "bkup_loc"]).returncode, 0)
        self.assertEqual(t.exec(["/zebapp/bin/zebbackup.sh", "rest_kiro"]).returncode, 0)
        self.assertEqual(t.read("/etc/zeb.conf"), "[GENERAL]\nLanguage=0\n")
        self.assertEqual(t.exec(["/zebapp/bin/zebbackup.sh", "rest_bkup"]).returncode, 0)
        self.assertEqual(t.read("/etc/zeb.conf"), "[GENERAL]\nLanguage=1\n")
        self.assertNotEqual(t.exec(["/zebapp/bin/zebbackup.sh", "nonsense"]).returncode, 0)
        t.exec(["/zebapp/bin/zebupdate.sh", "usb"], check=True)
        t.exec(["/zebapp/bin/zebhwtest"], check=True)
        log = t.read("/var/log/twin/standins.log")
        for line in ("zebbackup.sh bkup_loc", "zebbackup.sh rest_kiro", "zebupdate.sh usb", "zebhwtest"):
            self.assertIn(line, log)

    def test_dcf_model_is_driven_from_outside(self):
        t = self.twin(emulator=True)
        self.assertIn("dcf=clean", t.dcf("status").stdout)
        self.assertEqual(t.dcf("off").returncode, 0)
        self.assertIn("dcf=off", t.dcf("status").stdout)

    def test_gpio_tree_and_button(self):
        t = self.twin()
        self.assertEqual(t.gpio(80), 1)
        self.assertEqual(t.gpio(119), 1)
        t.button(True)
        self.assertEqual(t.exec(["cat", "/sys/class/gpio/gpio119/value"]).stdout.strip(), "0")
        t.button(False)
        self.assertEqual(t.exec(["cat", "/sys/class/gpio/gpio119/value"]).stdout.strip(), "1")
        # An output written inside is seen from outside.
        t.sh("echo 1 > /sys/class/gpio/gpio66/value")
        self.assertEqual(t.gpio(66), 1)

    def test_links_in_the_tree_do_not_lead_to_the_host(self):
        t = self.twin()
        # The twin points a GPIO value file at a host file: the launcher refuses.
        t.sh("ln -sf /etc/hostname /sys/class/gpio/gpio122/value")
        host_hostname = read_host("/etc/hostname")
        with self.assertRaises(AssertionError):
            t.gpio(122, 1)
        self.assertEqual(read_host("/etc/hostname"), host_hostname)
        # The harness follows links the way the twin sees them.
        t.sh("echo twin-side > /tmp/target; ln -s /tmp/target /tmp/link")
        self.assertEqual(t.read("/tmp/link"), "twin-side\n")


if __name__ == "__main__":
    unittest.main()
