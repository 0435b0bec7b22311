"""The twin's system call filter (classic BPF for seccomp), shared by the
sandbox (bwrap --seccomp) and by commands entered into a running twin
(twin-enter installs it itself).

The user namespace already takes leases on host files, the host's keyrings
and module autoload away from the twin; the filter closes what a namespace
cannot: the session keyring every process inherits from the launcher (keys
are found by possession, not by owner), pushing input into a terminal, and
system calls of other ABIs that would skip the checks below.

The numbers are x86_64's; on another machine there is no filter (program()
is None) and the user namespace alone keeps these away from the host.
"""

import ctypes
import errno
import platform
import struct

AUDIT_ARCH_X86_64 = 0xC000003E
X32_SYSCALL_BIT = 0x40000000
SECCOMP_RET_ALLOW = 0x7FFF0000
SECCOMP_RET_ERRNO = 0x00050000

# x86_64 system call numbers.
NR_IOCTL, NR_FCNTL, NR_ADD_KEY, NR_REQUEST_KEY, NR_KEYCTL = 16, 72, 248, 249, 250
TIOCSTI, TIOCLINUX = 0x5412, 0x541C
F_SETLEASE = 1024

# What the filter refuses and with which error: whole system calls, and
# (system call, value of its second argument).
REFUSED_CALLS = ((NR_ADD_KEY, errno.ENOSYS), (NR_REQUEST_KEY, errno.ENOSYS), (NR_KEYCTL, errno.ENOSYS))
REFUSED_ARGS = ((NR_IOCTL, TIOCSTI, errno.EPERM), (NR_IOCTL, TIOCLINUX, errno.EPERM),
                (NR_FCNTL, F_SETLEASE, errno.EPERM))

# struct seccomp_data: nr at 0, arch at 4, args[] at 16 (8 bytes each; the
# low half comes first on this little-endian machine).
OFF_NR, OFF_ARCH, OFF_ARG1 = 0, 4, 24
LD_ABS, JEQ, JGE, RET = 0x20, 0x15, 0x35, 0x06


def _ins(code, k, jt=0, jf=0):
    return struct.pack("HBBI", code, jt, jf, k)


def program():
    """The filter as bytes (struct sock_filter[]), None on other machines."""
    if platform.machine() != "x86_64":
        return None
    out = [_ins(LD_ABS, OFF_ARCH), _ins(JEQ, AUDIT_ARCH_X86_64, 1, 0),
           _ins(RET, SECCOMP_RET_ERRNO | errno.ENOSYS),
           _ins(LD_ABS, OFF_NR), _ins(JGE, X32_SYSCALL_BIT, 0, 1),
           _ins(RET, SECCOMP_RET_ERRNO | errno.ENOSYS)]
    for nr, err in REFUSED_CALLS:
        out += [_ins(JEQ, nr, 0, 1), _ins(RET, SECCOMP_RET_ERRNO | err)]
    for nr in sorted({nr for nr, _, _ in REFUSED_ARGS}):
        checks = [(v, e) for n, v, e in REFUSED_ARGS if n == nr]
        block = [_ins(LD_ABS, OFF_ARG1)]
        for value, err in checks:
            block += [_ins(JEQ, value, 0, 1), _ins(RET, SECCOMP_RET_ERRNO | err)]
        block.append(_ins(RET, SECCOMP_RET_ALLOW))
        out += [_ins(JEQ, nr, 0, len(block))] + block
    out.append(_ins(RET, SECCOMP_RET_ALLOW))
    return b"".join(out)


class _SockFprog(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]


def install(libc):
    """Installs the filter on the calling thread (no_new_privs must be set)."""
    PR_SET_SECCOMP, SECCOMP_MODE_FILTER = 22, 2
    code = program()
    if code is None:
        return 0
    buf = ctypes.create_string_buffer(code, len(code))
    prog = _SockFprog(len(code) // 8, ctypes.cast(buf, ctypes.c_void_p))
    return libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.byref(prog), 0, 0)
