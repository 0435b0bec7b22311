"""Runs zebapp inside a throwaway twin root (sim/sandbox/run-in-sandbox) for
the daemon's start-up tests, with optional fake device nodes (fakedev.py)."""
import os
import shutil
import subprocess
import tempfile
import time

SRC = os.environ.get("ZEB_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "../../..")))
BUILD = os.environ.get("ZEB_BUILD_DIR", os.path.join(SRC, "build"))
RUN_IN_SANDBOX = os.environ.get("ZEB_RUN_IN_SANDBOX", os.path.join(SRC, "sim/sandbox/run-in-sandbox"))
FAKEDEV = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakedev.py")


def sandbox_available():
    return os.access(RUN_IN_SANDBOX, os.X_OK) and os.path.isdir(BUILD)


class Twin:
    """One throwaway root tree; run() boots a sandbox on it for one command."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zebapp-systest.")
        self.root = os.path.join(self.dir, "root")
        # The helper goes into the tree itself: inside the sandbox only the
        # twin's own source and build trees are visible.
        os.makedirs(os.path.join(self.root, "twin/test"))
        shutil.copy(FAKEDEV, os.path.join(self.root, "twin/test/fakedev.py"))

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run(self, script, timeout=120):
        """Flashes the tree and runs a bash script in the twin (once per
        Twin); returns (exit status, output)."""
        args = [RUN_IN_SANDBOX, "--build", BUILD, "--keep-root", self.root, "--", "/bin/bash", "-c", script]
        proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return proc.returncode, proc.stdout.decode(errors="replace")

    def zebapp(self, args="", nodes=(), timeout=120, program="/zebapp/bin/zebapp", setup=""):
        """Runs zebapp with fake device nodes after a set-up script; returns
        (status, output, seconds)."""
        lines = ["set -u", setup]
        if nodes:
            lines.append("python3 /twin/test/fakedev.py /var/log/fakedev.log %s &" % " ".join(nodes))
            lines.append("for i in $(seq 100); do ok=1; for n in %s; do [ -S $n ] || ok=0; done; "
                         "[ $ok = 1 ] && break; sleep 0.05; done" % " ".join(nodes))
        lines.append("%s %s; rc=$?" % (program, args))
        lines.append("exit $rc")
        t0 = time.monotonic()
        rc, out = self.run("\n".join(lines), timeout)
        return rc, out, time.monotonic() - t0

    def file(self, path):
        try:
            with open(os.path.join(self.root, path.lstrip("/")), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def log_texts(self):
        """Texts of /var/log/zeb.log: level word and message of each line."""
        text = self.file("/var/log/zeb.log") or ""
        return [line[26:] for line in text.splitlines()]
