#!/usr/bin/env python3
"""Reads or writes bytes of the shared data buffer (key 4911) from inside a
twin, and reads the value of its semaphore (key 101).

    shmpeek.py read OFFSET LENGTH      prints the bytes as hex
    shmpeek.py write OFFSET HEX        stores the bytes
    shmpeek.py semval                  prints the semaphore's value
"""
import ctypes
import sys

libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
GETVAL = 12


def attach():
    shmid = libc.shmget(4911, 0, 0)
    if shmid < 0:
        sys.exit("no segment")
    addr = libc.shmat(shmid, None, 0)
    if addr in (None, ctypes.c_void_p(-1).value):
        sys.exit("attach failed")
    return addr


def main():
    cmd = sys.argv[1]
    if cmd == "semval":
        semid = libc.semget(101, 1, 0)
        print(libc.semctl(semid, 0, GETVAL) if semid >= 0 else -1)
        return
    addr = attach()
    offset = int(sys.argv[2])
    if cmd == "read":
        print(ctypes.string_at(addr + offset, int(sys.argv[3])).hex())
    elif cmd == "write":
        data = bytes.fromhex(sys.argv[3])
        ctypes.memmove(addr + offset, data, len(data))


if __name__ == "__main__":
    main()
