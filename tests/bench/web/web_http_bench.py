#!/usr/bin/env python3
"""Requests per second of the status page through lighttpd and the web
program (FastCGI) against lighttpd serving a static file of the same size,
with the same client in the same run, and the web program's memory.

Boots a throwaway twin of the variant with the web on, forwards a free host
port to its HTTPS port, renders the status page once to learn its size and
puts a static file of exactly that size in place of one of the files the
web server serves directly (/img/linen.png; the twin is thrown away after).
Then, in ROUNDS alternating rounds, one keep-alive HTTPS connection sends
REQUESTS requests for each URL; the best round of each counts. Prints both
rates, their ratio (goal: at least 0.5) and kiro_fcgi_app's VmRSS/VmHWM:

    ZEB_BUILD_DIR=build tests/bench/web/web_http_bench.py [REQUESTS] [ROUNDS]

Note: the generated lighttpd configuration limits the whole server to
1024 kB/s (server.kbytes-per-second); both rates are bounded by it when the
pages are large. A benchmark, not a test: it exits 0 when it could measure."""
import base64
import http.client
import os
import socket
import ssl
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../system/lib"))
from zebtwin import Twin  # noqa: E402

AUTH = "Basic " + base64.b64encode(b"zeb:quillpen").decode()
STATIC_URL = "/img/linen.png"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=60)


def get(conn, url):
    conn.request("GET", url, headers={"Authorization": AUTH})
    r = conn.getresponse()
    body = r.read()
    return r.status, body


def rate(port, url, n):
    conn = connect(port)
    t0 = time.monotonic()
    size = 0
    for _ in range(n):
        try:
            status, body = get(conn, url)
        except (http.client.HTTPException, OSError):
            conn.close()
            conn = connect(port)
            status, body = get(conn, url)
        if status != 200:
            raise SystemExit("%s answered %d" % (url, status))
        size = len(body)
    dt = time.monotonic() - t0
    conn.close()
    return n / dt, size


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    port = free_port()
    twin = Twin(variant="zebit", forwards=["tcp:%d:443" % port])
    try:
        twin.start(timeout=120)

        def up():
            try:
                return get(connect(port), "/index.html")[0] == 200
            except (OSError, http.client.HTTPException):
                return False
        twin.wait_for(up, 240, "the web server")
        _, page = get(connect(port), "/index.html")
        twin.write("/zebapp/www" + STATIC_URL, b"\x89PNG" + b"\0" * (len(page) - 4), 0o644)
        best = {"/index.html": (0.0, 0), STATIC_URL: (0.0, 0)}
        for _ in range(rounds):
            for url in best:
                r, size = rate(port, url, n)
                if r > best[url][0]:
                    best[url] = (r, size)
        rss = twin.sh("pid=$(pgrep -o -f /zebapp/bin/kiro_fcgi_app) && "
                      "grep -E '^(VmRSS|VmHWM)' /proc/$pid/status").stdout.split()
        dyn, stat = best["/index.html"], best[STATIC_URL]
        print("status page via FastCGI: %.1f requests/s (%d bytes)" % dyn)
        print("static file:             %.1f requests/s (%d bytes)" % stat)
        print("ratio: %.2f (goal >= 0.5)" % (dyn[0] / stat[0]))
        print("kiro_fcgi_app: %s" % " ".join(rss))
    finally:
        twin.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
