"""A twin booted with the time thread running on a chosen time
configuration, with helpers to read ntpd's state (mode 6 inside the twin),
ask it for the time from the LAN (ntpdig) and read fields of the shared
data buffer. Used by the time keeping system tests and the benchmark.
"""

import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("ZEB_SOURCE_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")), "tests/system/lib"))
from zebtwin import SRC_DIR, Twin, TwinError  # noqa: E402

TWIN_ADDR = "192.168.46.46"
LAN_ADDR = "192.168.46.1"
REFCLOCK = "127.127.250.3"
LAN_NTP = os.path.join(SRC_DIR, "sim", "peers", "lan-ntp")
DATAOFS_TABLE = os.path.join(SRC_DIR, "common", "sharedbuf", "dataofs_table.h")
SHM_CONST = os.path.join(SRC_DIR, "common", "sharedbuf", "shmconst.h")


def zeb_conf(**sections):
    """The factory configuration with keys replaced per section:
    zeb_conf(TIMESOURCE={"LocalType": 1}, TIMESOURCE1={"Server": "x"})."""
    with open(os.path.join(SRC_DIR, "rootfs", "etc", "zeb.conf.init")) as f:
        text = f.read()
    for section, keys in sections.items():
        head, sep, rest = text.partition("[%s]\n" % section)
        if not sep:
            raise ValueError("no section %s" % section)
        body, nl, tail = rest.partition("\n\n")
        for key, value in keys.items():
            body, n = re.subn(r"^%s=.*$" % key, "%s=%s" % (key, value), body, flags=re.M)
            if n != 1:
                raise ValueError("no key %s in %s" % (key, section))
        text = head + sep + body + nl + tail
    return text


def field(name):
    """(offset, size) of a shared buffer field, from the layout table."""
    with open(DATAOFS_TABLE) as f:
        m = re.search(r"X\(%s, (\d+), (\d+)\)" % re.escape(name), f.read())
    if not m:
        raise ValueError("no field %s" % name)
    return int(m.group(1)), int(m.group(2))


# Reads bytes of the daemon's shared segment (attached read-only) inside the twin.
SHM_READER = r"""
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
key = int(sys.argv[1])
shmid = libc.shmget(key, 0, 0)
if shmid < 0: sys.exit(2)
p = libc.shmat(shmid, None, 0o10000)
if p in (None, ctypes.c_void_p(-1).value): sys.exit(2)
for arg in sys.argv[2:]:
    off, n = map(int, arg.split(":"))
    print(ctypes.string_at(p + off, n).hex())
"""


def parse_vars(text):
    out = {}
    for part in text.replace("\n", " ").split(","):
        if "=" in part:
            k, v = part.split("=", 1)
            out[k.strip()] = v.strip().strip('"')
    return out


class TimeTwin:
    """A twin whose zebapp starts on `conf` (both the live and the factory
    file, so the first start's re-initialisation keeps it) with the DCF77
    model set to `dcf` before zebapp starts."""

    def __init__(self, conf, dcf="clean", env=None, files=None):
        all_files = {"/etc/zeb.conf": conf, "/etc/zeb.conf.init": conf}
        all_files.update(files or {})
        self.twin = Twin(zebapp=False, files=all_files, env=env)
        self.dcf_mode = dcf
        self.t_zebapp = None

    def start(self, update=False):
        """Boots the twin and starts zebapp."""
        self.twin.start(update=update)
        return self.start_zebapp()

    def start_zebapp(self):
        r = self.twin.dcf(self.dcf_mode)
        if r.returncode != 0:
            raise TwinError("dcf %s: %s" % (self.dcf_mode, r.stderr))
        self.t_zebapp = time.monotonic()
        r = self.twin.exec(["/zebapp/bin/zebapp", "-d"], timeout=30)
        if r.returncode not in (0, 1):
            raise TwinError("zebapp -d: %s" % r.stderr)
        return self

    def stop(self):
        self.twin.stop()

    def true_time(self):
        """True time: the host's clock (the twin's drifts on its own)."""
        return time.time()

    # ---- inside ----------------------------------------------------------

    def zeblog(self):
        return self.twin.read("/var/log/zeb.log") if self.twin.exists("/var/log/zeb.log") else ""

    def ntplog(self):
        return self.twin.read("/var/log/ntp.log") if self.twin.exists("/var/log/ntp.log") else ""

    def ntpq(self, command):
        r = self.twin.exec(["/zebapp/bin/ntpq", "-n", "-c", command, "127.0.0.1"], timeout=30)
        if r.returncode != 0 or "timed out" in r.stderr or "Socket error" in r.stderr or not r.stdout.strip():
            return None
        return r.stdout

    def sysvars(self):
        return parse_vars(self.ntpq("rv 0 leap,stratum,refid,peer") or "")

    def peers(self):
        """{srcadr: (selection, vars)} of ntpd's associations."""
        out = {}
        for line in (self.ntpq("as") or "").splitlines():
            f = line.split()
            if len(f) >= 8 and f[1].isdigit():
                v = parse_vars(self.ntpq("rv %s srcadr,stratum,reach,offset" % f[1]) or "")
                if "srcadr" in v:
                    out[v["srcadr"]] = (f[6], v)
        return out

    def system_peer(self):
        for adr, (sel, v) in self.peers().items():
            if sel == "sys.peer":
                return adr, v
        return None

    def shm(self, *names):
        """Raw bytes of shared buffer fields, or None before the segment exists."""
        with open(SHM_CONST) as f:
            key = re.search(r"CONFIG_SHM_KEY = (\d+)", f.read()).group(1)
        args = [key] + ["%d:%d" % field(n) for n in names]
        r = self.twin.exec(["python3", "-c", SHM_READER] + args, timeout=30)
        if r.returncode != 0:
            return None
        return [bytes.fromhex(x) for x in r.stdout.split()]

    def shm_long(self, name):
        b = self.shm(name)
        return None if b is None else int.from_bytes(b[0][:4], "little", signed=True)

    def shm_text(self, name):
        b = self.shm(name)
        return None if b is None else b[0].split(b"\0", 1)[0].decode(errors="replace")

    # ---- the LAN -------------------------------------------------------------

    def ntpdig(self, server=TWIN_ADDR):
        """One ntpdig exchange from the LAN: its JSON answer, or None."""
        r = self.twin.lan_sh("ntpdig -j -t 2 %s" % server)
        for line in r.stdout.splitlines():
            line = line.strip()
            if line.startswith("{"):
                try:
                    return json.loads(line)
                except ValueError:
                    return None
        return None

    def lan_ntp(self, *args):
        import subprocess
        r = subprocess.run([LAN_NTP, "--dir", self.twin.dir] + list(args), capture_output=True,
                           text=True, timeout=60)
        if r.returncode != 0:
            raise TwinError("lan-ntp %s failed:\n%s%s" % (args, r.stdout, r.stderr))
        return r.stdout
