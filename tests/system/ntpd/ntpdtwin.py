"""A twin with the appliance's ntpd started by hand, its reference clock fed
through the time module (minor 3) as the time thread feeds it, and NTP
clients in the twin's LAN. No zebapp runs: the tests drive the device.

Used by the ntpd system tests in this folder.
"""

import json
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("ZEB_SOURCE_DIR", ""), "tests/system/lib"))
from zebtwin import SRC_DIR, Twin, TwinError  # noqa: E402

TWIN_ADDR = "192.168.46.46"
LAN_ADDR = "192.168.46.1"
REFCLOCK = "127.127.250.3"
LAN_NTP = os.path.join(SRC_DIR, "sim", "peers", "lan-ntp")
# The twin's preload libraries plus the device sockets for ntpd
PRELOAD = "/twin/lib/libzebvclock.so /twin/lib/libzebmii.so /twin/lib/libzebdevpreload.so"
NTPD_LOG = "/var/log/ntp.log"


# Inside the twin: the twin's clock minus true time (the raw system call is
# the one clock read the twin's virtual clock leaves alone), the tightest of
# a few tries, in seconds.
CLOCK_ERROR_SCRIPT = r"""
import ctypes, time
libc = ctypes.CDLL(None)
class TS(ctypes.Structure):
    _fields_ = [("s", ctypes.c_long), ("ns", ctypes.c_long)]
def true_time():
    t = TS()
    libc.syscall(228, 0, ctypes.byref(t))  # SYS_clock_gettime, CLOCK_REALTIME
    return t.s + t.ns * 1e-9
best = None
for _ in range(5):
    a = true_time(); v = time.time(); b = true_time()
    if best is None or b - a < best[0]:
        best = (b - a, v - (a + b) / 2)
print("%.9f" % best[1])
"""


def sample_hex(stratum, state, offset_us=0, first=1):
    """A reference sample as the time module takes it: offset seconds and
    microseconds, stratum, state, first count, one spare byte."""
    sec = int(offset_us / 1000000)
    return struct.pack("<iiBBBB", sec, offset_us - sec * 1000000, stratum, state, first, 0).hex()


class NtpdTwin:
    def __init__(self, test):
        self.test = test
        self.twin = Twin(emulator=True, zebapp=False)
        test.addCleanup(self.twin.stop)
        self.twin.start()
        # What zebapp would do at start: eth0, the module and its node.
        self.sh("ip addr add %s/16 dev eth0 && ip link set eth0 up && "
                "insmod /lib/modules/zeb_time.ko && mknod /dev/timemod_3 c 248 3" % TWIN_ADDR)

    # ---- plumbing ------------------------------------------------------

    def sh(self, script, timeout=60):
        r = self.twin.sh(script, timeout=timeout)
        if r.returncode != 0:
            raise TwinError("twin: %s failed (%d):\n%s%s" % (script, r.returncode, r.stdout, r.stderr))
        return r.stdout

    def lan(self, script, timeout=60):
        return self.twin.lan_sh(script, timeout=timeout)

    def wait(self, fn, what, timeout=120):
        return self.twin.wait_for(fn, timeout, what, interval=1)

    # ---- the reference clock feed ---------------------------------------

    def feed(self, stratum, state=0, offset_us=0):
        """From now on a sample every second, as the time thread writes them."""
        self.twin.write("/tmp/refsample", sample_hex(stratum, state, offset_us) + "\n")
        if not getattr(self, "_feeding", False):
            self.sh("(while :; do h=$(cat /tmp/refsample) && echo \"write $h\" | "
                    "timemodctl /dev/timemod_3; sleep 1; done) >/dev/null 2>&1 &")
            self._feeding = True

    def clock_error(self):
        """The twin's clock minus true time in seconds, read inside the
        twin; None when it cannot be read."""
        r = self.twin.exec(["python3", "-c", CLOCK_ERROR_SCRIPT], timeout=30)
        try:
            return float(r.stdout.split()[-1])
        except (ValueError, IndexError):
            return None

    # ---- ntpd ----------------------------------------------------------------

    def start_ntpd(self, conf, keys=None):
        if keys is not None:
            self.twin.write("/etc/ntp/ntp.keys", keys, mode=0o600)
        self.twin.write("/etc/ntp.conf", conf, mode=0o600)
        self.sh("LD_PRELOAD='%s' /zebapp/bin/ntpd -n -c/etc/ntp.conf >/dev/null 2>&1 &" % PRELOAD)
        self.wait(lambda: "Listen normally" in self.log() and self.ntpq("rv 0 stratum") is not None,
                  "ntpd to answer mode-6 requests", 30)

    def ntpd_pid(self):
        r = self.twin.sh("pidof ntpd")
        return r.stdout.strip() if r.returncode == 0 else ""

    def log(self):
        try:
            return self.twin.read(NTPD_LOG)
        except OSError:
            return ""

    def ntpq(self, command):
        """One ntpq command against 127.0.0.1 (mode 6); None when ntpd does
        not answer."""
        r = self.twin.exec(["/zebapp/bin/ntpq", "-n", "-c", command, "127.0.0.1"], timeout=30)
        if r.returncode != 0 or "timed out" in r.stderr or not r.stdout.strip():
            return None
        return r.stdout

    def sysvars(self):
        return parse_vars(self.ntpq("rv 0 leap,stratum,refid") or "")

    def sysvars_of(self, name):
        """One system variable's text ("" when ntpd does not answer)."""
        return parse_vars(self.ntpq("rv 0 %s" % name) or "").get(name, "")

    def peers(self):
        """{srcadr: (tally, vars)} of every association, from mode-6 answers."""
        out = {}
        for assoc, tally in self.associations():
            v = parse_vars(self.ntpq("rv %s srcadr,stratum,leap,reach" % assoc) or "")
            if "srcadr" in v:
                out[v["srcadr"]] = (tally, v)
        return out

    def associations(self):
        """[(association id, selection text)] from "ntpq -c as"."""
        text = self.ntpq("as") or ""
        rows = []
        for line in text.splitlines():
            f = line.split()
            if len(f) >= 8 and f[1].isdigit():
                rows.append((f[1], f[6]))
        return rows

    def system_peer(self):
        for adr, (tally, _v) in self.peers().items():
            if tally == "sys.peer":
                return adr
        return None

    # ---- clients in the LAN ------------------------------------------------------

    def ntpdig(self, server=TWIN_ADDR, args=""):
        """ntpdig from the LAN: its JSON answer as a dict, or None when it got
        no usable time (the text it printed is in self.last_dig)."""
        r = self.lan("ntpdig -j -t 2 %s %s" % (args, server))
        self.last_dig = r.stdout + r.stderr
        for line in r.stdout.splitlines():
            line = line.strip()
            if line.startswith("{"):
                return json.loads(line)
        return None

    def lan_ntp(self, *args):
        r = subprocess.run([LAN_NTP, "--dir", self.twin.dir] + list(args), capture_output=True,
                           text=True, timeout=60)
        if r.returncode != 0:
            raise TwinError("lan-ntp %s failed:\n%s%s" % (args, r.stdout, r.stderr))
        return r.stdout


def parse_vars(text):
    """name=value pairs of a mode-6 answer (values unquoted)."""
    out = {}
    for part in text.replace("\n", " ").split(","):
        if "=" in part:
            k, v = part.split("=", 1)
            out[k.strip()] = v.strip().strip('"')
    return out
