"""The web pages as data, checked without a twin: every template tag is
well formed and names a node of the MIB files, every marker has a text in
both languages (page texts and the web program's own), every static file
the web server serves directly exists, every local link leads to a page,
and the web lists hold what they should."""

import configparser
import os
import re
import unittest

SRC = os.environ.get("ZEB_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))
WWW = os.path.join(SRC, "rootfs", "zebapp", "www")
SYSLANG = os.path.join(SRC, "rootfs", "usr", "share", "lighttpd", "lang")
MIBS = [os.path.join(SRC, "rootfs", "etc", "snmp", "mibs", m) for m in ("ZEB.txt", "KIRO-COMMON.txt")]
CFG = os.path.join(SRC, "rootfs", "cfg")

# The URLs the web server configuration serves directly (written out here,
# not read from the program that writes the configuration).
STATIC = ["/css/style.css", "/css/tiny2.style.css", "/js/additional-methods.min.js", "/js/common.js",
          "/js/jqClock.kiro.js", "/js/jquery-1.9.1.min.js", "/js/jquery-tinybox2.min.js",
          "/js/jquery.validate.min.js", "/img/close.png", "/img/delete.png", "/img/file.png",
          "/img/header_line.png", "/img/linen.png", "/img/logo-footer.png", "/img/logo.png",
          "/img/preload.gif", "/img/value_err.png"]

# Markers the web program writes into pages and messages by itself.
PROGRAM_KEYS = ["ConfigurationSaved", "SaveErrValueOutOfRange", "ErrValueOutOfRange", "ErrValueInvalid",
                "ErrIP4Format", "ErrIP6Format", "ErrIP46Format", "Alarm", "OK", "Masked",
                "NoTextAvailable", "NoActiveAlarms", "AlarmMask", "Apply", "Change", "Day", "Days", "Hour",
                "Hours", "Minute", "Minutes", "NumberShort", "Address", "MinPoll", "MaxPoll", "ServerPeer",
                "Prefer", "AuthenticationKey", "Server", "Peer", "No", "Yes", "Delete", "Interval",
                "TTLMulticast", "Entry", "NotConfigured", "InfoTimeAdjusted", "ErrNotAllReqFirmwareFilesSet",
                "UpdateWarnung", "BackupCreated", "NoInternalBackupFileAvailable", "RestoreLocalBackup",
                "ReallyRestoreBackup", "BackupCreatedDateTime", "KeysFileImported", "OnlyIfAutokeyPwSet",
                "AutokeyConfCmds", "CommandExecuted", "AutokeyIFFImported", "AutokeyGQImported",
                "AutokeyMVImported", "FileNotExist", "NoFilesFound", "RedirectCounter", "NoAutoRedirectInfo"]

TAG = re.compile(r"<(?:!--\s*)?(/?TMPL_[A-Z]+)(\s[^>]*)?>", re.I)
ATTR = re.compile(r"""([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(?:"([^"\n]*)"|'([^'\n]*)')""")
MARKER = re.compile(r"\{\[([A-Za-z0-9_]+)\]\}")
NAMED = {"TMPL_VAR": ("nodename", "fmt", "default", "control"), "TMPL_INCLUDE": ("name",)}


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def templates():
    out = []
    for d, _, files in os.walk(WWW):
        for f in files:
            if f.endswith((".html", ".inc")):
                out.append(os.path.join(d, f))
    return sorted(out)


def mib_nodes():
    nodes = {}
    for m in MIBS:
        text = read(m)
        for name, body in re.findall(r"^\s*(\w+)\s+OBJECT-TYPE(.*?)::=", text, re.S | re.M):
            nodes[name] = re.search(r"MAX-ACCESS\s+(\S+)", body).group(1)
    return nodes


def lang(path):
    """The [LANG] section as the web program reads it (keys without case)."""
    cp = configparser.ConfigParser(interpolation=None, delimiters=("=",), comment_prefixes=(";", "#"),
                                   strict=True)
    cp.optionxform = str.lower
    with open(path, encoding="utf-8") as f:
        cp.read_file(f)
    out = {}
    for k, v in cp["LANG"].items():
        if len(v) >= 2 and v[0] == '"' and v[-1] == '"':
            v = v[1:-1].replace('\\"', '"')
        out[k] = v
    return out


class PagesTest(unittest.TestCase):
    def test_tags_are_well_formed_and_name_mib_nodes(self):
        nodes = mib_nodes()
        self.assertIn("zebNtpServerTable", nodes)  # the MIB files were read
        for path in templates():
            text = read(path)
            self.assertNotIn("<*", text, path)
            for m in TAG.finditer(text):
                name, rest = m.group(1).upper(), (m.group(2) or "").rstrip("/ ")
                where = "%s: %s" % (os.path.relpath(path, WWW), m.group(0))
                self.assertIn(name, ("TMPL_VAR", "TMPL_INCLUDE"), where)
                attrs = ATTR.findall(rest)
                self.assertEqual(len(attrs), len(re.findall(r"=", re.sub(r'"[^"]*"', '""', rest))), where)
                names = [a[0] for a in attrs]
                # The named attributes stand first; anything after the first
                # other one would not be seen as nodename/control.
                named = NAMED[name]
                lead = 0
                while lead < len(names) and names[lead].lower() in named:
                    lead += 1
                self.assertFalse(any(n.lower() in named for n in names[lead:]), where)
                vals = {a[0]: a[1] or a[2] for a in attrs}
                if name == "TMPL_INCLUDE":
                    inc = vals["name"]
                    self.assertTrue(inc.startswith(".../"), where)
                    self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(path), inc[4:])), where)
                    continue
                self.assertTrue("nodename" in vals or "control" in vals, where)
                for key in ("nodename", "freqNode", "useTz", "alarmMask"):
                    if key in vals and not (key == "alarmMask" and vals.get("control") == "alarmMask"):
                        self.assertTrue(vals[key] in nodes, where)

    def test_every_marker_has_a_text_in_both_languages(self):
        used = set()
        for path in templates():
            used |= {k.lower() for k in MARKER.findall(read(path))}
        used |= {k.lower() for k in PROGRAM_KEYS}
        prog = os.path.join(SRC, "kiro_fcgi_app", "src")
        if os.path.isdir(prog):
            for d, _, files in os.walk(prog):
                for f in files:
                    if f.endswith((".cpp", ".h", ".c")):
                        # markers inside string literals (comments may name {[Key]})
                        for lit in re.findall(r'"((?:[^"\\\n]|\\.)*)"', read(os.path.join(d, f))):
                            used |= {k.lower() for k in MARKER.findall(lit)}
        tables = {}
        for n in (0, 1):
            page = lang(os.path.join(WWW, "lang", "Language%d.res" % n))
            system = lang(os.path.join(SYSLANG, "Language%d.res" % n))
            tables[n] = (set(page), set(system))
            both = dict(page, **system)
            missing = sorted(k for k in used if not both.get(k))
            self.assertEqual(missing, [], "language %d lacks texts" % n)
            for k, v in both.items():
                self.assertLessEqual(len(v), 254, k)
                self.assertNotIn("{[", v, k)
            if n == 1:
                self.assertEqual(both["htmllang"], "de")
                self.assertEqual(both["save"], "Speichern")
            else:
                self.assertEqual(both["htmllang"], "en")
        self.assertEqual(tables[0], tables[1], "both languages hold the same keys in the same files")

    def test_static_files_exist(self):
        for url in STATIC:
            path = os.path.join(WWW, url.lstrip("/"))
            if os.path.islink(path):
                target = os.readlink(path)
                self.assertTrue(target.startswith("/usr/share/javascript/jquery/"), url)
                if os.path.exists("/usr/share/javascript/jquery"):
                    self.assertTrue(os.path.isfile(target), url)
            else:
                self.assertTrue(os.path.isfile(path), url)
                self.assertGreater(os.path.getsize(path), 0, url)
        with open(os.path.join(WWW, "img", "logo.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        with open(os.path.join(WWW, "img", "preload.gif"), "rb") as f:
            self.assertEqual(f.read(6), b"GIF89a")

    def test_local_links_lead_to_pages(self):
        for path in templates():
            text = read(path)
            for m in re.finditer(r'(?:href|src|action)="([^"#:]+)"', text):
                target = m.group(1)
                self.assertTrue(os.path.exists(os.path.join(WWW, target.lstrip("/"))) or
                                os.path.islink(os.path.join(WWW, target.lstrip("/"))),
                                "%s: %s" % (os.path.relpath(path, WWW), target))

    def test_web_lists(self):
        # The web program reads the lists below its document root.
        self.assertEqual(os.readlink(os.path.join(WWW, "cfg")), "/cfg")
        nodes = mib_nodes()
        cp = configparser.ConfigParser(interpolation=None, delimiters=("=",))
        cp.optionxform = str
        cp.read(os.path.join(CFG, "noConfirmNodes.ini"))
        for k, v in cp["noAutoConfirm"].items():
            self.assertTrue(k in nodes, k)
            self.assertNotEqual(nodes[k], "read-only", k)
        cp = configparser.ConfigParser(interpolation=None, delimiters=("=",))
        cp.optionxform = str
        cp.read(os.path.join(CFG, "allowedFileAccess.ini"))
        allowed = [k for k, v in cp["allowedDownloads"].items() if v[:1].upper() in ("Y", "1", "T")]
        self.assertIn("/var/log/zeb.log", allowed)
        for k in allowed:
            self.assertTrue(k.startswith("/var/log/"), k)
            self.assertNotIn("..", k)


if __name__ == "__main__":
    unittest.main()
