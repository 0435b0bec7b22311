"""Throwaway twins for system tests (Python 3 standard library only).

A system test is a unittest script registered in its folder's CMakeLists.txt:

    zeb_add_script_test(NAME my_system_test
        COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/test_my.py
        LABELS system TIMEOUT 300)

CTest sets ZEB_BUILD_DIR and ZEB_SOURCE_DIR. The script imports this module:

    import os, sys, unittest
    sys.path.insert(0, os.path.join(os.environ["ZEB_SOURCE_DIR"], "tests/system/lib"))
    from zebtwin import Twin

    class MyTest(unittest.TestCase):
        def test_something(self):
            twin = Twin(emulator=True, zebapp=True,
                        files={"/etc/zeb.conf": "[GENERAL]\\n..."})
            self.addCleanup(twin.stop)        # stops it also when the test fails
            twin.start()
            out = twin.exec(["cat", "/ram/dataofs"]).stdout
            twin.wait_for(lambda: twin.exists("/var/log/zeb.log"), 20, "zebapp log")
            twin.gpio(119, 0)                 # press the reset button
            print(twin.clock())               # the twin's system time (seconds)

    if __name__ == "__main__":
        unittest.main()

Twin(...) options:
    emulator  start /twin/bin/zeb-emulator (default True; if built)
    zebapp    start "/zebapp/bin/zebapp -d" (default True; if built)
    files     {twin path: str | bytes} placed in the root tree before boot
    restart   boot again after a reset (default False: the twin ends and
              last_reboot() tells why)
    net       give the twin its eth0 and a LAN (default True): lan0 is
              192.168.46.1/16 in the LAN, where lan_exec() runs peers
    forwards  ["tcp:HOSTPORT:TWINPORT", ...] host loopback ports forwarded
              into the twin (default none; pick free ports, tests run in
              parallel)
    env       {name: value} for the launcher (e.g. ZEB_TWIN_TASKS, the
              twin's task limit)
    variant   "zeb" or "zebit": the product data of that variant (the
              launcher's --variant; default: the tree's own, ZEB)
Each twin has its own temporary root and namespaces; twins started by
parallel tests do not collide with each other or with ./appliance run.

Methods: start(update=False), stop(), stop_keep_root() (power off; start()
boots the same tree again), running(), exec(argv, input=None, timeout=60,
check=False) -> subprocess.CompletedProcess (text), sh(script) (the same
through /bin/sh -c), lan_exec(argv, ...) / lan_sh(script) (the same in the
LAN; for a long-running peer use lan_popen(argv) and end it with stop_peer), read(path) / read_bytes(path), write(path, data),
exists(path), host_path(path) (the file of the root tree on the host; look,
never write or open through it: the tree is the twin's, use read/write),
gpio(n[, value]), button(pressed), clock() (twin's time, float seconds),
wait_for(fn, timeout, what) (polls fn until it is truthy, else fails with
`what`), wait_reset(timeout) (waits for the twin to end, returns the reset
reason), last_reboot(), dcf(*args, input=None) (the emulator's DCF77 model),
log() (the launcher's output).
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SRC_DIR = os.environ.get("ZEB_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD_DIR = os.environ.get("ZEB_BUILD_DIR") or os.path.join(SRC_DIR, "build")
TWIN = os.path.join(SRC_DIR, "sim", "sandbox", "twin")
sys.path.insert(0, os.path.join(SRC_DIR, "sim", "sandbox"))
from twintree import Tree  # noqa: E402  (file access beneath the tree, no links)



PR_SET_PDEATHSIG = 1


def stop_peer(process, timeout=10):
    """Ends a peer started with lan_popen (or any subprocess.Popen): SIGTERM,
    up to `timeout` seconds for it to end, then SIGKILL; the process is
    collected either way. A peer that has already ended is only collected."""
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


# ctest reports a test that exits with this code as skipped, not passed
# (SKIP_RETURN_CODE of zeb_add_script_test).
SKIP_EXIT = 77


def main_unless_missing(why):
    """Runs the module's tests, or, when a prerequisite is missing (`why`
    names it), exits with SKIP_EXIT so the run shows the test as skipped."""
    import unittest
    if why:
        print("SKIP: needs %s" % why)
        sys.exit(SKIP_EXIT)
    unittest.main(module="__main__", verbosity=2)


def _stop_with_parent():
    """In the launcher's child before exec: SIGTERM when the test process
    dies (a test runner's time-out kills it outright), so that the launcher
    stops its twin instead of running on without anyone."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)

class TwinError(AssertionError):
    """A twin did not do what the test needed (start, command, condition)."""


class Twin:
    def __init__(self, emulator=True, zebapp=True, files=None, restart=False, build_dir=None,
                 net=True, forwards=None, env=None, variant=None):
        self.net = net
        self.variant = variant
        self.env = dict(os.environ, **(env or {}))
        self.forwards = list(forwards or [])
        self.emulator = emulator
        self.zebapp = zebapp
        self.files = dict(files or {})
        self.restart = restart
        self.build_dir = build_dir or BUILD_DIR
        self.dir = None
        self.root = None
        self._proc = None
        self._log = None

    # ---- life ----------------------------------------------------------

    def _twin(self, *args):
        return [TWIN, "--dir", self.dir] + list(args)

    def start(self, timeout=60, update=False):
        """Boots the twin (flashing a fresh root tree on the first call).
        update=True installs the current build into the existing tree first,
        as ./appliance run does."""
        if self.dir is None:
            self.dir = tempfile.mkdtemp(prefix="zeb-twin-")
            self.root = os.path.join(self.dir, "root")
            subprocess.run(self._twin("flash", "--build", self.build_dir), check=True,
                           stdout=subprocess.DEVNULL, env=self.env)
            for path, data in self.files.items():
                self.write(path, data)
        # Records of an earlier life must not look like this one's.
        if self.exists("/twin/run/ready"):
            with Tree(self.root) as tree:
                tree.unlink("/twin/run/ready")
        if os.path.lexists(os.path.join(self.dir, "state", "init")):
            os.remove(os.path.join(self.dir, "state", "init"))
        args = ["run", "--build", self.build_dir] + ([] if update else ["--no-update"])
        if not self.net:
            args.append("--no-net")
        if self.forwards:
            for fwd in self.forwards:
                args += ["--forward", fwd]
        else:
            args.append("--no-forward")
        if not self.emulator:
            args.append("--no-emulator")
        if not self.zebapp:
            args.append("--no-zebapp")
        if not self.restart:
            args.append("--no-restart")
        if self.variant:
            args += ["--variant", self.variant]
        self._log = open(os.path.join(self.dir, "launcher.log"), "ab")
        self._proc = subprocess.Popen(self._twin(*args), stdin=subprocess.DEVNULL,
                                      stdout=self._log, stderr=subprocess.STDOUT, env=self.env,
                                      preexec_fn=_stop_with_parent)
        self.wait_for(lambda: self.exists("/twin/run/ready") or self._proc.poll() is not None,
                      timeout, "the twin to boot")
        if self._proc.poll() is not None:
            raise TwinError("the twin ended while booting:\n" + self.log())
        self.wait_for(lambda: self._state_ready(), 10, "the launcher's records")
        return self

    def _state_ready(self):
        return os.path.exists(os.path.join(self.dir, "state", "init"))

    def running(self):
        return self._proc is not None and self._proc.poll() is None

    def stop(self, timeout=60):
        """Orderly stop (SIGTERM to zebapp, which resets the twin); the root
        tree is removed. Safe to call more than once."""
        self.stop_keep_root(timeout)
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def stop_keep_root(self, timeout=60):
        """Stops the twin but keeps its root tree: start() boots it again
        (power cycle)."""
        if self._proc is not None:
            if self._proc.poll() is None:
                subprocess.run(self._twin("down"), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=timeout + 5)
                try:
                    self._proc.wait(timeout)
                except subprocess.TimeoutExpired:
                    # bwrap dies with its parent, and the twin with it.
                    self._proc.kill()
                    self._proc.wait()
            self._proc = None
        if self._log is not None:
            self._log.close()
            self._log = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def wait_reset(self, timeout=60):
        """Waits until the twin ended (reset or stop); returns the reason."""
        try:
            self._proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TwinError("the twin did not reset within %s s" % timeout)
        return self.last_reboot()

    def last_reboot(self):
        try:
            with open(os.path.join(self.dir, "state", "last-reboot")) as f:
                reason = f.read().strip()
            if reason:
                return reason
        except OSError:
            pass
        try:
            return self.read_bytes("/twin/run/reboot", 512).decode(errors="replace").strip()
        except OSError:
            return ""

    def log(self):
        try:
            with open(os.path.join(self.dir, "launcher.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # ---- inside -----------------------------------------------------------

    def exec(self, argv, input=None, timeout=60, check=False):
        r = subprocess.run(self._twin("exec", *argv), input=input, capture_output=True,
                           text=True, timeout=timeout)
        if check and r.returncode != 0:
            raise TwinError("%s failed (%d):\n%s%s" % (argv, r.returncode, r.stdout, r.stderr))
        return r

    def sh(self, script, **kw):
        return self.exec(["/bin/sh", "-c", script], **kw)

    def lan_exec(self, argv, input=None, timeout=60, check=False):
        r = subprocess.run(self._twin("lan-exec", *argv), input=input, capture_output=True,
                           text=True, timeout=timeout)
        if check and r.returncode != 0:
            raise TwinError("LAN %s failed (%d):\n%s%s" % (argv, r.returncode, r.stdout, r.stderr))
        return r

    def lan_sh(self, script, **kw):
        return self.lan_exec(["/bin/sh", "-c", script], **kw)

    def lan_popen(self, argv, **kw):
        """A peer that keeps running in the LAN (subprocess.Popen); it ends
        with the twin's LAN at the latest."""
        return subprocess.Popen(self._twin("lan-exec", *argv), **kw)

    def clock(self):
        """The twin's system time as its processes see it, in seconds."""
        r = self.exec(["date", "+%s.%N"], check=True)
        return float(r.stdout.strip())

    # ---- the root tree ------------------------------------------------------

    def host_path(self, path):
        if not path.startswith("/"):
            raise ValueError("twin paths are absolute: %r" % path)
        rel = os.path.normpath(path).lstrip("/")
        if rel.startswith("lib/modules"):
            rel = "usr/" + rel  # /lib -> usr/lib as on the host
        return os.path.join(self.root, rel)

    def _rel(self, path):
        """The tree-relative name of the twin's path (for Tree)."""
        return "/" + os.path.relpath(self.host_path(path), self.root)

    def resolve(self, path, follow_last=True):
        """The twin's path with its symbolic links followed as the twin sees
        them (an absolute link stays inside the root tree); every access
        through Tree refuses a link that appears meanwhile, so a file the
        twin links to a host path is never read or written on the host."""
        with Tree(self.root) as tree:
            return tree.resolve(self._rel(path), follow_last)

    def read_bytes(self, path, limit=None):
        """A regular file of the twin (a FIFO or device is refused)."""
        with Tree(self.root) as tree:
            return tree.read_bytes(self._rel(self.resolve(path)), limit)

    def read(self, path):
        return self.read_bytes(path).decode(errors="replace")

    def write(self, path, data, mode=None):
        """Writes via a temporary file (random name, created exclusively,
        owned by the twin's root) and rename; a link at `path` itself is
        replaced, links in its directories are followed inside the twin."""
        with Tree(self.root) as tree:
            tree.write_bytes(self._rel(self.resolve(path, follow_last=False)),
                             data.encode() if isinstance(data, str) else data,
                             0o644 if mode is None else mode)

    def exists(self, path):
        try:
            with Tree(self.root) as tree:
                return tree.exists(self._rel(self.resolve(path, follow_last=False)))
        except OSError:
            return False

    # ---- hardware -------------------------------------------------------------

    def gpio(self, line, value=None):
        args = ["gpio", str(line)] + ([] if value is None else [str(int(value))])
        r = subprocess.run(self._twin(*args), capture_output=True, text=True)
        if r.returncode != 0:
            raise TwinError("gpio %s: %s" % (line, r.stderr))
        return None if value is not None else int(r.stdout.strip())

    def button(self, pressed):
        self.gpio(119, 0 if pressed else 1)

    def dcf(self, *args, input=None, timeout=60):
        return subprocess.run(self._twin("dcf", *args), input=input, capture_output=True,
                              text=True, timeout=timeout)

    # ---- waiting ----------------------------------------------------------------

    @staticmethod
    def wait_for(fn, timeout, what, interval=0.1):
        end = time.monotonic() + timeout
        while True:
            value = fn()
            if value:
                return value
            if time.monotonic() >= end:
                raise TwinError("timed out after %s s waiting for %s" % (timeout, what))
            time.sleep(interval)
