"""The web interface in a twin of the variant with the web on, driven by a
headless Chromium on the host through the forwarded HTTPS port: every page
in both languages, saving, refused values, the language, downloads, the
cross-site and script-injection defences, screenshots, and a reboot from
the maintenance page. One twin for the whole suite; the tests run in the
order of their numbers and build on each other (the reboot is last)."""

import base64
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.environ.get("ZEB_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..")),
                                "tests", "system", "lib"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zebtwin import Twin  # noqa: E402
from chromecdp import Chrome  # noqa: E402

USER, PASSWORD = "zeb", "quillpen"   # the factory general password of the variant
SHMPOKE = "/twin/bin/shmpoke"
SRC = os.environ.get("ZEB_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
LAN_NTP = os.path.join(SRC, "sim", "peers", "lan-ntp")
PAGES = ["index.html", "versions.html", "ntp.html", "ntp_auth.html", "timesource.html", "manualtime.html",
         "dcfout.html", "tzserver.html", "alarms.html", "mail.html", "snmp.html", "snmpv3.html",
         "general.html", "network.html", "services.html", "maintenance.html", "logs.html"]
SHOTS = ["index.html", "ntp.html", "timesource.html", "dcfout.html", "snmp.html", "network.html",
         "maintenance.html", "logs.html"]
# Words of each language that the pages must show (transcribed, not read
# from the language files).
WORDS = {0: ("en", "Status and alarms", "Save"), 1: ("de", "Status und Alarme", "Speichern")}
BOUND = 240  # seconds for anything the twin does on a loaded machine


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def section(conf, name):
    """One section of the configuration file, keys in lower case (the
    daemon writes section and key names in lower case)."""
    m = re.search(r"^\[%s\]\n(.*?)(?=^\[|\Z)" % re.escape(name), conf, re.S | re.M | re.I)
    return {k.strip().lower(): v.strip() for k, v in
            (line.split("=", 1) for line in (m.group(1) if m else "").splitlines() if "=" in line)}


class WebChromiumTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.base = "https://127.0.0.1:%d/" % cls.port
        cls.twin = Twin(variant="zebit", forwards=["tcp:%d:443" % cls.port])
        try:
            cls.twin.start(timeout=120)
            cls.twin.wait_for(lambda: cls.http("GET", "index.html")[0] == 200, BOUND, "the web server")
            cls.chrome = Chrome(USER, PASSWORD)
        except BaseException:
            cls.twin.stop()
            raise
        cls.shots = os.environ.get("ZEB_WEB_SCREENSHOTS") or os.path.join(
            os.environ.get("ZEB_BUILD_DIR", "/tmp"), "web-screenshots")

    @classmethod
    def tearDownClass(cls):
        cls.chrome.close()
        cls.twin.stop()

    @classmethod
    def http(cls, method, page, body=None, headers=None, auth=True):
        """A plain HTTPS request from the host (no browser)."""
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        req = urllib.request.Request(cls.base + page, data=body, method=method, headers=dict(headers or {}))
        if auth:
            token = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
            req.add_header("Authorization", "Basic " + token)
        try:
            with urllib.request.urlopen(req, context=ctx, timeout=60) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()
        except (urllib.error.URLError, OSError) as e:
            return 0, str(e).encode()

    # ---- helpers --------------------------------------------------------

    def open(self, page):
        since = self.chrome.navigate(self.base + page)
        return since

    def submit(self, form_js, native=False):
        """Submits the form the expression names, by its first submit button
        (the page's checks run) or natively (they do not); waits for the
        answer page."""
        since = self.chrome.mark()
        how = "f.submit()" if native else "f.querySelector('button[type=submit]').click()"
        self.chrome.eval("(function(){var f=%s; %s; return true;})()" % (form_js, how))
        self.chrome.wait_load(since)
        return since

    @staticmethod
    def read_host(path):
        with open(path, "rb") as f:
            return f.read()

    def conf(self):
        return self.twin.read("/etc/zeb.conf")

    def weblog(self):
        return self.twin.read("/var/log/lighttpd.log") if self.twin.exists("/var/log/lighttpd.log") else ""

    def check_page(self, page, lang, since):
        html = self.chrome.html()
        where = "%s (language %d)" % (page, lang)
        self.assertNotIn("TMPL_", html, where)
        self.assertNotIn("{[", html, where)
        self.assertNotIn("]}", html, where)
        self.assertIn('lang="%s"' % WORDS[lang][0], html, where)
        self.assertIn('<main id="content">', html, where)
        self.assertEqual(self.chrome.problems(since), [], where)

    def set_language(self, lang):
        self.open("general.html")
        self.chrome.eval("document.querySelector('select[name=kiroCommonLanguage]').value='%d'" % lang)
        self.submit("document.querySelector('select[name=kiroCommonLanguage]').form")
        self.twin.wait_for(lambda: section(self.conf(), "GENERAL").get("language") == str(lang), BOUND,
                           "the language in the configuration")
        self.open("index.html")
        self.twin.wait_for(lambda: 'lang="%s"' % WORDS[lang][0] in self.chrome.html(), 30, "the page language")

    # ---- tests ------------------------------------------------------------

    def test_01_login(self):
        status, _ = self.http("GET", "index.html", auth=False)
        self.assertEqual(status, 401)
        status, _ = self.http("GET", "css/style.css", auth=False)
        self.assertEqual(status, 401)
        token = base64.b64encode(b"zeb:wrong").decode()
        status, _ = self.http("GET", "index.html", auth=False, headers={"Authorization": "Basic " + token})
        self.assertEqual(status, 401)
        since = self.open("index.html")
        self.check_page("index.html", 0, since)
        self.assertIn("ZEB IT", self.chrome.eval("document.getElementById('header').innerText"))
        # The variant's factory settings, and the launcher names the address.
        self.assertEqual(self.twin.exec(["readlink", "/etc/zeb.conf.kiro"]).stdout.strip(), "/etc/zebit.conf.init")
        self.twin.wait_for(lambda: "web: https://127.0.0.1:%d/" % self.port in self.twin.log(), 60,
                           "the launcher's web address")

    def test_02_every_page_in_both_languages(self):
        log_before = len(self.weblog())
        for lang in (0, 1):
            if lang == 1:
                self.set_language(1)
            for page in PAGES:
                since = self.open(page)
                self.check_page(page, lang, since)
                text = self.chrome.eval("document.body.innerText")
                self.assertIn(WORDS[lang][1], text, page)
        missing = [line for line in self.weblog()[log_before:].splitlines() if "No translation found" in line]
        self.assertEqual(missing, [])
        self.set_language(0)
        self.assertIn(WORDS[0][1], self.chrome.eval("document.body.innerText"))

    def test_03_save_ntp_server(self):
        server = "192.168.46.1"   # the LAN's own address, where an NTP server answers
        r = subprocess.run([LAN_NTP, "--dir", self.twin.dir, "start"], capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.open("ntp.html")
        self.chrome.eval("document.querySelector('[name=\"zebNtpServerTable[0][1]\"]').value='%s'" % server)
        since = self.submit("document.querySelector('[name=\"zebNtpServerTable[0][1]\"]').form")
        self.assertIn("usermessage-ok", self.chrome.html())
        self.assertEqual(self.chrome.problems(since), [])
        self.twin.wait_for(lambda: section(self.conf(), "TIMESOURCE1").get("server") == server, BOUND,
                           "the server in /etc/zeb.conf")
        self.twin.wait_for(lambda: re.search(r"^server %s\b" % re.escape(server),
                                             self.twin.read("/etc/ntp.conf"), re.M), BOUND,
                           "the server in /etc/ntp.conf")
        # The running ntpd has it: its peer list names it.
        self.twin.wait_for(lambda: server in self.twin.exec(["/zebapp/bin/ntpq", "-np"], timeout=30).stdout,
                           BOUND, "the server in the running ntpd's peers")
        self.open("ntp.html")
        self.assertEqual(self.chrome.eval("document.querySelector('[name=\"zebNtpServerTable[0][1]\"]').value"),
                         server)

    def test_04_out_of_range_value(self):
        self.twin.wait_for(lambda: section(self.conf(), "DCF_OUT").get("dcf_outpulsetime") == "100", BOUND,
                           "the factory DCF output settings in /etc/zeb.conf")
        before = section(self.conf(), "DCF_OUT")
        self.open("dcfout.html")
        form = "document.querySelector('[name=zebDcfOutPulseTime]').form"
        self.chrome.eval("document.querySelector('[name=zebDcfOutPulseTime]').value='70000';"
                         "document.querySelector('[name=zebDcfOutCorrection]').value='5'")
        # The page's own check holds the form back and says why.
        self.chrome.eval("%s.querySelector('button[type=submit]').click()" % form)
        self.assertTrue(self.chrome.eval("document.querySelector('label.error') !== null"))
        self.assertEqual(self.chrome.eval("location.pathname"), "/dcfout.html")
        # Sent anyway, the server refuses it: the error shows and nothing changes,
        # not even the valid field of the same form.
        self.submit(form, native=True)
        html = self.chrome.html()
        self.assertIn("usermessage-err", html)
        self.assertIn("Value out of range", self.chrome.eval("document.body.innerText"))
        self.open("dcfout.html")
        self.assertEqual(self.chrome.eval("document.querySelector('[name=zebDcfOutPulseTime]').value"), "100")
        self.assertEqual(self.chrome.eval("document.querySelector('[name=zebDcfOutCorrection]').value"), "0")
        self.assertEqual(section(self.conf(), "DCF_OUT"), before)

    def test_05_download_permitted_file(self):
        want = self.twin.read_bytes("/var/log/versions.log")
        self.assertGreater(len(want), 0)
        self.open("logs.html")
        names = self.chrome.eval("Array.from(document.querySelectorAll('ul.file-list a')).map(a => a.textContent)")
        self.assertIn("versions.log", names)
        target = os.path.join(self.chrome.download_dir, "versions.log")
        self.chrome.eval("Array.from(document.querySelectorAll('ul.file-list a'))"
                         ".find(a => a.textContent === 'versions.log').click()")
        self.twin.wait_for(lambda: os.path.exists(target) and self.read_host(target) == want, 60,
                           "the downloaded file, byte for byte")

    def test_06_forbidden_path_refused(self):
        self.open("logs.html")
        for path in ("/etc/zeb.conf", "/var/log/../../etc/webuser", "/etc/ntp/ntp.keys"):
            self.chrome.eval("(function(){var f=document.querySelector('form[id^=fileDownload_]');"
                             "f.querySelector('[name=__internal__downloadFilePath]').value=%r;"
                             "f.querySelector('[name=__internal__downloadFileName]').value='x.txt';"
                             "return true;})()" % path)
            self.submit("document.querySelector('form[id^=fileDownload_]')", native=True)
            self.assertIn("usermessage-err", self.chrome.html(), path)
            self.assertFalse(os.path.exists(os.path.join(self.chrome.download_dir, "x.txt")), path)
            self.open("logs.html")

    def test_07_cross_site_post_refused(self):
        before = section(self.conf(), "TIMESOURCE2")
        evil = "10.9.9.9"
        # From a page of another origin, in the browser (which adds the login).
        page = ("<html><body><form id='f' method='post' action='%sntp.html'>"
                "<input name='zebNtpServerTable[1][1]' value='%s'></form>"
                "<script>document.getElementById('f').submit()</script></body></html>" % (self.base, evil))
        since = self.chrome.mark()
        self.chrome.call("Page.navigate", url="data:text/html;base64," + base64.b64encode(page.encode()).decode())
        answer = self.chrome.wait_event(
            "Network.responseReceived", since, 60,
            lambda p: p["response"]["url"] == self.base + "ntp.html" and p.get("type") == "Document")
        refused = answer["response"]["status"] != 200
        if not refused:
            self.twin.wait_for(lambda: self.chrome.eval("location.href + ' ' + document.readyState")
                               == self.base + "ntp.html complete", 60, "the answer page")
            refused = "usermessage-err" in self.chrome.html()
        self.assertTrue(refused, "the cross-site form was answered as accepted")
        # From a plain client: no token, a foreign Origin.
        body = urllib.parse.urlencode({"zebNtpServerTable[1][1]": evil}).encode()
        status, _ = self.http("POST", "ntp.html", body, {"Origin": "https://evil.example",
                                                         "Content-Type": "application/x-www-form-urlencoded"})
        self.assertNotEqual(status, 200)
        status, _ = self.http("POST", "reboot.html", b"x=1", {"Origin": "https://evil.example",
                                                              "Content-Type": "application/x-www-form-urlencoded"})
        self.assertNotEqual(status, 200)
        self.open("ntp.html")
        self.assertNotEqual(self.chrome.eval("document.querySelector('[name=\"zebNtpServerTable[1][1]\"]').value"),
                            evil)
        self.assertEqual(section(self.conf(), "TIMESOURCE2"), before)
        self.assertTrue(self.twin.running())

    def test_10_tz_server_seasons(self):
        """The 15 time-zone table selections, one byte array edited as hex:
        a changed entry reaches /etc/zeb.conf, a bad value changes nothing."""
        key = lambda n: section(self.conf(), "TZ_SRV").get("tzsrv_entry%02d" % n)  # noqa: E731
        self.twin.wait_for(lambda: key(2) == "255", BOUND, "the factory entry 2 in /etc/zeb.conf")
        before = section(self.conf(), "TZ_SRV")
        field = "document.querySelector('[name=zebTzServerSeasons]')"
        self.open("tzserver.html")
        self.assertEqual(self.chrome.eval(field + ".value"), " ".join(["ff"] * 15))
        # Not hex: refused by the server, nothing saved.
        self.chrome.eval(field + ".value='0g ff'")
        self.submit(field + ".form", native=True)
        self.assertIn("usermessage-err", self.chrome.html())
        self.assertEqual(section(self.conf(), "TZ_SRV"), before)
        # Entry 2 gets season 5, written with and without blanks.
        self.open("tzserver.html")
        self.chrome.eval(field + ".value='ff 05ff ff ff ff ff ff ff ff ff ff ff ff ff'")
        self.submit(field + ".form")
        self.assertIn("usermessage-ok", self.chrome.html())
        self.twin.wait_for(lambda: key(2) == "5", BOUND, "entry 2 = season 5 in /etc/zeb.conf")
        self.assertEqual([key(n) for n in range(1, 16) if n != 2], ["255"] * 14)
        self.open("tzserver.html")
        self.assertEqual(self.chrome.eval(field + ".value"), "ff 05 " + " ".join(["ff"] * 13))

    def test_11_season_table_upload(self):
        """A user time-zone table chosen on the maintenance page is stored
        under its fixed name, whatever the client calls it, installed as
        /etc/usersn.tbl and offered on the pages."""
        tool = "/zebapp/bin/seasontab"
        self.assertEqual(self.twin.exec(["test", "-x", tool]).returncode, 0, "seasontab is installed")
        maker = self.twin.read_bytes("/etc/krsn.tbl")
        src = ("table user\nversion 7\ntitle web upload\n"
               "85  nosummer  +5:45  -  -  -  NPT upload from the web\n")
        self.twin.write("/tmp/web-usersn.src", src.encode())
        r = self.twin.exec([tool, "compile", "/tmp/web-usersn.src", "/tmp/web-usersn.tbl"], timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        table = self.twin.read_bytes("/tmp/web-usersn.tbl")
        self.assertNotEqual(table, self.twin.read_bytes("/etc/usersn.tbl"))
        upload = os.path.join(self.chrome.tmp, "my-zones.bin")
        with open(upload, "wb") as f:
            f.write(table)
        self.open("maintenance.html")
        doc = self.chrome.call("Runtime.evaluate", expression="document.querySelector('[name=__internal__file__usersn]')")
        self.chrome.call("DOM.setFileInputFiles", files=[upload], objectId=doc["result"]["objectId"])
        since = self.submit("document.querySelector('[name=__internal__file__usersn]').form")
        self.assertEqual(self.chrome.problems(since), [])
        self.assertNotIn("usermessage-err", self.chrome.html())
        self.twin.wait_for(lambda: self.twin.read_bytes("/etc/usersn.tbl") == table, BOUND,
                           "the uploaded table installed as /etc/usersn.tbl")
        self.assertEqual(self.twin.read_bytes("/etc/krsn.tbl"), maker)
        self.assertFalse(self.twin.exists("/ram/my-zones.bin"))
        options = "Array.from(document.querySelectorAll('[name=zebDcfOutSeason] option')).map(o => o.text)"
        self.twin.wait_for(lambda: self.open("dcfout.html") is not None and
                           "85: NPT upload from the web" in self.chrome.eval(options),
                           60, "the uploaded zone offered on the page", interval=2)

    def test_98_injected_markup_renders_inert(self):
        self.assertEqual(self.twin.exec(["test", "-x", SHMPOKE]).returncode, 0, "shmpoke is installed")
        attr = '"><img src=x onerror=window.xss=1>'
        text = '<img src=x onerror=window.xss=2><b>x'
        for name, value in (("OFS_SNMP_LOCATION", attr), ("OFS_TRAP_MESSAGE", text)):
            r = self.twin.exec([SHMPOKE, "text", name, value], timeout=30)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.open("snmp.html")
        self.assertEqual(self.chrome.eval("document.querySelector('[name=kiroCommonSnmpLocation]').value"), attr)
        self.assertIsNone(self.chrome.eval("window.xss === undefined ? null : window.xss"))
        self.open("index.html")
        self.assertIn(text, self.chrome.eval("document.body.innerText"))
        self.assertIsNone(self.chrome.eval("window.xss === undefined ? null : window.xss"))
        self.assertEqual(self.chrome.eval("document.querySelectorAll('#content img[src=x]').length"), 0)

    def test_08_secrets_never_shown(self):
        secret = "s3cr3t-community"
        field = "document.querySelector('[name=kiroCommonSnmpReadCommunity]')"
        key = lambda: section(self.conf(), "SNMP").get("snmprocomm")  # noqa: E731
        self.open("snmp.html")
        self.assertEqual(self.chrome.eval(field + ".type"), "password")
        self.chrome.eval(field + ".value=%r" % secret)
        self.submit(field + ".form")
        self.twin.wait_for(lambda: key() == secret, BOUND, "the community in /etc/zeb.conf")
        self.open("snmp.html")
        self.assertEqual(self.chrome.eval(field + ".value"), "")
        self.assertNotIn(secret, self.chrome.html())
        # Sent empty, it stays; with the clear box, it goes.
        self.chrome.eval("document.querySelector('[name=kiroCommonSnmpLocation]').value='rack 7'")
        self.submit(field + ".form")
        self.twin.wait_for(lambda: section(self.conf(), "SNMP").get("location") == "rack 7", BOUND,
                           "the location in /etc/zeb.conf")
        self.assertEqual(key(), secret)
        self.open("snmp.html")
        self.chrome.eval("document.querySelector('[name=__internal__clear__kiroCommonSnmpReadCommunity]').checked=true")
        self.submit(field + ".form")
        self.twin.wait_for(lambda: key() == "", BOUND, "the community cleared in /etc/zeb.conf")

    def test_09_screenshots(self):
        os.makedirs(self.shots, exist_ok=True)
        for lang_page in SHOTS:
            self.open(lang_page)
            path = os.path.join(self.shots, lang_page.replace(".html", ".png"))
            self.chrome.screenshot(path)
            with open(path, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_99_reboot_from_maintenance(self):
        self.open("maintenance.html")
        self.submit("document.querySelector('form[action=\"reboot.html\"]')")
        self.assertTrue(any("restart" in d.get("message", "").lower() for d in self.chrome.dialogs))
        # The command was taken: the answer is the countdown page.
        self.assertEqual(self.chrome.eval("location.pathname"), "/reboot.html")
        self.assertTrue(self.chrome.eval("document.getElementById('countdown-value') !== null"))
        self.assertNotIn("usermessage-err", self.chrome.html())
        try:
            reason = self.twin.wait_reset(2 * BOUND)
        except AssertionError:
            log = self.twin.read("/var/log/zeb.log") if self.twin.exists("/var/log/zeb.log") else ""
            self.fail("no reset after the reboot command; zeb.log ends:\n" + log[-3000:])
        self.assertTrue(reason, "the twin was reset")

if __name__ == "__main__":
    unittest.main()
