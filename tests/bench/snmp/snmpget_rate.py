#!/usr/bin/env python3
"""A minimal SNMPv2c GET client for the benchmark (runs in the twin's LAN,
standard library only): sends GET requests one after the other for a number
of seconds, taking the OIDs in turn (request 1 the first, request 2 the
second, ...), so that every OID meets the same load of the machine. Prints
one line per OID: answers, lost, seconds spent on its requests, answers per
second of that time.

    snmpget_rate.py HOST COMMUNITY SECONDS OID [OID ...]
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
    host, community, seconds, names = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4:]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(2.0)
    sock.connect((host, 161))
    answers, lost, spent = [0] * len(names), [0] * len(names), [0.0] * len(names)
    request_id = 1
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for n, name in enumerate(names):
            request_id += 1
            t0 = time.monotonic()
            sock.send(get_request(community, request_id, name))
            try:
                reply = sock.recv(2048)
            except socket.timeout:
                lost[n] += 1
                spent[n] += time.monotonic() - t0
                continue
            spent[n] += time.monotonic() - t0
            # An answer without error: error-status 0 (checked loosely: the
            # request id is echoed and no noSuch* exception tag is present).
            if integer(request_id) in reply and b"\x80\x00" not in reply[-4:] and b"\x81\x00" not in reply[-4:]:
                answers[n] += 1
            else:
                lost[n] += 1
    for n in range(len(names)):
        print("%d %d %.3f %.1f" % (answers[n], lost[n], spent[n], answers[n] / spent[n] if spent[n] else 0.0))

if __name__ == "__main__":
    main()
