#!/usr/bin/env python3
"""GET rate of the twin's SNMP agent, measured from the LAN with one client
for every object: a small UDP client (SNMPv2c GET, one request in flight)
run in the LAN against the twin's eth0.

    ZEB_BUILD_DIR=build tests/bench/snmp/snmp_rate_twin.py [SECONDS] [--oid OID ...] [--walk OID ...]

Always measured: snmpd's own sysDescr.0. Each --oid (e.g. a scalar a
subagent serves through AgentX) is measured in the same run, and its rate
is also given as a share of sysDescr.0's; each --walk root is walked once
with Debian's snmpwalk (time and number of objects). The twin boots with
SnmpMode 1 and the factory read-only community."""
import argparse
import os
import sys
import time

SRC = os.environ.get("ZEB_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SRC, "tests", "system", "lib"))
sys.path.insert(0, os.path.join(SRC, "tests", "system", "alarms"))
from alarmtwin import with_settings  # noqa: E402
from zebtwin import Twin  # noqa: E402

TWIN_IP = "192.168.46.46"
COMMUNITY = "pubview042"
SYS_DESCR = "1.3.6.1.2.1.1.1.0"

# The client run in the LAN: GET requests one after the other for SECONDS.
CLIENT = r'''
import socket, sys, time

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
    parts = [int(p) for p in text.strip(".").split(".")]
    body = bytes([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        body += bytes(chunk)
    return tlv(0x06, body)

def get(community, name, reqid):
    vb = tlv(0x30, tlv(0x30, oid(name) + b"\x05\x00"))
    pdu = tlv(0xA0, integer(reqid) + integer(0) + integer(0) + vb)
    return tlv(0x30, integer(1) + tlv(0x04, community.encode()) + pdu)

host, community, name, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(2)
n = lost = errors = 0
reqid = 1
end = time.monotonic() + seconds
start = time.monotonic()
while time.monotonic() < end:
    req = get(community, name, reqid)
    s.sendto(req, (host, 161))
    try:
        data = s.recv(65535)
        # error-status of the response: the second INTEGER of the PDU; a
        # noSuchObject value counts as an error too.
        if b"\x80\x00" in data[-4:] or b"\x81\x00" in data[-4:]:
            errors += 1
        n += 1
    except socket.timeout:
        lost += 1
    reqid += 1
took = time.monotonic() - start
print("%d %d %d %.3f" % (n, lost, errors, took))
'''


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("seconds", nargs="?", type=float, default=10.0)
    ap.add_argument("--oid", action="append", default=[])
    ap.add_argument("--walk", action="append", default=[])
    a = ap.parse_args()
    with open(os.path.join(SRC, "rootfs", "etc", "zeb.conf.init")) as f:
        conf = with_settings(f.read(), {("SNMP", "SnmpMode"): "1"})
    twin = Twin(emulator=True, zebapp=True, files={"/etc/zeb.conf": conf, "/etc/zeb.conf.init": conf})
    twin.start(timeout=120)
    try:
        twin.lan_exec(["sh", "-c", "cat > /tmp/snmpget_rate.py"], input=CLIENT, check=True)

        def answering():
            r = twin.lan_exec(["snmpget", "-m", "", "-On", "-v2c", "-c", COMMUNITY, "-t", "2", "-r", "0", TWIN_IP,
                               SYS_DESCR])
            return r.returncode == 0
        twin.wait_for(answering, 120, "snmpd answering")
        time.sleep(15)  # the daemon's start-up is over
        rates = {}
        for name in [SYS_DESCR] + a.oid:
            out = twin.lan_exec(["python3", "/tmp/snmpget_rate.py", TWIN_IP, COMMUNITY, name, str(a.seconds)],
                                timeout=a.seconds + 60, check=True).stdout.split()
            n, lost, errors, took = int(out[0]), int(out[1]), int(out[2]), float(out[3])
            rates[name] = n / took
            print("GET %-40s %8.1f /s  (%d answers, %d lost, %d errors, %.1f s)" % (name, rates[name], n, lost,
                                                                                   errors, took))
        for name in a.oid:
            print("GET %s / sysDescr.0: %.2f" % (name, rates[name] / rates[SYS_DESCR]))
        for root in a.walk:
            start = time.monotonic()
            r = twin.lan_exec(["snmpwalk", "-m", "", "-On", "-v2c", "-c", COMMUNITY, TWIN_IP, root], timeout=600)
            took = time.monotonic() - start
            print("walk %s: %d objects in %.2f s (status %d)" % (root, len(r.stdout.splitlines()), took,
                                                                 r.returncode))
    finally:
        twin.stop()


if __name__ == "__main__":
    main()
