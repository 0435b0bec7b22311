#!/usr/bin/env python3
"""A minimal SNMPv2c GET client for the benchmark (runs in the twin's LAN,
standard library only): sends GET requests for one OID one after the other
for a number of seconds and prints the count of answers and the rate.

    snmpget_rate.py HOST COMMUNITY OID SECONDS
"""
import socket
import sys
import time


def length(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, body):
    return bytes([tag]) + length(len(body)) + body


def integer(n):
    return tlv(0x02, n.to_bytes(max(1, (n.bit_length() + 8) // 8), "big", signed=True))


def oid(text):
    parts = [int(x) for x in text.strip(".").split(".")]
    body = bytes([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        enc = [p & 0x7F]
        p >>= 7
        while p:
            enc.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        body += bytes(enc)
    return tlv(0x06, body)


def get_request(community, request_id, name):
    varbind = tlv(0x30, oid(name) + b"\x05\x00")
    pdu = tlv(0xA0, integer(request_id) + integer(0) + integer(0) + tlv(0x30, varbind))
    return tlv(0x30, integer(1) + tlv(0x04, community.encode()) + pdu)


def main():
    host, community, name, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(2.0)
    sock.connect((host, 161))
    answers, lost, request_id = 0, 0, 1
    end = time.monotonic() + seconds
    start = time.monotonic()
    while time.monotonic() < end:
        request_id += 1
        sock.send(get_request(community, request_id, name))
        try:
            reply = sock.recv(2048)
        except socket.timeout:
            lost += 1
            continue
        # An answer without error: error-status 0 (checked loosely: the
        # request id is echoed and no noSuch* exception tag is present).
        if integer(request_id) in reply and b"\x80\x00" not in reply[-4:] and b"\x81\x00" not in reply[-4:]:
            answers += 1
        else:
            lost += 1
    elapsed = time.monotonic() - start
    print("%d %d %.3f %.1f" % (answers, lost, elapsed, answers / elapsed))


if __name__ == "__main__":
    main()
