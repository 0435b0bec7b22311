"""A twin is sealed: what its programs do inside (hostile firmware
included) never reaches the host. Each case is a way out that a twin with
host root's identity had; every one of them is tried here and must fail,
without harming the machine that runs the test."""

import errno
import fcntl
import os
import select
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_twin import FORBIDDEN_CAPS, TwinCase  # noqa: E402
from zebtwin import SRC_DIR, Twin, TwinError  # noqa: E402

TWINTREE = os.path.join(SRC_DIR, "sim", "sandbox", "twintree.py")


class SealCase(TwinCase):
    def host_dir(self):
        """A host directory with one marker file, for links to point at."""
        d = tempfile.mkdtemp(prefix="zeb-host-")
        self.addCleanup(shutil.rmtree, d, True)
        os.chmod(d, 0o755)
        with open(os.path.join(d, "marker"), "w") as f:
            f.write("host\n")
        return d

    def host_file(self, text):
        fd, path = tempfile.mkstemp(prefix="zeb-host-")
        os.write(fd, text.encode())
        os.close(fd)
        os.chmod(path, 0o644)
        self.addCleanup(os.unlink, path)
        return path

    def assertUntouched(self, d):
        self.assertEqual(os.listdir(d), ["marker"])
        self.assertEqual(stat.S_IMODE(os.stat(d).st_mode), 0o755)
        with open(os.path.join(d, "marker")) as f:
            self.assertEqual(f.read(), "host\n")


PY_BY_HANDLE = r"""
import ctypes, os, struct
libc = ctypes.CDLL(None, use_errno=True)
out = []
mfd = os.open("/", os.O_RDONLY)
# The handle of a file of the tree, and one made up for the file system's
# root directory (inode 2, generation 0), the way to the host's files.
buf = ctypes.create_string_buffer(8 + 128)
struct.pack_into("Ii", buf, 0, 128, 0)
mount_id = ctypes.c_int()
libc.name_to_handle_at(-100, b"/etc", buf, ctypes.byref(mount_id), 0)
root = ctypes.create_string_buffer(16)
struct.pack_into("IiII", root, 0, 8, 1, 2, 0)
for handle in (buf, root):
    fd = libc.open_by_handle_at(mfd, handle, 0o200000)
    out.append("%d:%d" % (fd, ctypes.get_errno() if fd < 0 else 0))
print(" ".join(out))
"""

PY_FORK_BOMB = r"""
import os, signal
kids, err = [], 0
for _ in range(5000):
    try:
        pid = os.fork()
    except OSError as e:
        err = e.errno
        break
    if pid == 0:
        signal.pause()
        os._exit(0)
    kids.append(pid)
for k in kids:
    os.kill(k, 9)
for k in kids:
    os.waitpid(k, 0)
print(len(kids), err)
"""

PY_LEASE = r"""
import fcntl, os
for path in ("/usr/bin/busybox", "/usr/lib/os-release"):
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.fcntl(fd, 1024, fcntl.F_RDLCK)  # F_SETLEASE
        print(path, "leased")
    except OSError as e:
        print(path, e.errno)
"""

PY_PRIORITY = r"""
import ctypes, os
libc = ctypes.CDLL(None, use_errno=True)
out = []
try:
    with open("/proc/self/oom_score_adj", "w") as f:
        f.write("-1000")
    out.append("oom:lowered")
except OSError as e:
    out.append("oom:%d" % e.errno)
try:
    os.nice(-5)
    out.append("nice:raised")
except OSError as e:
    out.append("nice:%d" % e.errno)
try:
    os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
    out.append("fifo:set")
except OSError as e:
    out.append("fifo:%d" % e.errno)
size = 128 << 20
buf = ctypes.create_string_buffer(size)
rc = libc.mlock(buf, ctypes.c_size_t(size))
out.append("mlock:%d" % (0 if rc == 0 else ctypes.get_errno()))
print(" ".join(out))
"""

PY_KEYRING = r"""
import ctypes
libc = ctypes.CDLL(None, use_errno=True)
# keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0): the keyring
# inherited from the launcher.
rc = libc.syscall(250, 0, -3, 0, 0, 0)
print(rc, ctypes.get_errno())
"""


