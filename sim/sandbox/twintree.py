#!/usr/bin/python3 -I
"""Host-side access to a twin's root tree that never follows a link in it.

The tree belongs to the twin: any name in it may be a symbolic link to a host
path, a FIFO, a device or a huge file by the time the host looks at it. Every
open here goes through openat2() beneath a descriptor of the tree's root with
RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS, so a link
anywhere on the path is refused instead of followed; reads take regular files
only and are bounded; text for printing has its control characters removed;
files the host creates get a random name, O_EXCL, and the owner of the tree
(the twin's root in its user namespace) before they are renamed into place.

As a command (for the bash launchers):
    twintree.py ROOT read PATH [MAX]      print the file (at most MAX bytes, default 4096)
    twintree.py ROOT exists PATH          status 0 if PATH exists (as a name, links too)
    twintree.py ROOT write PATH [MODE]    replace PATH with stdin (temporary file + rename)
    twintree.py ROOT overwrite PATH       write stdin into the existing regular file PATH
    twintree.py ROOT nolinks PATH...      status 0 if no component of any PATH is a link
Exit status 1 with a message on stderr when a file is refused.
"""

import ctypes
import errno
import os
import secrets
import stat
import sys

SYS_openat2 = 437
RESOLVE_NO_MAGICLINKS, RESOLVE_NO_SYMLINKS, RESOLVE_BENEATH = 0x02, 0x04, 0x08
RESOLVE = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS
O_PATH = 0o10000000
READ_MAX = 4096

_libc = ctypes.CDLL(None, use_errno=True)
_libc.syscall.restype = ctypes.c_long


class OpenHow(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_uint64), ("mode", ctypes.c_uint64), ("resolve", ctypes.c_uint64)]


class TreeError(OSError):
    """A file of the tree was refused (a link, not a regular file, missing)."""


def openat2(dirfd, path, flags, mode=0):
    """openat2 beneath dirfd without links; raises OSError."""
    how = OpenHow(flags | os.O_CLOEXEC, mode, RESOLVE)
    fd = _libc.syscall(SYS_openat2, dirfd, os.fsencode(path), ctypes.byref(how), ctypes.sizeof(how))
    if fd < 0:
        err = ctypes.get_errno()
        raise OSError(err, "%s: %s" % (path, os.strerror(err)))
    return int(fd)


def _rel(path):
    rel = os.path.normpath("/" + path).lstrip("/")
    return rel or "."


