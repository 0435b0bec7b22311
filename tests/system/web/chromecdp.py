"""A headless Chromium on the host driven over its DevTools protocol.

Only what the web tests need: navigate and wait for the load, evaluate
script in the page, collect console errors, exceptions and failed loads,
answer dialogs, take screenshots and allow downloads. Traffic goes to
loopback only (the twin's forwarded HTTPS port)."""

import base64
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import urllib.parse
import urllib.request

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """In the child before exec: the browser ends with the test process."""
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class WebSocket:
    """The client side of a WebSocket (RFC 6455) on loopback: text frames
    only, which is all the DevTools protocol uses."""

    def __init__(self, url):
        u = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((u.hostname, u.port), timeout=None)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (u.path, u.hostname, u.port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("websocket handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError("websocket handshake: " + head.decode(errors="replace"))
        self.send_lock = threading.Lock()

    def _exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("websocket closed")
            data += chunk
        return data

    def send(self, text):
        payload = text.encode()
        n = len(payload)
        head = bytes([0x81])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
        else:
            head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
        mask = os.urandom(4)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        with self.send_lock:
            self.sock.sendall(head + mask + body)

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = int.from_bytes(self._exact(2), "big")
            elif n == 127:
                n = int.from_bytes(self._exact(8), "big")
            mask = self._exact(4) if b1 & 0x80 else None
            data = self._exact(n)
            if mask:
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
            op = b0 & 0x0F
            if op == 0x8:
                raise ConnectionError("websocket closed")
            if op in (0x9, 0xA):
                continue
            message += data
            if b0 & 0x80:
                return message.decode()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class Chrome:
    def __init__(self, user=None, password=None, download_dir=None):
        self.tmp = tempfile.mkdtemp(prefix="zeb-chrome-")
        self.download_dir = download_dir or os.path.join(self.tmp, "downloads")
        os.makedirs(self.download_dir, exist_ok=True)
        args = [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--no-default-browser-check", "--disable-extensions", "--disable-sync",
                "--disable-background-networking", "--disable-component-update",
                "--ignore-certificate-errors", "--remote-debugging-port=0",
                "--user-data-dir=" + os.path.join(self.tmp, "profile"),
                "--window-size=1280,900", "about:blank"]
        with open(os.path.join(self.tmp, "chrome.log"), "wb") as err:
            self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                         preexec_fn=_die_with_parent)
        port_file = os.path.join(self.tmp, "profile", "DevToolsActivePort")
        deadline = time.monotonic() + 60
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("chromium did not start: " + self.log())
            time.sleep(0.1)
        with open(port_file) as f:
            port = int(f.read().split()[0])
        page_ws = None
        while page_ws is None:
            opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
            with opener.open("http://127.0.0.1:%d/json/list" % port, timeout=10) as r:
                data = r.read()
            targets = json.loads(data or b"[]")
            page_ws = next((t["webSocketDebuggerUrl"] for t in targets if t.get("type") == "page"), None)
            if page_ws is None:
                if time.monotonic() > deadline:
                    raise RuntimeError("chromium has no page")
                time.sleep(0.2)
        self.ws = WebSocket(page_ws)
        self.next_id = 0
        self.lock = threading.Lock()
        self.pending = {}
        self.events = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        for domain in ("Page", "Runtime", "Network", "Log"):
            self.call(domain + ".enable")
        self.call("Page.setLifecycleEventsEnabled", enabled=True)
        self.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=self.download_dir,
                  eventsEnabled=True)
        if user is not None:
            token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
            self.call("Network.setExtraHTTPHeaders", headers={"Authorization": "Basic " + token})
        self.dialogs = []

    def log(self):
        try:
            with open(os.path.join(self.tmp, "chrome.log"), errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def _read(self):
        while True:
            try:
                msg = json.loads(self.ws.recv())
            except Exception:  # closed
                with self.cond:
                    self.cond.notify_all()
                return
            with self.cond:
                if "id" in msg:
                    self.pending[msg["id"]] = msg
                else:
                    self.events.append(msg)
                    if msg.get("method") == "Page.javascriptDialogOpening":
                        self.dialogs.append(msg["params"])
                        threading.Thread(target=self._accept_dialog, daemon=True).start()
                self.cond.notify_all()

    def _accept_dialog(self):
        try:
            self.call("Page.handleJavaScriptDialog", accept=True)
        except Exception:
            pass

    def call(self, method, timeout=120, **params):
        with self.lock:
            self.next_id += 1
            mid = self.next_id
            self.ws.send(json.dumps({"id": mid, "method": method, "params": params}))
        deadline = time.monotonic() + timeout
        with self.cond:
            while mid not in self.pending:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no answer to " + method)
                self.cond.wait(left)
            msg = self.pending.pop(mid)
        if "error" in msg:
            raise RuntimeError("%s: %s" % (method, msg["error"]))
        return msg.get("result", {})

    def mark(self):
        """The index of the next event: errors are looked at from a mark on."""
        with self.cond:
            return len(self.events)

    def wait_event(self, method, since, timeout=120, pred=None):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for ev in self.events[since:]:
                    if ev.get("method") == method and (pred is None or pred(ev["params"])):
                        return ev["params"]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no %s event" % method)
                self.cond.wait(left)

    def navigate(self, url, timeout=120):
        since = self.mark()
        self.call("Page.navigate", url=url)
        self.wait_event("Page.loadEventFired", since, timeout)
        return since

    def wait_load(self, since, timeout=120):
        self.wait_event("Page.loadEventFired", since, timeout)

    def eval(self, expr, timeout=120):
        r = self.call("Runtime.evaluate", timeout=timeout, expression=expr, returnByValue=True,
                      awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError("script failed: %s" % json.dumps(r["exceptionDetails"])[:800])
        return r.get("result", {}).get("value")

    def html(self):
        return self.eval("document.documentElement.outerHTML")

    def problems(self, since):
        """Console errors, uncaught exceptions, failed loads and HTTP errors
        of subresources since the mark."""
        out = []
        with self.cond:
            evs = list(self.events[since:])
        for ev in evs:
            m, p = ev.get("method"), ev.get("params", {})
            if m == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                out.append("console: " + json.dumps(p.get("args"))[:300])
            elif m == "Runtime.exceptionThrown":
                out.append("exception: " + json.dumps(p.get("exceptionDetails"))[:300])
            elif m == "Log.entryAdded" and p.get("entry", {}).get("level") == "error":
                out.append("log: %s %s" % (p["entry"].get("text"), p["entry"].get("url", "")))
            elif m == "Network.loadingFailed" and not p.get("canceled"):
                out.append("load failed: %s" % p.get("errorText"))
            elif m == "Network.responseReceived" and p.get("response", {}).get("status", 0) >= 400:
                out.append("HTTP %s %s" % (p["response"]["status"], p["response"]["url"]))
        return out

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)