class EscapeTest(SealCase):
    """Kernel interfaces that reached the host from a root twin."""

    def test_by_handle_open_of_the_file_systems_root_is_refused(self):
        t = self.twin()
        r = t.exec(["python3", "-c", PY_BY_HANDLE], check=True)
        self.assertEqual(r.stdout.split(), ["-1:%d" % errno.EPERM] * 2, r.stderr)

    def test_leases_on_host_files_are_refused(self):
        t = self.twin()
        lines = t.exec(["python3", "-c", PY_LEASE], check=True).stdout.splitlines()
        self.assertEqual(len(lines), 2, lines)
        for line in lines:
            self.assertIn(line.split()[1], (str(errno.EPERM), str(errno.EACCES)), line)

    def test_the_launchers_keyrings_are_out_of_reach(self):
        t = self.twin()
        rc, err = t.exec(["python3", "-c", PY_KEYRING], check=True).stdout.split()
        self.assertEqual(rc, "-1")
        self.assertNotEqual(err, "0")

    def test_immutable_files_cannot_be_made(self):
        t = self.twin()
        t.sh("echo x > /etc/imm", check=True)
        self.assertNotEqual(t.exec(["chattr", "+i", "/etc/imm"]).returncode, 0)
        # The host removes the whole tree, this file included.
        path = t.host_path("/etc/imm")
        os.unlink(path)
        self.assertFalse(os.path.lexists(path))

    def test_a_setuid_root_plant_is_nobodys_root_on_the_host(self):
        t = self.twin()
        t.sh("cp /usr/bin/id /tmp/plant && chown 0:0 /tmp/plant && chmod 4755 /tmp/plant", check=True)
        t.exec(["setcap", "cap_sys_admin+ep", "/tmp/plant"])
        st = os.lstat(t.host_path("/tmp/plant"))
        self.assertTrue(st.st_mode & stat.S_ISUID)
        self.assertNotEqual(st.st_uid, 0)
        self.assertNotEqual(st.st_gid, 0)
        # Only root reaches the tree on the host.
        top = os.stat(t.dir)
        self.assertEqual((top.st_uid, stat.S_IMODE(top.st_mode) & 0o077), (0, 0))
        # A file capability set inside belongs to the twin's root id
        # (version 3 with a root id), not to the host's root.
        try:
            cap = os.getxattr(t.host_path("/tmp/plant"), "security.capability")
        except OSError:
            cap = b""
        if cap:
            self.assertEqual(struct.unpack_from("<I", cap)[0] >> 24, 3)
            self.assertNotEqual(struct.unpack_from("<I", cap, 20)[0], 0)

    def test_a_fork_bomb_stays_within_the_task_limit(self):
        t = self.twin(env={"ZEB_TWIN_TASKS": "150"})
        count, err = t.exec(["python3", "-c", PY_FORK_BOMB], timeout=120, check=True).stdout.split()
        self.assertLess(int(count), 150)
        self.assertEqual(int(err), errno.EAGAIN)
        # The twin itself goes on.
        self.assertEqual(t.exec(["true"]).returncode, 0)

    def test_priority_and_pinned_memory_stay_bounded(self):
        # No way to make the OOM killer pick host processes first, to starve
        # the host's CPUs or to pin much of its memory.
        t = self.twin()
        out = dict(item.split(":") for item in t.exec(["python3", "-c", PY_PRIORITY], check=True).stdout.split())
        self.assertEqual(sorted(out), ["fifo", "mlock", "nice", "oom"])
        for what in ("oom", "nice", "fifo"):
            self.assertIn(out[what], (str(errno.EPERM), str(errno.EACCES)), out)
        self.assertIn(out["mlock"], (str(errno.ENOMEM), str(errno.EPERM), str(errno.EAGAIN)), out)

    def test_the_twin_runs_in_bounded_control_groups(self):
        sys.path.insert(0, os.path.join(SRC_DIR, "sim", "sandbox"))
        import twinlimits
        t = self.twin(env={"ZEB_TWIN_TASKS": "300", "ZEB_TWIN_MEMORY": str(1 << 30)})
        with open(os.path.join(t.dir, "state", "init")) as f:
            pid = int(f.read().split()[0])
        groups = twinlimits.groups_of(pid)
        if not groups:
            self.skipTest("no usable control group on this machine (the rlimits hold)")
        bounds = {}
        for d in groups:
            for name in ("pids.max", "memory.max", "memory.limit_in_bytes"):
                if os.path.exists(os.path.join(d, name)):
                    with open(os.path.join(d, name)) as f:
                        bounds[name] = f.read().strip()
        self.assertEqual(bounds.get("pids.max"), "300", bounds)
        self.assertIn(str(1 << 30), (bounds.get("memory.max"), bounds.get("memory.limit_in_bytes")), bounds)
        # The limits of an entered command are the twin's.
        limits = t.exec(["cat", "/proc/self/limits"], check=True).stdout
        self.assertIn(["300", "300"], [l.split()[2:4] for l in limits.splitlines() if l.startswith("Max processes")])

    def test_dev_is_small(self):
        t = self.twin()
        r = t.sh("dd if=/dev/zero of=/dev/fill bs=1M count=64 2>&1; stat -c %s /dev/fill; rm -f /dev/fill")
        size = int(r.stdout.split()[-1])
        self.assertLessEqual(size, 16 << 20, r.stdout)