class Tree:
    """A root tree opened once; paths are the twin's absolute paths."""

    def __init__(self, root):
        # The root itself is named by the launcher, which made it; a link
        # there is refused all the same.
        self.path = root
        self.fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
        st = os.fstat(self.fd)
        self.uid, self.gid = st.st_uid, st.st_gid

    def close(self):
        os.close(self.fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def open(self, path, flags, mode=0):
        return openat2(self.fd, _rel(path), flags, mode)

    def resolve(self, path, follow_last=True):
        """The twin's path with its symbolic links followed as the twin sees
        them: an absolute link starts again at the tree's root, so the
        result names a file of the tree. Opening it still refuses a link
        that appears on the way meanwhile."""
        parts = [p for p in _rel(path).split("/") if p not in ("", ".")]
        done = []
        hops = 0
        while parts:
            name = parts.pop(0)
            if name == "..":
                if done:
                    done.pop()
                continue
            cand = os.path.join(self.path, *(done + [name]))
            if os.path.islink(cand) and (parts or follow_last):
                hops += 1
                if hops > 40:
                    raise TreeError(errno.ELOOP, "%s: too many links" % path)
                target = os.readlink(cand)
                if target.startswith("/"):
                    done = []
                parts = [p for p in target.split("/") if p and p != "."] + parts
                continue
            done.append(name)
        return "/" + "/".join(done)

    def read_bytes(self, path, limit=None):
        """Contents of a regular file (at most limit bytes)."""
        fd = self.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise TreeError(errno.EINVAL, "%s: not a regular file" % path)
            parts = []
            left = limit
            while left is None or left > 0:
                chunk = os.read(fd, 65536 if left is None else min(left, 65536))
                if not chunk:
                    break
                parts.append(chunk)
                if left is not None:
                    left -= len(chunk)
            return b"".join(parts)
        finally:
            os.close(fd)

    def exists(self, path):
        """True if the name exists (a link counts; nothing is followed)."""
        parent, name = os.path.split(_rel(path))
        try:
            fd = self.open(parent or ".", O_PATH | os.O_DIRECTORY)
        except OSError:
            return False
        try:
            os.stat(name, dir_fd=fd, follow_symlinks=False)
            return True
        except OSError:
            return False
        finally:
            os.close(fd)

    def nolinks(self, path):
        """True if path exists and no component of it is a link."""
        try:
            os.close(self.open(path, O_PATH))
            return True
        except OSError:
            return False

    def makedirs(self, path, mode=0o755):
        """The directory path and its parents, owned by the tree's owner;
        fails on a link anywhere on the way. Returns an open descriptor."""
        fd = os.dup(self.fd)
        for name in _rel(path).split("/"):
            if name in (".", ""):
                continue
            try:
                nfd = openat2(fd, name, os.O_RDONLY | os.O_DIRECTORY)
            except FileNotFoundError:
                try:
                    os.mkdir(name, mode, dir_fd=fd)
                    nfd = openat2(fd, name, os.O_RDONLY | os.O_DIRECTORY)
                    os.fchown(nfd, self.uid, self.gid)
                except OSError:
                    os.close(fd)
                    raise
            except OSError:
                os.close(fd)
                raise
            os.close(fd)
            fd = nfd
        return fd

    def write_bytes(self, path, data, mode=0o644):
        """Replaces path with data: a new file under a random name, created
        exclusively, owned by the tree's owner, renamed over path (a link at
        path is replaced, never written through)."""
        parent, name = os.path.split(_rel(path))
        dfd = self.makedirs(parent) if parent else os.dup(self.fd)
        try:
            tmp = ".%s.tmp-%s" % (name, secrets.token_hex(8))
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                         0o600, dir_fd=dfd)
            try:
                os.fchown(fd, self.uid, self.gid)
                os.write(fd, data)
                os.fchmod(fd, mode)
            except OSError:
                os.close(fd)
                os.unlink(tmp, dir_fd=dfd)
                raise
            os.close(fd)
            os.rename(tmp, name, src_dir_fd=dfd, dst_dir_fd=dfd)
        finally:
            os.close(dfd)

    def unlink(self, path):
        """Removes the name path (a link itself, never its target)."""
        parent, name = os.path.split(_rel(path))
        dfd = self.open(parent or ".", os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.unlink(name, dir_fd=dfd)
        finally:
            os.close(dfd)

    def overwrite_bytes(self, path, data):
        """Writes data into the existing regular file path in place (a reader
        that keeps it open sees the new value). The new bytes go over the old
        ones first and the rest is cut after them: a reader never finds the
        file empty in between."""
        fd = self.open(path, os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
        try:
            st = os.fstat(fd)
            if not stat.S_ISREG(st.st_mode) or st.st_nlink != 1:
                raise TreeError(errno.EINVAL, "%s: not a plain file" % path)
            if os.pwrite(fd, data, 0) != len(data):
                raise TreeError(errno.EIO, "%s: short write" % path)
            os.ftruncate(fd, len(data))
        finally:
            os.close(fd)


def printable(data):
    """Text safe to print on a terminal: control characters other than tab
    and newline removed."""
    text = data.decode("utf-8", errors="replace")
    return "".join(c for c in text if c in "\t\n" or (ord(c) >= 0x20 and ord(c) != 0x7f
                                                        and not 0x80 <= ord(c) < 0xa0))


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    root, cmd, args = argv[0], argv[1], argv[2:]
    try:
        with Tree(root) as tree:
            if cmd == "read":
                limit = int(args[1]) if len(args) > 1 else READ_MAX
                sys.stdout.write(printable(tree.read_bytes(args[0], limit)))
            elif cmd == "exists":
                return 0 if tree.exists(args[0]) else 1
            elif cmd == "nolinks":
                return 0 if all(tree.nolinks(p) for p in args) else 1
            elif cmd == "write":
                mode = int(args[1], 8) if len(args) > 1 else 0o644
                tree.write_bytes(args[0], sys.stdin.buffer.read(READ_MAX * 16), mode)
            elif cmd == "overwrite":
                tree.overwrite_bytes(args[0], sys.stdin.buffer.read(READ_MAX))
            else:
                sys.stderr.write(__doc__)
                return 2
    except OSError as e:
        sys.stderr.write("twintree: %s\n" % (e.strerror if e.filename is None and e.strerror else e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
