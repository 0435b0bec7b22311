#!/usr/bin/env python3
"""Network and services of the appliance in a throwaway twin.

Runs inside the twin's sandbox (own network namespace): a veth pair stands
for eth0 and the LAN. Checks that ifupdown brings eth0 up from the generated
interfaces file, that the init scripts start and stop the real servers, and
that the link code comes through the PHY model.

usage: net_system_test.py NWAPPLY LIBZEBMII
"""
import os
import re
import socket
import ssl
import subprocess
import sys
import time

NWAPPLY, ZEBMII = sys.argv[1], sys.argv[2]
results = {"passed": 0, "failed": 0}


def check(name, ok, detail=""):
    results["passed" if ok else "failed"] += 1
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else "  " + detail), flush=True)


def run(cmd, env=None):
    return subprocess.run(cmd, shell=isinstance(cmd, str), capture_output=True, text=True, env=env)


def nwapply(*args, env=None):
    """The function's result (last output line; the init scripts talk too)."""
    res = run([NWAPPLY, *args], env=env)
    lines = res.stdout.strip().splitlines()
    return (lines[-1] if lines else ""), res.stdout + res.stderr


def wait_for(pred, timeout=15.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.2)
    return pred()


def addresses():
    return run("ip -o addr show dev eth0").stdout


def default_route():
    return run("ip -4 route show default").stdout


def banner(port, nbytes=64, timeout=3.0):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(timeout)
            return s.recv(nbytes)
    except OSError:
        return None


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1.0):
            return True
    except OSError:
        return False


def https_status(port):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=3.0) as raw:
            with ctx.wrap_socket(raw, server_hostname="localhost") as s:
                s.sendall(b"GET / HTTP/1.0\r\nHost: localhost\r\n\r\n")
                return s.recv(64).split(b"\r\n")[0].decode(errors="replace")
    except OSError as err:
        return "error " + str(err)


def setup():
    for cmd in ("ip link add eth0 type veth peer name lan0", "ip link set lan0 up",
                "mkdir -p /etc/dropbear /etc/lighttpd/certs /zebapp/bin /ram"):
        res = run(cmd)
        if res.returncode != 0:
            print("set-up failed: " + cmd + ": " + res.stderr)
            sys.exit(1)
    run("dropbearkey -t ed25519 -f /etc/dropbear/dropbear_ed25519_host_key")
    run("OPENSSL_CONF=/etc/ssl/openssl.cnf openssl req -new -x509 -keyout /etc/lighttpd/certs/lighttpd.pem "
        "-out /etc/lighttpd/certs/lighttpd.pem -days 365 -nodes -subj /CN=localhost")
    # The web backend is built by another component; a process that stays up
    # is all lighttpd needs to start.
    if not os.path.exists("/zebapp/bin/kiro_fcgi_app"):
        with open("/zebapp/bin/kiro_fcgi_app", "w") as f:
            f.write("#!/bin/sh\nexec sleep 100000\n")
        os.chmod("/zebapp/bin/kiro_fcgi_app", 0o755)


def test_network():
    out, err = nwapply("network", "dhcp=0", "ip=192.168.1.10", "mask=255.255.255.0", "gw=192.168.1.1",
                       "dns=192.168.1.2", "ip6=2001:db8::10", "prefix=64", "host=zebsys", "domain=lan.example")
    check("static network applied", out == "0", err)
    check("eth0 has the static address",
          wait_for(lambda: "inet 192.168.1.10/24 brd 192.168.1.255" in addresses()), addresses())
    check("default route from the route line", wait_for(lambda: "via 192.168.1.1" in default_route()),
          default_route())
    check("eth0 has the static IPv6 address", wait_for(lambda: "inet6 2001:db8::10/64" in addresses()),
          addresses())
    with open("/etc/resolv.conf") as f:
        resolv = f.read()
    check("resolv.conf written", resolv == "search lan.example\nnameserver 192.168.1.2\nnameserver \n", resolv)

    out, err = nwapply("network", "dhcp=0", "ip=10.20.30.40", "mask=0.0.0.0", "gw=10.20.30.1", "host=zebsys")
    check("second network applied", out == "0", err)
    check("new address with the replaced mask",
          wait_for(lambda: "inet 10.20.30.40/24" in addresses() and "192.168.1.10" not in addresses()),
          addresses())
    check("old IPv6 address gone", wait_for(lambda: "2001:db8::10" not in addresses()), addresses())

    before = open("/etc/network/interfaces").read()
    out, err = nwapply("network", "dhcp=0", "ip=10.1.1.1", "mask=255.0.0.0", "gw=10.0.0.1;touch /tmp/pwned")
    check("shell text in the gateway refused", out == "-1" and "refused" in err, out + err)
    check("refused settings keep the interfaces file", open("/etc/network/interfaces").read() == before)
    check("refused settings keep the address", "inet 10.20.30.40/24" in addresses(), addresses())
    check("nothing ran the refused text", not os.path.exists("/tmp/pwned"))