PY_WATCHER = r"""
import os, sys, time, ctypes
libc = ctypes.CDLL(None, use_errno=True)
PTRACE_SEIZE, PTRACE_INTERRUPT, PTRACE_DETACH, WALL = 0x4206, 0x4207, 17, 0x40000000
seen = set(os.listdir("/proc"))
end = time.monotonic() + float(sys.argv[1])
out = open("/tmp/watch.log", "w")
open("/tmp/watch.ready", "w").close()
while time.monotonic() < end:
    for p in os.listdir("/proc"):
        if not p.isdigit() or p in seen:
            continue
        seen.add(p)
        # Seized and stopped: the state a process of the twin could drive.
        seized = libc.ptrace(PTRACE_SEIZE, int(p), 0, 0) == 0
        if seized:
            libc.ptrace(PTRACE_INTERRUPT, int(p), 0, 0)
            try:
                os.waitpid(int(p), WALL)
            except OSError:
                pass
        try:
            status = open("/proc/%s/status" % p).read()
        except OSError:
            continue
        caps = [l.split()[1] for l in status.splitlines() if l.startswith(("CapEff", "CapPrm", "NoNewPrivs", "Seccomp:"))]
        out.write("%s %d %s\n" % (p, seized, " ".join(caps)))
        out.flush()
        if seized:
            libc.ptrace(PTRACE_DETACH, int(p), 0, 0)
"""

PY_TIOCSTI = r"""
import fcntl, os, termios
res = []
fds = [0, 1, 2]
try:
    fds.append(os.open("/dev/tty", os.O_RDWR))
except OSError as e:
    res.append("tty:%d" % e.errno)
for fd in fds:
    try:
        for ch in b"echo PWNED\n":
            fcntl.ioctl(fd, termios.TIOCSTI, bytes([ch]))
        res.append("%d:pushed" % fd)
    except OSError as e:
        res.append("%d:%d" % (fd, e.errno))
print(" ".join(res), open("/proc/self/stat").read().split()[6])
"""


class EnterTest(SealCase):
    """Commands entered into a running twin (exec, menu, dcf, lan-exec)."""

    def test_an_entering_process_is_never_more_than_the_twin(self):
        t = self.twin()
        t.sh("(python3 -c '%s' 60 </dev/null >/dev/null 2>&1 &)" % PY_WATCHER.replace("'", "'\"'\"'"),
             check=True)
        t.wait_for(lambda: t.exists("/tmp/watch.ready"), 20, "the watcher")
        # Short commands, where the window between entering and exec would be.
        for _ in range(15):
            t.exec(["true"])
        # Commands that wait until the watcher has seized and recorded them.
        wait_seen = 'for i in $(seq 300); do grep -q "^$$ " /tmp/watch.log && exit 0; sleep 0.1; done; exit 1'
        for _ in range(3):
            t.exec(["sh", "-c", wait_seen], check=True)
        lines = [l.split() for l in t.read("/tmp/watch.log").splitlines()]
        # Those with a full record: pid, seized, CapPrm, CapEff, NoNewPrivs, Seccomp.
        full = [l for l in lines if len(l) == 6]
        for pid, _, prm, eff, nnp, seccomp in full:
            for caps in (prm, eff):
                for bit in FORBIDDEN_CAPS:
                    self.assertFalse(int(caps, 16) & (1 << bit), "pid %s: %s" % (pid, caps))
        # An entered process is born with no new privileges and the filter.
        entered = [l for l in full if l[4] == "1" and l[5] == "2"]
        self.assertGreaterEqual(len(entered), 3, lines)

    def test_terminal_input_cannot_be_pushed_into_the_users_terminal(self):
        t = self.twin()
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)

        def user_terminal():
            # The terminal is this command's controlling terminal, as a
            # user's shell has it.
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        p = subprocess.Popen(t._twin("exec", "python3", "-c", PY_TIOCSTI), stdin=slave, stdout=slave,
                             stderr=subprocess.PIPE, preexec_fn=user_terminal)
        out = b""
        end = time.monotonic() + 60
        while p.poll() is None and time.monotonic() < end:
            if select.select([master], [], [], 0.1)[0]:
                out += os.read(master, 4096)
        p.wait(10)
        while select.select([master], [], [], 0.2)[0]:
            try:
                out += os.read(master, 4096)
            except OSError:
                break
        self.assertEqual(p.returncode, 0, p.stderr.read())
        # Whatever the command pushed went into its own terminal: nothing
        # waits in the user's terminal to be read by the user's shell.
        fl = fcntl.fcntl(slave, fcntl.F_GETFL)
        fcntl.fcntl(slave, fcntl.F_SETFL, fl | os.O_NONBLOCK)
        try:
            pending = os.read(slave, 4096)
        except BlockingIOError:
            pending = b""
        self.assertNotIn(b"PWNED", pending)
        # And its controlling terminal is not the user's.
        tty_nr = int(out.split()[-1])
        self.assertNotEqual(tty_nr, os.fstat(slave).st_rdev, out)


