"""The console menu next to the web interface in one twin of the variant with
the web on: the menu's title and underline of that variant, and an NTP server
saved through the real web pages (HTTPS to the forwarded port, the session
cookie and the form's token, as a browser posts it) appearing on the menu's
open NTP server screen without a key press."""

import base64
import html.parser
import http.cookiejar
import os
import shutil
import socket
import ssl
import sys
import unittest
import urllib.error
import urllib.parse
import urllib.request

SRC = os.environ.get("ZEB_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.environ.get("ZEB_BUILD_DIR") or os.path.join(SRC, "build")
sys.path.insert(0, os.path.join(SRC, "tests", "system", "lib"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from menutmux import MenuPane, have_tmux, read_language  # noqa: E402

LANG0 = read_language(os.path.join(SRC, "rootfs", "zebapp", "bin", "Language0.res"))
TITLE_IT = "Network Timeserver IT - ZEB IT  Kemra-Vold AG"
UNDERLINE_IT = "=" * 45
USER, PASSWORD = "zeb", "quillpen"   # the factory general password of the variant
SERVER_FIELD = "zebNtpServerTable[0][1]"   # the name or address of NTP server 1
NEW_SERVER = "192.168.46.1"               # the LAN's own address
BOUND = 240  # seconds for anything the twin does on a loaded machine


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FormFields(html.parser.HTMLParser):
    """The fields a browser submits with the page's first form whose action is
    the given page: text and hidden inputs, checked boxes, the chosen option
    of every select."""

    def __init__(self, action):
        super().__init__()
        self.action = action
        self.fields = []
        self._in = False
        self._done = False
        self._select = None   # [name, first value, chosen value]
        self._option = None
        self._textarea = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form" and not self._done and a.get("action") == self.action:
            self._in = True
        if not self._in:
            return
        name = a.get("name")
        if tag == "input" and name and "disabled" not in a:
            kind = (a.get("type") or "text").lower()
            if kind in ("checkbox", "radio"):
                if "checked" in a:
                    self.fields.append((name, a.get("value", "on")))
            elif kind not in ("submit", "button", "reset", "file", "image"):
                self.fields.append((name, a.get("value", "")))
        elif tag == "select" and name and "disabled" not in a:
            self._select = [name, None, None]
        elif tag == "option" and self._select is not None:
            # [value attribute or None, selected, text]
            self._option = [a.get("value"), "selected" in a, ""]
        elif tag == "textarea" and name:
            self._textarea = [name, ""]

    def handle_data(self, data):
        if self._option is not None:
            self._option[2] += data
        if self._textarea is not None:
            self._textarea[1] += data

    def handle_endtag(self, tag):
        if not self._in:
            return
        if tag == "option" and self._option is not None:
            value, selected, text = self._option
            value = value if value is not None else text.strip()
            if self._select[1] is None:
                self._select[1] = value
            if selected:
                self._select[2] = value
            self._option = None
        elif tag == "select" and self._select is not None:
            name, first, chosen = self._select
            value = chosen if chosen is not None else first
            if value is not None:
                self.fields.append((name, value))
            self._select = None
        elif tag == "textarea" and self._textarea is not None:
            self.fields.append(tuple(self._textarea))
            self._textarea = None
        elif tag == "form":
            self._in = False
            self._done = True


def missing_prerequisite():
    if not have_tmux():
        return "tmux"
    for what, path in (("zebapp", os.path.join(BUILD, "zebapp", "zebapp")),
                       ("zebmenu", os.path.join(BUILD, "zebmenu", "zebmenu")),
                       ("kiro_fcgi_app", os.path.join(BUILD, "kiro_fcgi_app", "kiro_fcgi_app"))):
        if not os.path.exists(path):
            return what
    if shutil.which("lighttpd") is None and not os.path.exists("/usr/sbin/lighttpd"):
        return "lighttpd"
    return None


class MenuWebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from zebtwin import Twin
        cls.port = free_port()
        cls.base = "https://127.0.0.1:%d/" % cls.port
        cls.twin = Twin(variant="zebit", forwards=["tcp:%d:443" % cls.port])
        cls.menu = None
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE   # the device's own self-signed certificate
        cls.cookies = http.cookiejar.CookieJar()
        cls.opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=ctx),
                                                 urllib.request.HTTPCookieProcessor(cls.cookies))
        try:
            cls.twin.start(timeout=120)
            cls.twin.wait_for(lambda: cls.http("GET", "ntp.html")[0] == 200, BOUND, "the web server")
        except BaseException:
            cls.twin.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.menu:
            cls.menu.close()
        cls.twin.stop()

    @classmethod
    def http(cls, method, page, body=None, headers=None):
        """A request of the browser session (its cookie jar), logged in;
        redirects are followed. Returns (status, final URL, text)."""
        req = urllib.request.Request(cls.base + page, data=body, method=method, headers=dict(headers or {}))
        token = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        req.add_header("Authorization", "Basic " + token)
        try:
            with cls.opener.open(req, timeout=60) as r:
                return r.status, r.geturl(), r.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as e:
            return e.code, e.geturl(), e.read().decode("utf-8", "replace")
        except (urllib.error.URLError, OSError) as e:
            return 0, "", str(e)

    def form_fields(self):
        status, _, page = self.http("GET", "ntp.html")
        self.assertEqual(status, 200, page[:500])
        parser = FormFields("ntp.html")
        parser.feed(page)
        return parser.fields

    def test_web_save_redraws_menu(self):
        twin = self.twin
        menu = MenuWebTest.menu = MenuPane(twin, "webmenu")

        with self.subTest("title and underline of the IT variant"):
            menu.wait_row(2, TITLE_IT, timeout=60)
            rows = menu.rows()
            self.assertEqual(rows[1].rstrip(), "   " + TITLE_IT)
            self.assertEqual(rows[2].rstrip(), "   " + UNDERLINE_IT)
            menu.wait_row(5, LANG0["MAIN_MENU"]["Text0"])

        with self.subTest("a web save redraws the open NTP server screen"):
            for keys, section in (("2", "CONFIG_MENU"), ("2", "TIME_MENU"), ("3", "NTPSERVER_MENU")):
                menu.send(keys)
                menu.wait_row(5, LANG0[section]["Text0"])
            self.assertFalse(menu.row(6)[48:].startswith(NEW_SERVER), menu.screen())
            print("\n--- NTP servers before the web save ---\n%s" % menu.screen(), flush=True)

            fields = self.form_fields()
            names = [n for n, _ in fields]
            # the page's form carries the session's token, and the cookie was set
            self.assertIn("__internal__csrf", names)
            self.assertIn("kirosid", [c.name for c in self.cookies])
            self.assertIn(SERVER_FIELD, names)
            fields = [(n, NEW_SERVER if n == SERVER_FIELD else v) for n, v in fields]
            body = urllib.parse.urlencode(fields).encode()
            origin = "https://127.0.0.1:%d" % self.port
            status, url, page = self.http("POST", "ntp.html", body, {
                "Origin": origin, "Referer": self.base + "ntp.html",
                "Content-Type": "application/x-www-form-urlencoded"})
            # answered with a redirect to the page, which then shows the save
            self.assertEqual((status, url), (200, self.base + "ntp.html"), page[:500])
            self.assertIn("usermessage-ok", page)

            # no key is pressed: the menu draws the new value by itself
            menu.wait(lambda p: p.row(6)[48:].startswith(NEW_SERVER), 60, "server 1 drawn again")
            print("\n--- NTP servers after the web save ---\n%s" % menu.screen(), flush=True)
            self.assertEqual(menu.row(5)[3:].rstrip(), LANG0["NTPSERVER_MENU"]["Text0"])
            self.assertTrue(menu.row(20)[3:].startswith(LANG0["GENERAL"]["Prompt"] + ">"), menu.screen())
            self.assertEqual(menu.rows()[1].rstrip(), "   " + TITLE_IT)

        with self.subTest("the menu goes on after the redraw"):
            menu.send("99")
            menu.wait_row(5, LANG0["TIME_MENU"]["Text0"])


if __name__ == "__main__":
    from zebtwin import main_unless_missing
    main_unless_missing(missing_prerequisite())
