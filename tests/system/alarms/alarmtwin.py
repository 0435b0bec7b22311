"""Shared parts of the alarm system tests: a twin booted with the factory
configuration plus the test's settings, and the LAN SMTP server."""
import os
import re
import subprocess
import sys
import time

SRC = os.environ.get("ZEB_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.environ.get("ZEB_BUILD_DIR") or os.path.join(SRC, "build")
sys.path.insert(0, os.path.join(SRC, "tests", "system", "lib"))
LAN_SMTP = os.path.join(SRC, "sim", "peers", "lan-smtp")
LAN_ADDR = "192.168.46.1"
SMTP_PORT = 2525
SMTP_USER = "zebmail"
SMTP_PASSWORD = "right pw;\"x"


def missing_prerequisite():
    for what, path in (("zebapp", os.path.join(BUILD, "zebapp", "zebapp")),
                       ("mailsend", os.path.join(BUILD, "tools", "mailsend", "mailsend")),
                       ("shmpoke", os.path.join(BUILD, "tests", "system", "e2e", "shmpoke"))):
        if not os.path.exists(path):
            return what
    # The LAN runs the system's Python (its PATH has no other).
    if subprocess.run(["/usr/bin/python3", "-c", "import aiosmtpd"], capture_output=True).returncode != 0:
        return "python3-aiosmtpd"
    return None


def with_settings(conf, settings):
    """The INI text with keys replaced or added: {(section, key): value}."""
    out, section, done = [], None, set()

    def flush(sec):
        for (s, k), v in settings.items():
            if s == sec and (s, k) not in done:
                out.append("%s=%s" % (k, v))
                done.add((s, k))

    for line in conf.splitlines():
        m = re.match(r"^\[(.*)\]$", line.strip())
        if m:
            flush(section)
            section = m.group(1)
        elif "=" in line and (section, line.split("=", 1)[0].strip()) in settings:
            key = line.split("=", 1)[0].strip()
            line = "%s=%s" % (key, settings[(section, key)])
            done.add((section, key))
        out.append(line)
    flush(section)
    return "\n".join(out) + "\n"


def boot(testcase, settings):
    from zebtwin import Twin
    with open(os.path.join(SRC, "rootfs", "etc", "zeb.conf.init")) as f:
        conf = with_settings(f.read(), settings)
    # The first boot links the factory file and copies it over the working
    # one: both carry the test's settings.
    twin = Twin(emulator=True, zebapp=True, files={"/etc/zeb.conf": conf, "/etc/zeb.conf.init": conf})
    testcase.addCleanup(twin.stop)
    twin.start(timeout=90)
    twin.wait_for(lambda: twin.exists("/var/log/zeberror.log"), 90, "the alarm log")
    return twin


def start_smtp(testcase, twin):
    """The LAN SMTP server (STARTTLS, login required); its mail folder (a
    LanDir). The twin trusts its certificate."""
    # The LAN is a sandbox of its own (own user namespace, its tree owned
    # by its ids): the server and its mails live in its /tmp, and the host
    # reaches them only through commands run in the LAN, never by paths.
    with open(LAN_SMTP) as f:
        twin.lan_exec(["sh", "-c", "cat > /tmp/lan-smtp && mkdir -p /tmp/smtp"], input=f.read(), check=True)
    d = LanDir(twin, "/tmp/smtp")
    p = twin.lan_popen(["python3", "/tmp/lan-smtp", "serve", "--dir", "/tmp/smtp", "--listen", LAN_ADDR,
                        "--port", str(SMTP_PORT),
                        "--user", SMTP_USER, "--password", SMTP_PASSWORD],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    from zebtwin import stop_peer
    testcase.addCleanup(stop_peer, p)
    twin.wait_for(lambda: d.exists("ready"), 60, "the LAN SMTP server")
    twin.write("/etc/ssl/mailsend-ca.pem", d.read_text("cert.pem"))
    return d


class LanDir:
    """A folder in the twin's LAN, read through commands run there."""

    def __init__(self, twin, path):
        self.twin, self.path = twin, path

    def _name(self, name):
        if "/" in name or name in ("", ".", ".."):
            raise ValueError("not a plain file name: %r" % name)
        return self.path + "/" + name

    def exists(self, name):
        return self.twin.lan_exec(["test", "-f", self._name(name)]).returncode == 0

    def read_text(self, name):
        r = self.twin.lan_exec(["cat", self._name(name)], check=True)
        return r.stdout


def mail_settings(password):
    return {("MAIL", "Mode"): "1", ("MAIL", "Mailmask"): "01 00 00 00 00 00 00 00",
            ("MAIL", "Mailservername"): LAN_ADDR, ("MAIL", "MailserverPort"): str(SMTP_PORT),
            ("MAIL", "Dest_addr1"): "ops@lan.example", ("MAIL", "Dest_addr2"): "night@lan.example",
            ("MAIL", "From_addr"): "zeb@lan.example", ("MAIL", "Reply_addr"): "noreply@lan.example",
            ("MAIL", "AuthMode"): "3", ("MAIL", "User"): SMTP_USER, ("MAIL", "Password"): password}


def log_count(twin, text):
    return twin.read("/var/log/zeb.log").count(text)


def main():
    """Runs the test module's cases; a missing prerequisite is a failure
    (the set-up builds and installs everything these tests need)."""
    import unittest
    missing = missing_prerequisite()
    if missing:
        print("FAILED: needs", missing)
        sys.exit(1)
    unittest.main(module="__main__")
