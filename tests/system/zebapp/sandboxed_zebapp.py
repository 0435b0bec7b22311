"""Runs zebapp inside a throwaway twin root (sim/sandbox/run-in-sandbox) for
the daemon's start-up tests, with optional fake device nodes (fakedev.py)."""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

SRC = os.environ.get("ZEB_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "../../..")))
BUILD = os.environ.get("ZEB_BUILD_DIR", os.path.join(SRC, "build"))
RUN_IN_SANDBOX = os.environ.get("ZEB_RUN_IN_SANDBOX", os.path.join(SRC, "sim/sandbox/run-in-sandbox"))
HERE = os.path.dirname(os.path.abspath(__file__))
FAKEDEV = os.path.join(HERE, "fakedev.py")
SHMPEEK = os.path.join(HERE, "shmpeek.py")
sys.path.insert(0, os.path.join(SRC, "sim", "sandbox"))
from twintree import Tree  # noqa: E402  (file access beneath the tree, no links)
# The helpers go into the tree itself, at these paths: inside the sandbox
# only the twin's own source and build trees are visible besides.
HELPERS = {"/twin/test/fakedev.py": FAKEDEV, "/twin/test/shmpeek.py": SHMPEEK}

# Device nodes the daemon opens, served by fakedev.py when no emulator runs.
ALL_NODES = ["/dev/i2c-0", "/dev/watchdog", "/dev/timemod_0", "/dev/timemod_2", "/dev/timemod_3",
             "/dev/timemod_4", "/dev/timemod_6"]

# What a started daemon needs besides the flashed tree (run-in-sandbox does not
# run the twin's boot script): the shell users' folder.
BOOT_SETUP = "mkdir -p /tmp/zebhome/etc"

# Waits (up to ~30 s) until a line of the daemon log holds the text.
def wait_log(text, count=1):
    return ("for i in $(seq 300); do [ $(grep -c -F %s /var/log/zeb.log 2>/dev/null || echo 0) -ge %d ] "
            "&& break; sleep 0.1; done" % (shlex.quote(text), count))


def wait_ready(seconds=30):
    """Waits until the daemon's published state word has bit 0 (the
    configuration thread's start-up, network set-up included, is done)."""
    return ("for i in $(seq %d); do s=$(python3 /twin/test/shmpeek.py read 320 1 2>/dev/null); "
            "[ -n \"$s\" ] && [ $((0x$s & 1)) = 1 ] && break; sleep 0.1; done" % (seconds * 10))


def start_nodes(nodes):
    return ("python3 /twin/test/fakedev.py /var/log/fakedev.log %s &\n"
            "for i in $(seq 100); do ok=1; for n in %s; do [ -S $n ] || ok=0; done; "
            "[ $ok = 1 ] && break; sleep 0.05; done" % (" ".join(nodes), " ".join(nodes)))


def sandbox_available():
    return os.access(RUN_IN_SANDBOX, os.X_OK) and os.path.isdir(BUILD)


class Twin:
    """One throwaway root tree; run() boots a sandbox on it for one command."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zebapp-systest.")
        self.root = os.path.join(self.dir, "root")
        self.flashed = False

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run(self, script, timeout=120):
        """Flashes the tree and runs a bash script in the twin (once per
        Twin); returns (exit status, output)."""
        if not self.flashed:
            # Flashed once; the helpers are written with the tree's owner,
            # under random names, never through a link.
            subprocess.run([RUN_IN_SANDBOX, "--build", BUILD, "--keep-root", self.root, "--", "true"],
                           check=True, timeout=timeout)
            with Tree(self.root) as tree:
                for path, src in HELPERS.items():
                    with open(src, "rb") as f:
                        tree.write_bytes(path, f.read(), 0o755)
            self.flashed = True
        args = [RUN_IN_SANDBOX, "--build", BUILD, "--keep-root", self.root, "--no-install", "--",
                "/bin/bash", "-c", script]
        proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return proc.returncode, proc.stdout.decode(errors="replace")

    def zebapp(self, args="", nodes=(), timeout=120, program="/zebapp/bin/zebapp", setup=""):
        """Runs zebapp with fake device nodes after a set-up script; returns
        (status, output, seconds)."""
        lines = ["set -u", setup]
        if nodes:
            lines.append(start_nodes(nodes))
        lines.append("%s %s; rc=$?" % (program, args))
        lines.append("exit $rc")
        t0 = time.monotonic()
        rc, out = self.run("\n".join(lines), timeout)
        return rc, out, time.monotonic() - t0

    def file(self, path):
        """A regular file of the tree as the twin sees it (None if missing)."""
        try:
            with Tree(self.root) as tree:
                return tree.read_bytes(tree.resolve(path)).decode(errors="replace")
        except FileNotFoundError:
            return None

    def log_texts(self):
        """Texts of /var/log/zeb.log: level word and message of each line."""
        text = self.file("/var/log/zeb.log") or ""
        return [line[26:] for line in text.splitlines()]
