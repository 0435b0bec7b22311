"""A twin booted with the time thread running on a chosen time
configuration, with helpers to read ntpd's state (mode 6 inside the twin),
ask it for the time from the LAN (ntpdig) and read fields of the shared
data buffer. Used by the time keeping system tests and the benchmark.
"""

import os
import re
import sys
import time

_SRC = os.environ.get("ZEB_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
sys.path.insert(0, os.path.join(_SRC, "tests/system/lib"))
sys.path.insert(0, os.path.join(_SRC, "tests/system/ntpd"))
from ntpdtwin import LAN_ADDR, REFCLOCK, TWIN_ADDR, NtpdTwin  # noqa: E402,F401
from zebtwin import SRC_DIR, Twin, TwinError  # noqa: E402

DATAOFS_TABLE = os.path.join(SRC_DIR, "common", "sharedbuf", "dataofs_table.h")
SHM_CONST = os.path.join(SRC_DIR, "common", "sharedbuf", "shmconst.h")
# ntpd drops the withdrawn clock at the driver's first reading of the
# withdrawal. It follows the LAN server at once when that server's newest
# sample has already counted; otherwise it is unsynchronised until the
# server's next selected sample, which can take several 64-s polls. The
# wait ends as soon as ntpd follows.
FOLLOW_LAN_S = 600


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


class TimeTwin(NtpdTwin):
    """A twin whose zebapp starts on `conf` (both the live and the factory
    file, so the first start's re-initialisation keeps it) with the DCF77
    model set to `dcf` before zebapp starts. The mode-6 and LAN helpers
    (ntpq, peers, system_peer, sysvars, ntpdig, lan_ntp) are NtpdTwin's."""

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

    def start_with_lan_server(self):
        """Boots the twin, starts chronyd in the LAN, then zebapp."""
        self.twin.start()
        self.lan_ntp("start")
        return self.start_zebapp()

    def wait_first_setting(self, timeout=300):
        self.twin.wait_for(lambda: "RTC set first time" in self.zeblog(), timeout,
                           "the first setting of the clock", interval=2)

    def following_lan_server(self):
        """ntpd follows the LAN server (stratum 2 on it) while the reference
        clock is withdrawn (stratum 16)."""
        peers = self.peers()
        ref = peers.get(REFCLOCK)
        lan = peers.get(LAN_ADDR)
        return bool(lan and lan[0] == "sys.peer" and ref and ref[1].get("stratum") == "16"
                    and self.sysvars().get("stratum") == "2")

    def zeblog(self):
        return self.twin.read("/var/log/zeb.log") if self.twin.exists("/var/log/zeb.log") else ""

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
