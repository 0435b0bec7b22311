#!/usr/bin/env python3
"""Minimal device server for the daemon's start-up tests, speaking the twin's
device protocol (docs/device-protocol.md) on Unix sockets.

    fakedev.py LOG NODE [NODE ...]

Every node accepts OPEN, WRITE, IOCTL (buffer arguments come back unchanged),
READ (no bytes) and CLOSE. Each request is logged as one line
"<node> <op> <detail>" to LOG, so a test can see what the daemon did with its
watchdog or bus. Runs until killed.
"""
import os
import socket
import struct
import sys
import threading

OPS = {1: "open", 2: "read", 3: "write", 4: "ioctl", 5: "poll", 6: "close", 7: "write"}
WRITE_POSTED = 7  # a write nobody waits for: no reply
LOCK = threading.Lock()


def recv_all(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def log(path, text):
    with LOCK, open(path, "a") as f:
        f.write(text + "\n")


def serve(conn, node, log_path):
    with conn:
        while True:
            head = recv_all(conn, 8)
            if head is None:
                return
            length, op = struct.unpack("<IB3x", head)
            body = recv_all(conn, length) if length else b""
            if body is None:
                return
            out, detail = b"", ""
            result = 0
            if op in (3, WRITE_POSTED):
                result = len(body)
                detail = body.hex()
            elif op == 4:
                request, kind = struct.unpack("<IB3x", body[:8])
                arg = body[8:]
                if kind == 0:
                    out = arg
                detail = "%08x %s" % (request, arg.hex())
            elif op == 5:
                out = struct.pack("<h", 0)
            log(log_path, "%s %s %s" % (node, OPS.get(op, op), detail))
            if op == WRITE_POSTED:
                continue
            conn.sendall(struct.pack("<Iii", len(out), result, 0) + out)
            if op == 6:
                return


def listen(node, log_path):
    if os.path.exists(node):
        os.unlink(node)
    srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    srv.bind(node)
    srv.listen(8)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, node, log_path), daemon=True).start()


def main():
    log_path, nodes = sys.argv[1], sys.argv[2:]
    for node in nodes:
        threading.Thread(target=listen, args=(node, log_path), daemon=True).start()
    threading.Event().wait()


if __name__ == "__main__":
    main()
