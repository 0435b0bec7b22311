"""A network clock in the LAN (run there by the tests, Python standard
library only).

    tz_client.py listen GROUP PORT IFNAME   joins the group on the interface and
        prints "ready", then one line per datagram: "SECONDS SENDER TTL HEX"
    tz_client.py ask ADDRESS PORT HEX       sends the datagram, prints the
        reply's hex or "none" after 3 s
"""
import select
import socket
import struct
import sys
import time

# Linux numbers the socket module does not name.
IP_TTL = 2
IP_RECVTTL = 12


def listen(group, port, ifname):
    index = socket.if_nametoindex(ifname)
    if ":" in group:
        s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("", port))
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                     socket.inet_pton(socket.AF_INET6, group) + struct.pack("@I", index))
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_RECVHOPLIMIT, 1)
        ttl_level, ttl_type = socket.IPPROTO_IPV6, socket.IPV6_HOPLIMIT
    else:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("", port))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     socket.inet_aton(group) + socket.inet_aton("0.0.0.0") + struct.pack("@i", index))
        s.setsockopt(socket.IPPROTO_IP, IP_RECVTTL, 1)
        ttl_level, ttl_type = socket.IPPROTO_IP, IP_TTL
    print("ready", flush=True)
    while True:
        data, anc, _, sender = s.recvmsg(2048, 256)
        ttl = -1
        for level, kind, value in anc:
            if level == ttl_level and kind == ttl_type:
                ttl = struct.unpack("@i", value[:4])[0]
        print("%.3f %s %d %s" % (time.time(), sender[0], ttl, data.hex()), flush=True)


def ask(address, port, payload):
    info = socket.getaddrinfo(address, port, 0, socket.SOCK_DGRAM)[0]
    s = socket.socket(info[0], socket.SOCK_DGRAM)
    s.sendto(bytes.fromhex(payload), info[4])
    ready, _, _ = select.select([s], [], [], 3)
    if not ready:
        print("none")
        return
    data, sender = s.recvfrom(2048)
    print("%s %s" % (sender[0], data.hex()))


if __name__ == "__main__":
    if sys.argv[1] == "listen":
        listen(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        ask(sys.argv[2], int(sys.argv[3]), sys.argv[4])
