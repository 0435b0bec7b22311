#!/usr/bin/env python3
"""The time-zone server of a twin as network clocks in its LAN see it: the
multicast tables (IPv4 and IPv6) byte for byte with the empty table at each
start, the empty table on request, and replies to requests from IPv4 and
IPv6. The expected bytes are transcribed from the packet layout and the
maker season table's rows (entry 0: UTC, entry 3: CET/CEST)."""
import os
import subprocess
import threading
import time
import unittest

from outputs_twin import config, poke, start_twin

# The client's source, run with python3 -c (the LAN does not see this tree).
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "tz_client.py")) as _f:
    CLIENT = _f.read()
EPOCH_1993 = 725846400
PORT = 65534
# Bytes 34-47 of the packet for the two entries.
CET_CEST = bytes([0x02, 0x03, 0xFF, 0x00, 0x00, 0x78, 0x3C, 0x0A, 0xFF, 0x00, 0x00, 0xB4, 0x00, 0x3C])
UTC = bytes([0x05] + [0] * 13)
MAKER_VERSION = 1
TWIN_V4 = bytes([192, 168, 46, 46])
LAN_V4 = bytes([192, 168, 46, 1])


def packet(number, entry, dest, start, version):
    return (b"KIRO" + bytes([0, 2, 0, 0, 0, 40, 0, 3, 0, 0]) + dest + b"\0\0" + TWIN_V4 + start.to_bytes(4, "big")
            + b"\0\0" + version.to_bytes(2, "big") + bytes([0, number]) + entry)


def request(number, kind=4):
    return b"KIRO" + bytes([0, 2, 0, 0, 0, 40, 0, kind]) + bytes(12) + number.to_bytes(2, "big")


class Listener:
    """A clock in the LAN that listens to the group."""

    def __init__(self, twin, group):
        self.proc = twin.lan_popen(["python3", "-c", CLIENT, "listen", group, str(PORT), "lan0"], stdout=subprocess.PIPE,
                                   text=True)
        self.lines = []
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self.ready.wait(30):
            raise AssertionError("the LAN client did not start")

    def _read(self):
        for line in self.proc.stdout:
            if line.strip() == "ready":
                self.ready.set()
            elif line.strip():
                t, sender, ttl, data = line.split()
                self.lines.append((float(t), sender, int(ttl), bytes.fromhex(data)))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.proc.stdout.close()


