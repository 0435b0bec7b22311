#!/usr/bin/python3 -I
"""twinpid.py PID START SIGNAL: sends SIGNAL to PID only if it is still the
process that started at START (field 22 of /proc/PID/stat, as the launcher
recorded it). The process is pinned by a pidfd before its start time is
compared, so a pid reused in between is never signalled. Status 1 if the
process is gone or is another one."""

import ctypes
import os
import signal
import sys

SYS_pidfd_open, SYS_pidfd_send_signal = 434, 424

libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long


def start_time(pid):
    with open("/proc/%d/stat" % pid) as f:
        # The command name may hold spaces and parentheses; fields follow the last ")".
        return f.read().rsplit(")", 1)[1].split()[19]


def send(pid, start, sig):
    fd = libc.syscall(SYS_pidfd_open, pid, 0)
    if fd < 0:
        return False
    try:
        try:
            if start_time(pid) != start:
                return False
        except OSError:
            return False
        return libc.syscall(SYS_pidfd_send_signal, int(fd), sig, None, 0) == 0
    finally:
        os.close(int(fd))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    sig = getattr(signal, argv[2]) if argv[2].startswith("SIG") else int(argv[2])
    return 0 if send(int(argv[0]), argv[1], int(sig)) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
