"""A menu in a twin on a tmux pane of 80x24: keys in, screen rows out."""

import os
import re
import shutil
import subprocess
import time


class MenuPane:
    def __init__(self, twin, name, command=None, record=None):
        """record: a host file that receives everything the menu writes (the
        menu starts only once the recording runs)."""
        self.twin = twin
        self.socket = "zebmenu-%d-%s" % (os.getpid(), name)
        self.name = name
        argv = command or twin._twin("menu")
        cmd = "exec " + " ".join("'%s'" % a.replace("'", "'\\''") for a in argv)
        if record:
            go = record + ".go"
            cmd = "while [ ! -e '%s' ]; do sleep 0.05; done; %s" % (go, cmd)
        # the pane stays after the menu ends, so that its last screen can be read
        self._tmux("new-session", "-d", "-s", name, "-x", "80", "-y", "24", cmd)
        self._tmux("set-option", "-t", name, "remain-on-exit", "on")
        if record:
            self._tmux("pipe-pane", "-o", "-t", name, "cat >> '%s'" % record)
            open(go, "w").close()

    def _tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), capture_output=True, text=True,
                              check=check, timeout=30)

    def close(self):
        self._tmux("kill-server", check=False)
        # the server leaves its socket behind
        path = os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"), "tmux-%d" % os.getuid(), self.socket)
        if os.path.exists(path):
            os.unlink(path)

    def rows(self):
        """The 24 rows of the screen (row 1 first)."""
        out = self._tmux("capture-pane", "-p", "-t", self.name, check=False).stdout
        rows = out.split("\n")
        return (rows + [""] * 24)[:24]

    def row(self, n):
        return self.rows()[n - 1]

    def screen(self):
        return "\n".join(r.rstrip() for r in self.rows())

    def send(self, text="", enter=True):
        if text:
            self._tmux("send-keys", "-t", self.name, "-l", "--", text)
        if enter:
            self._tmux("send-keys", "-t", self.name, "Enter")

    def escape(self):
        self._tmux("send-keys", "-t", self.name, "Escape")
        self._tmux("send-keys", "-t", self.name, "Enter")

    def dead(self):
        out = self._tmux("list-panes", "-t", self.name, "-F", "#{pane_dead}", check=False).stdout
        return out.strip() in ("1", "")

    def wait(self, fn, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if fn(self):
                return
            time.sleep(0.1)
        raise AssertionError("menu %s: %s not seen within %s s; screen:\n%s" % (self.name, what, timeout,
                                                                            self.screen()))

    def wait_row(self, n, prefix, timeout=20):
        """Waits until row n (text from column 4) begins with prefix."""
        self.wait(lambda p: p.row(n)[3:].startswith(prefix), timeout, "row %d %r" % (n, prefix))


def have_tmux():
    return shutil.which("tmux") is not None


def read_language(path):
    """{section: {key: text}} of a language file."""
    out, section = {}, None
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r"^\[(.*)\]$", line.strip())
            if m:
                section = m.group(1)
                out.setdefault(section, {})
            elif section and "=" in line and not line.startswith("#"):
                k, v = line.split("=", 1)
                out[section][k] = v
    return out
