"""Helpers of the output system tests: a twin with a given configuration,
whose clock is set through the manual time command, and its pulse log."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.environ.get("ZEB_SOURCE_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")), "tests/system/lib"))
from zebtwin import SRC_DIR, Twin  # noqa: E402,F401

SHMPOKE = "/twin/bin/shmpoke"
PULSE_LOG = "/var/log/twin/pulse.log"
NTPD = "/zebapp/bin/ntpd"


def config(**keys):
    """The factory configuration with the given keys replaced."""
    with open(os.path.join(SRC_DIR, "rootfs/etc/zeb.conf.init")) as f:
        text = f.read()
    for key, value in keys.items():
        text, n = re.subn(r"^%s=.*$" % key, "%s=%s" % (key, value), text, flags=re.M)
        assert n == 1, key
    return text


def start_twin(test, conf):
    """A twin with the configuration and zebapp started in it."""
    # A first start takes the factory file: both carry the configuration.
    twin = Twin(zebapp=False, files={"/etc/zeb.conf": conf, "/etc/zeb.conf.init": conf, "/etc/ntp.conf": ""})
    test.addCleanup(twin.stop)
    twin.start()
    # Both are built and installed by the set-up: missing is a failure.
    # (the twin's tools are served from the launcher's stage, not the tree)
    test.assertEqual(twin.exec(["test", "-x", SHMPOKE]).returncode, 0, "shmpoke is installed")
    test.assertTrue(twin.exists(NTPD), "the firmware's ntpd is installed")
    r = twin.sh("/zebapp/bin/zebapp -d >> /var/log/twin/zebapp.out 2>&1", timeout=30)
    test.assertEqual(r.returncode in (0, 1), True, r.stderr)
    twin.wait_for(lambda: twin.exec([SHMPOKE, "byte", "OFS_ZEB_STATE"]).returncode == 0, 60,
                  "the shared data buffer")
    return twin


def poke(test, twin, *args):
    r = twin.exec([SHMPOKE] + [str(a) for a in args], timeout=30)
    test.assertEqual(r.returncode, 0, "shmpoke %s: %s%s" % (args, r.stdout, r.stderr))
    lines = r.stdout.strip().splitlines()
    return lines[-1] if lines else ""  # the value (the buffer class reports its attach first)


def zeblog(twin):
    return twin.read("/var/log/zeb.log") if twin.exists("/var/log/zeb.log") else ""


def set_clock(test, twin, utc):
    """Sets the twin's clock to the UTC datetime through the manual time
    command of the front ends and waits until the time thread has done it."""
    before = zeblog(twin).count("P_Time : manual time set")
    poke(test, twin, "text", "OFS_MANTIME_UTC", utc.strftime("%H:%M:%S %d.%m.%y"))
    poke(test, twin, "apply", "OFS_MANTIME_CHANGED", 1)
    twin.wait_for(lambda: zeblog(twin).count("P_Time : manual time set") > before, 60, "the manual time")
    target = utc.timestamp()
    twin.wait_for(lambda: abs(twin.clock() - target) < 30, 20, "the clock near %s" % utc)


def wait_clock(twin, until, what):
    twin.wait_for(lambda: twin.clock() >= until, until - twin.clock() + 60, what, interval=1)


def edges(twin):
    """The pulse log: (level, system time, true time) of every edge."""
    if not twin.exists(PULSE_LOG):
        return []
    out = []
    for line in twin.read(PULSE_LOG).splitlines():
        parts = line.split()
        if len(parts) == 3:
            out.append((int(parts[0]), float(parts[1]), float(parts[2])))
    return out


def pulses(edge_list):
    """(start, length in seconds) of every complete pulse, system time. The
    line is active low: a pulse runs from a falling to the next rising edge."""
    out = []
    start = None
    for level, sys_t, _ in edge_list:
        if level == 0:
            start = sys_t
        elif start is not None:
            out.append((start, sys_t - start))
            start = None
    return out
