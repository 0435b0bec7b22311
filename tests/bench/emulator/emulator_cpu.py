#!/usr/bin/env python3
"""CPU use of zeb-emulator: idle (no signal, no module), with the module
loaded, with the clean DCF77 signal, and with the pulse timer running.
Runs inside the twin's sandbox:
  sim/sandbox/run-in-sandbox --build build -- python3 tests/bench/emulator/emulator_cpu.py [SECONDS]"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../system/devices"))
import devices_test as T  # noqa: E402


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(pid, seconds):
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def main():
    if not os.path.isdir("/twin/bin"):
        sys.exit("runs only inside the twin's sandbox")
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20
    emu = T.Emulator("--dcf-off")
    pid = emu.proc.pid
    print("idle, no module:        %.3f %% CPU" % measure(pid, seconds))
    subprocess.run(["/sbin/insmod", "/lib/modules/zeb_time.ko"], check=True)
    for minor in (2, 4):
        subprocess.run(["mknod", "/dev/timemod_%d" % minor, "c", "248", str(minor)], check=True)
    print("idle, module loaded:    %.3f %% CPU" % measure(pid, seconds))
    T.emuctl("dcf", "clean")
    print("clean DCF77 signal:     %.3f %% CPU" % measure(pid, seconds))
    pulse = T.Timemodctl("/dev/timemod_4")
    pulse.cmd("ioctl 1 6400")
    print("signal + pulse timer:   %.3f %% CPU" % measure(pid, seconds))
    pulse.cmd("ioctl 1 0000")
    pulse.close()
    emu.stop()


if __name__ == "__main__":
    main()