def test_dhcp():
    # A DHCP server on the LAN side of the veth; every address of its range
    # begins with 192.168.5.5 (the lease check below looks for that).
    run("ip addr add 192.168.5.1/24 dev lan0")
    server = subprocess.Popen(["dnsmasq", "--no-daemon", "--port=0", "--interface=lan0",
                               "--bind-interfaces", "--dhcp-range=192.168.5.50,192.168.5.59,255.255.255.0,1h",
                               "--dhcp-option=option:router,192.168.5.1",
                               "--dhcp-option=option:dns-server,192.168.5.53",
                               "--dhcp-option=option:domain-name,dhcp.example",
                               "--dhcp-leasefile=/tmp/dnsmasq.leases", "--conf-file=/dev/null"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        out, err = nwapply("network", "dhcp=1", "host=zebdhcp")
        check("DHCP network applied", out == "0", err)
        check("eth0 got a lease",
              # any address of the server's range 192.168.5.50 to .60
              wait_for(lambda: re.search(r"inet 192\.168\.5\.(5\d|60)/24", addresses())
                       and "10.20.30.40" not in addresses(), 20),
              addresses())
        check("default route from the lease", wait_for(lambda: "via 192.168.5.1" in default_route()),
              default_route())
        resolv = open("/etc/resolv.conf").read()
        check("resolv.conf from the lease", "search dhcp.example" in resolv and "nameserver 192.168.5.53" in resolv,
              resolv)
        leases = open("/tmp/dnsmasq.leases").read() if os.path.exists("/tmp/dnsmasq.leases") else ""
        check("the lease carries the host name", "zebdhcp" in leases, leases)
    finally:
        server.terminate()
        server.wait()
        run("pkill -F /run/udhcpc.eth0.pid")


def test_services():
    out, err = nwapply("services", "ssh=1", "ftp=1", "telnet=1", "http=1", "port=8443")
    check("services switched on", out == "0", err)
    # Each server answers once it listens; wait for its banner, not a
    # single read right after the switch.
    def text(port, nbytes=64):
        return banner(port, nbytes) or b""
    check("dropbear answers", wait_for(lambda: text(22).startswith(b"SSH-2.0-dropbear"), 20),
          repr(text(22)))
    check("telnetd answers with telnet options", wait_for(lambda: text(23, 3)[:1] == b"\xff", 20),
          repr(text(23, 3)))
    check("ftp server answers", wait_for(lambda: text(21).startswith(b"220"), 20), repr(text(21)))
    check("lighttpd asks for the web user", wait_for(lambda: "401" in https_status(8443), 5),
          https_status(8443) + " " + run("cat /var/log/httpd.out /var/log/lighttpd.log").stdout[-400:])

    out, err = nwapply("services", "ssh=0", "ftp=0", "telnet=0", "http=0")
    check("services switched off", out == "0", err)
    for port, name in ((22, "ssh"), (21, "ftp"), (23, "telnet"), (8443, "https")):
        check(name + " port closed", wait_for(lambda: not listening(port), 5))

    out, err = nwapply("services", "ssh=1", "http=1", "port=443")
    check("web server restarted on another port", out == "0" and wait_for(lambda: listening(443), 5),
          out + err)
    check("old web port closed", not listening(8443))
    nwapply("services", "ssh=0", "http=0")


def test_init_scripts():
    first = run("/etc/init.d/sshd start")
    pid = open("/var/run/sshd.pid").read().strip()
    second = run("/etc/init.d/sshd start")
    check("a second start leaves the running server alone",
          "already running" in second.stdout and open("/var/run/sshd.pid").read().strip() == pid,
          first.stdout + second.stdout)
    check("status of a running service", run("/etc/init.d/sshd status").returncode == 0)
    run("/etc/init.d/sshd stop")
    check("status of a stopped service", run("/etc/init.d/sshd status").returncode == 3)
    check("stopped server is gone", not os.path.exists("/proc/" + pid), pid)
    os.rename("/etc/lighttpd/lighttpd.conf", "/tmp/lighttpd.conf")
    with open("/etc/lighttpd/lighttpd.conf", "w") as f:
        f.write("server.port = \n")
    res = run("/etc/init.d/httpd start")
    check("httpd refuses a configuration lighttpd rejects", res.returncode != 0 and "refused" in res.stdout,
          res.stdout + res.stderr)
    os.rename("/tmp/lighttpd.conf", "/etc/lighttpd/lighttpd.conf")


def test_netconfig():
    proc = subprocess.Popen(["/bin/sh", "/zebapp/bin/netconfig.sh", "192.168.46.46"],
                            stdout=subprocess.DEVNULL)
    check("netconfig.sh keeps running while the factory settings hold",
          not wait_for(lambda: proc.poll() is not None, 2))
    proc.send_signal(1)
    try:
        proc.wait(timeout=8)
        ended = True
    except subprocess.TimeoutExpired:
        proc.kill()
        ended = False
    check("netconfig.sh ends on SIGHUP", ended)


def test_link():
    env = dict(os.environ, LD_PRELOAD=ZEBMII, ZEB_MII_STATE="/tmp/mii-state")
    out, _ = nwapply("link", "get", env=env)
    check("link code of the veth: auto, 100 full, up", out == str(0x87), out)
    nwapply("link", "set", "2", env=env)
    out, _ = nwapply("link", "get", env=env)
    check("fixed 10 Mbit/s full duplex", out == str(0x06), out)
    run("ip link set lan0 down")
    out, _ = nwapply("link", "get", env=env)
    check("link down when the LAN side is down", out == str(0x02), out)
    run("ip link set lan0 up")


def main():
    setup()
    test_network()
    test_dhcp()
    test_services()
    test_init_scripts()
    test_netconfig()
    test_link()
    print("%d passed, %d failed" % (results["passed"], results["failed"]))
    return 0 if results["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