class TimeZoneServerTest(unittest.TestCase):
    def wait_run(self, listener, since, count, what, timeout=90):
        """count packets from the first packet 1 of an empty table at or after
        since (packets of a table cut short by the change may come before)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = listener.lines[:]
            for i in range(since, len(lines)):
                if lines[i][3][30:34] == bytes([0, 0, 0, 1]) and len(lines) >= i + count:
                    return lines[i:i + count]
            time.sleep(0.5)
        self.fail("%s: %d packets: %s" % (what, len(listener.lines) - since, listener.lines[since:]))

    def check_empty_table(self, got, dest):
        start = int.from_bytes(got[0][3][24:28], "big")
        self.assertEqual([p[3] for p in got], [packet(n, UTC, dest, start, 0) for n in range(1, 16)])
        gaps = [b[0] - a[0] for a, b in zip(got, got[1:])]
        self.assertTrue(all(0.5 < g < 1.6 for g in gaps), gaps)
        return start

    def check_table(self, got, dest):
        start = int.from_bytes(got[0][3][24:28], "big")
        self.assertEqual([p[3] for p in got], [packet(1, CET_CEST, dest, start, MAKER_VERSION),
                                               packet(3, UTC, dest, start, MAKER_VERSION)])
        self.assertTrue(0.5 < got[1][0] - got[0][0] < 1.6, got)
        return start

    def test_multicast_tables_and_requests(self):
        twin = start_twin(self, config(TZSrv_Mode=3, TZSrv_MC_IP="239.46.0.1", TZSrv_TTL=0, TZSrv_TOTable=20,
                                       TZSrv_Entry01=3, TZSrv_Entry03=0))
        # The twin has no default route: the group is joined on eth0 itself.
        self.assertNotIn("default", twin.exec(["ip", "route"]).stdout)
        clock_offset = twin.clock() - time.time()

        # IPv4: a new configuration starts multicast again with an empty table,
        # the configured table follows one table interval later.
        v4 = Listener(twin, "239.46.0.1")
        self.addCleanup(v4.stop)
        # Past the start's own empty table: the first configured table.
        twin.wait_for(lambda: any(p[3][30:32] != b"\0\0" for p in v4.lines), 120, "the first configured table")
        since = len(v4.lines)
        poke(self, twin, "apply", "OFS_TZSERVER_CHANGED", 1)
        got = self.wait_run(v4, since, 17, "empty table and first table")
        start = self.check_empty_table(got[:15], bytes([239, 46, 0, 1]))
        self.assertAlmostEqual(start + EPOCH_1993, got[0][0] + clock_offset, delta=3)
        self.assertTrue(all(p[1] == "192.168.46.46" and p[2] == 1 for p in got), got)  # TTL 0 is sent as 1
        self.assertTrue(18 < got[15][0] - got[14][0] < 23, (got[14][0], got[15][0]))
        start = self.check_table(got[15:], bytes([239, 46, 0, 1]))
        self.assertAlmostEqual(start + EPOCH_1993, got[15][0] + clock_offset, delta=3)

        # Mode 0 with the empty-table request: one empty table, then silence.
        poke(self, twin, "byte", "OFS_TZSERVER_MODE", 0x80)
        since = len(v4.lines)
        poke(self, twin, "apply", "OFS_TZSERVER_CHANGED", 1)
        got = self.wait_run(v4, since, 15, "the requested empty table")
        self.check_empty_table(got, bytes([239, 46, 0, 1]))
        time.sleep(25)
        later = [p for p in v4.lines if p[0] > got[-1][0]]
        self.assertEqual(later, [], "packets after the empty table in mode 0")
        self.assertEqual(poke(self, twin, "byte", "OFS_TZSERVER_MODE"), "0")
        v4.stop()

        # IPv6: the same over a link-scope group (IPv4 destination field 0).
        v6 = Listener(twin, "ff02::146")
        self.addCleanup(v6.stop)
        poke(self, twin, "text", "OFS_TZSERVER_MCAST_IP", "ff02::146")
        poke(self, twin, "byte", "OFS_TZSERVER_MODE", 3)
        poke(self, twin, "apply", "OFS_TZSERVER_CHANGED", 1)
        got = self.wait_run(v6, 0, 17, "IPv6 empty table and first table")
        self.check_empty_table(got[:15], bytes(4))
        self.assertTrue(all(p[1].startswith("fe80::") and p[2] == 1 for p in got), got)
        last_start = self.check_table(got[15:], bytes(4))

        # Requests (mode 4): replies from IPv4 and IPv6 with the requester's
        # address, generation 1 and the start of the last multicast table.
        poke(self, twin, "byte", "OFS_TZSERVER_MODE", 4)
        poke(self, twin, "apply", "OFS_TZSERVER_CHANGED", 1)
        v6.stop()
        link_local = [w.split("/")[0] for w in twin.exec(["ip", "-6", "-o", "addr", "show", "dev", "eth0"]).stdout.split()
                      if w.startswith("fe80::")][0]

        def ask(address, payload):
            r = twin.lan_exec(["python3", "-c", CLIENT, "ask", address, str(PORT), payload.hex()], timeout=30)
            self.assertEqual(r.returncode, 0, r.stderr)
            return r.stdout.split()

        reply = twin.wait_for(lambda: (lambda r: r if r != ["none"] else None)(ask("192.168.46.46", request(1))),
                              30, "a reply to an IPv4 request")
        self.assertEqual(reply[0], "192.168.46.46")
        self.assertEqual(bytes.fromhex(reply[1]), packet(1, CET_CEST, LAN_V4, last_start, 1))
        reply = ask(link_local + "%lan0", request(3))
        self.assertEqual(reply[0].split("%")[0], link_local)
        self.assertEqual(bytes.fromhex(reply[1]), packet(3, UTC, bytes(4), last_start, 1))
        self.assertEqual(ask("192.168.46.46", request(2)), ["none"])      # no entry 2
        self.assertEqual(ask("192.168.46.46", request(1, kind=3)), ["none"])  # not a request


if __name__ == "__main__":
    unittest.main()