class TreeLinkTest(SealCase):
    """The host acting on a tree whose names the twin controls."""

    def test_update_and_reflash_never_follow_links_planted_in_the_tree(self):
        t = self.twin()
        h = self.host_dir()
        # The twin removes what used to be its "flashed" mark and points
        # directories the flash writes into at a host directory.
        t.sh("rm -f /twin/flashed; rm -rf /tmp && ln -s %s /tmp; rm -rf /cfg && ln -s %s /cfg;"
             " rm -rf /var/spool && ln -s %s /var/spool" % (h, h, h), check=True)
        t.stop_keep_root()
        try:
            t.start(update=True)
        except TwinError:
            pass
        self.assertUntouched(h)
        # A reset flashes a new tree in place of the old one.
        r = subprocess.run(t._twin("reset"), capture_output=True, text=True, timeout=120,
                           env=dict(t.env, ZEB_BUILD=t.build_dir))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertUntouched(h)
        self.assertFalse(os.path.islink(t.host_path("/tmp")))

    def test_reboot_reason_and_hostname_are_read_without_following_links(self):
        secret = self.host_file("host-secret-line\n")
        t = Twin(emulator=False, zebapp=False)
        self.addCleanup(t.stop)
        t.start()
        t.sh("ln -sf %s /etc/hostname" % secret, check=True)
        t.stop_keep_root()
        t.start()
        self.assertNotIn("host-secret", t.exec(["hostname"]).stdout)
        # A reset whose reason is a link to a host file, a FIFO, an endless
        # device: the launcher reads none of them and ends in time.
        for plant in ("ln -s %s /twin/run/reboot" % secret, "mkfifo /twin/run/reboot",
                      "ln -s /dev/urandom /twin/run/reboot"):
            with self.subTest(plant=plant):
                t.sh("rm -f /twin/run/reboot; %s; kill -KILL -1" % plant)
                reason = t.wait_reset(30)
                self.assertNotIn("host-secret", reason + t.log())
                t.stop_keep_root()
                t.start()

    def test_harness_files_are_not_written_through_links(self):
        target = self.host_file("host\n")
        t = self.twin()
        # The names a harness with fixed temporary names would use.
        t.sh("for n in zeb.conf.tmp-harness .zeb.conf.tmp zeb.conf.tmp; do ln -sf %s /etc/$n; done" % target,
             check=True)
        t.write("/etc/zeb.conf", "[GENERAL]\n")
        with open(target) as f:
            self.assertEqual(f.read(), "host\n")
        self.assertEqual(t.read("/etc/zeb.conf"), "[GENERAL]\n")

    def test_links_at_mount_points_do_not_reach_the_host(self):
        h = self.host_dir()
        secret = self.host_file("host-secret\n")
        t = Twin(emulator=False, zebapp=False)
        self.addCleanup(t.stop)
        t.start()
        t.stop_keep_root()
        # What the twin could leave in its tree for the next boot: a stand-in
        # that is a link to a host file, a dangling link where the real
        # busybox is mounted.
        root = t.root
        standin = os.path.join(root, "twin/standins/zebapp/bin/zebhwtest")
        os.makedirs(os.path.dirname(standin), exist_ok=True)
        if os.path.lexists(standin):
            os.unlink(standin)
        os.symlink(secret, standin)
        busybox = os.path.join(root, "twin/real/busybox")
        os.makedirs(os.path.dirname(busybox), exist_ok=True)
        if os.path.lexists(busybox):
            os.unlink(busybox)
        os.symlink(os.path.join(h, "planted"), busybox)
        t.start()
        self.assertNotIn("host-secret", t.exec(["cat", "/zebapp/bin/zebhwtest"]).stdout)
        self.assertEqual(t.exec(["/twin/real/busybox", "true"]).returncode, 0)
        self.assertUntouched(h)
        t.stop_keep_root()
        # The folder of the stand-ins and /lib/modules as links to a host
        # directory.
        os.rename(os.path.join(root, "zebapp/bin"), os.path.join(root, "zebapp/bin.moved"))
        os.symlink(h, os.path.join(root, "zebapp/bin"))
        shutil.rmtree(os.path.join(root, "usr/lib/modules"))
        os.symlink(h, os.path.join(root, "usr/lib/modules"))
        try:
            t.start(timeout=30)
            booted = True
        except TwinError:
            booted = False
        self.assertUntouched(h)
        if booted:
            self.assertNotIn("marker", t.exec(["ls", "/lib/modules", "/zebapp/bin"]).stdout)

    def test_gpio_through_a_link_is_refused(self):
        t = self.twin()
        target = self.host_file("host\n")
        t.sh("ln -sf %s /sys/class/gpio/gpio122/value" % target, check=True)
        with self.assertRaises(TwinError):
            t.gpio(122, 1)
        with self.assertRaises(TwinError):
            t.gpio(122)
        with open(target) as f:
            self.assertEqual(f.read(), "host\n")


class TreeAccessTest(SealCase):
    """twintree.py, the host's one way into a tree, on planted names."""

    def tree(self):
        root = tempfile.mkdtemp(prefix="zeb-tree-")
        self.addCleanup(shutil.rmtree, root, True)
        os.makedirs(os.path.join(root, "twin/run"))
        os.makedirs(os.path.join(root, "sys/class/gpio/gpio66"))
        return root

    def run_tree(self, root, *args, input=b""):
        return subprocess.run([TWINTREE, root] + list(args), input=input, capture_output=True, timeout=30)

    def test_planted_names_are_replaced_or_refused(self):
        target = self.host_file("host\n")
        h = self.host_dir()
        root = self.tree()
        os.symlink(target, os.path.join(root, "twin/run/net-ready"))
        os.symlink(target, os.path.join(root, "sys/class/gpio/gpio66/value"))
        os.mkfifo(os.path.join(root, "twin/run/reboot"))
        os.symlink(h, os.path.join(root, "etc"))
        # A write replaces a link with a file of the tree.
        self.assertEqual(self.run_tree(root, "write", "/twin/run/net-ready").returncode, 0)
        self.assertFalse(os.path.islink(os.path.join(root, "twin/run/net-ready")))
        # An in-place write, a read, a write below a linked folder: refused.
        for args in (("overwrite", "/sys/class/gpio/gpio66/value"), ("read", "/sys/class/gpio/gpio66/value"),
                     ("read", "/twin/run/reboot"), ("write", "/etc/hostname"), ("read", "/etc/marker")):
            with self.subTest(args=args):
                self.assertEqual(self.run_tree(root, *args, input=b"1\n").returncode, 1)
        with open(target) as f:
            self.assertEqual(f.read(), "host\n")
        self.assertUntouched(h)

    def test_reads_are_bounded_and_printable(self):
        root = self.tree()
        with open(os.path.join(root, "twin/run/reboot"), "wb") as f:
            f.write(b"watchdog\x1b]0;title\x07\x1b[2J" + b"x" * 100000)
        out = self.run_tree(root, "read", "/twin/run/reboot", "64").stdout
        self.assertLessEqual(len(out), 64)
        self.assertTrue(out.startswith(b"watchdog"))
        self.assertNotIn(b"\x1b", out)
        self.assertNotIn(b"\x07", out)

    def test_new_files_belong_to_the_trees_owner(self):
        root = self.tree()
        os.chown(root, 100123, 100123)
        self.assertEqual(self.run_tree(root, "write", "/a/b/c", input=b"x").returncode, 0)
        for rel in ("a", "a/b", "a/b/c"):
            st = os.lstat(os.path.join(root, rel))
            self.assertEqual((st.st_uid, st.st_gid), (100123, 100123), rel)
        self.assertEqual(sorted(os.listdir(os.path.join(root, "a/b"))), ["c"])


class StatusTest(unittest.TestCase):
    def test_down_and_status_of_a_stopped_twin_print_whole_lines(self):
        d = tempfile.mkdtemp(prefix="zeb-twin-")
        self.addCleanup(shutil.rmtree, d, True)
        twin = os.path.join(SRC_DIR, "sim", "sandbox", "twin")
        down = subprocess.run([twin, "--dir", d, "down"], capture_output=True, text=True)
        status = subprocess.run([twin, "--dir", d, "status"], capture_output=True, text=True)
        self.assertEqual(down.stdout, "twin: not running\n")
        self.assertEqual(status.stdout, "not running: %s\n" % d)
        self.assertEqual(status.returncode, 1)


if __name__ == "__main__":
    unittest.main()
