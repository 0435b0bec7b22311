"""The pages' own scripts in a headless Chromium, without a twin: the form
checks on the markup the web program writes (ranges, addresses, names,
dates, masks), the running clock, the alarm mask chooser, clearing a table
cell, and the manual time field that keeps counting."""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromecdp import Chrome  # noqa: E402

SRC = os.environ.get("ZEB_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))
JS = os.path.join(SRC, "rootfs", "zebapp", "www", "js")
JQUERY = "/usr/share/javascript/jquery/jquery.min.js"

# Markup as the web program writes it for the controls (number field with
# ranges, text fields with a checking attribute, the validation block).
FIELDS = [
    ('<input type="text" class="number_input" value="5" name="n" '
     "numberranges=\"[{'low':0, 'high':10}, {'low':20, 'high':20}]\" />", "n"),
    ('<input type="text" class="number_input" value="5" name="k" number="true" />', "k"),
    ('<input type="text" value="" name="a4" maxlength="63" ipv4="true"  />', "a4"),
    ('<input type="text" value="" name="a6" maxlength="63" ipv6="true"  />', "a6"),
    ('<input type="text" value="" name="ax" maxlength="63" ipvX="true"  />', "ax"),
    ('<input type="text" value="" name="em" maxlength="63" email="true"  />', "em"),
    ('<input type="text" value="" name="tk" maxlength="49" trustedKeys="true"  />', "tk"),
    ('<input type="text" value="" name="oi" maxlength="39" oid="true"  />', "oi"),
    ('<input type="text" value="12:00:00 01.01.26" name="dt" maxlength="19" dateTime="true" />', "dt"),
    ('<input type="text" value="ff ff" name="am" maxlength="23" alarmMask="true" />', "am"),
]
# field, value, accepted (transcribed from the rules, not from the script)
CASES = [
    ("n", "0", True), ("n", "10", True), ("n", "20", True), ("n", "11", False), ("n", "-1", False),
    ("n", "abc", False), ("n", "", False),
    ("k", "-7", True), ("k", "7x", False),
    ("a4", "192.168.1.10", True), ("a4", "", True), ("a4", "256.1.1.1", False), ("a4", "1.2.3", False),
    ("a6", "fe80::1", True), ("a6", "2001:db8:0:0:0:0:0:1", True), ("a6", "1:2:3:4:5:6:7:8:9", False),
    ("a6", "192.168.1.1", False),
    ("ax", "ntp.example.org", True), ("ax", "10.0.0.1", True), ("ax", "::1", True),
    ("ax", "10.0.0.300", False), ("ax", "bad host", False),
    ("em", "ops@example.org", True), ("em", "ops example.org", False),
    ("tk", "1 2 15", True), ("tk", "1,2", False),
    ("oi", ".1.3.6.1.4.1", True), ("oi", "1.3.x", False),
    ("dt", "23:59:59 31.12.26", True), ("dt", "24:00:00 01.01.26", False), ("dt", "12:00 01.01.26", False),
    ("am", "ff 00 01 02 03 04 05 06", True), ("am", "fg", False),
    ("a4", "10.0.0.1\u0007", False),
]


def page(body, head=""):
    scripts = "".join('<script src="file://%s"></script>' % p for p in
                      [JQUERY] + [os.path.join(JS, f) for f in (
                          "jquery.validate.min.js", "additional-methods.min.js", "jquery-tinybox2.min.js",
                          "jqClock.kiro.js", "common.js")])
    return "<!DOCTYPE html><html><head>%s%s</head><body>%s</body></html>" % (scripts, head, body)


VALIDATION = ('<script type="text/javascript">\n$(document).ready(function () {'
              "\n// #validate_doc_ready_start"
              "\n$('form').each(function() { $(this).validate().settings.messages['n']=\"RANGE-N\"; });"
              "\n// #validate_doc_ready_end\n}); </script>")


@unittest.skipUnless(os.path.exists(JQUERY), "libjs-jquery is not installed")
class PageScriptsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zeb-webjs-")
        cls.chrome = Chrome()

    @classmethod
    def tearDownClass(cls):
        cls.chrome.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def load(self, name, html):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(html)
        since = self.chrome.navigate("file://" + path)
        return since

    def wait(self, expr, what, bound=30):
        deadline = time.monotonic() + bound
        while not self.chrome.eval(expr):
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.1)

    def test_form_checks(self):
        body = ('<form id="f" action="#" method="post">' + "".join(f for f, _ in FIELDS) +
                '<button type="submit">save</button></form>'
                "<script>window.sent=0; window.addEventListener('submit',"
                "function(e){if (!e.defaultPrevented) window.sent++; e.preventDefault();});</script>")
        since = self.load("form.html", page(body, VALIDATION))
        valid = {"n": "5", "k": "5", "a4": "", "a6": "", "ax": "", "em": "", "tk": "", "oi": "",
                 "dt": "12:00:00 01.01.26", "am": "ff ff"}
        for name, value, ok in CASES:
            fields = dict(valid, **{name: value})
            self.chrome.eval("(function(v){for (var k in v) document.querySelector('[name='+k+']').value=v[k];"
                             "window.sent=0; document.querySelector('button').click(); return true;})(%s)"
                             % repr(fields).replace("'", '"'))
            sent = self.chrome.eval("window.sent")
            errors = self.chrome.eval("Array.from(document.querySelectorAll('label.error'))"
                                      ".map(l => l.previousElementSibling.name + ':' + l.textContent)")
            self.assertEqual(sent, 1 if ok else 0, (name, value, errors))
            self.assertEqual(len(errors), 0 if ok else 1, (name, value, errors))
            if not ok:
                self.assertTrue(errors[0].startswith(name + ":"), errors)
        # The message registered by the web program is the one shown.
        self.chrome.eval("document.querySelector('[name=n]').value='15'; document.querySelector('button').click()")
        self.assertEqual(self.chrome.eval("document.querySelector('label.error').textContent"), "RANGE-N")
        self.assertEqual(self.chrome.eval("document.querySelector('[name=n]').getAttribute('aria-invalid')"), "true")
        self.assertEqual(self.chrome.problems(since), [])

    def test_clock_alarm_mask_and_cells(self):
        boxes = "".join('<div><input type="checkbox" />Bit%d: text %d</div>' % (i, i) for i in range(64))
        body = ('<span id="clock_7"></span><span id="clock_8"></span>'
                '<div style="display:none;" id="alarmMaskDiv_3"><h2>Alarm mask</h2><div>' + boxes + '</div>'
                "<a id=\"apply\" href=\"javascript:updateAlarmMaskFldAndCloseBox('mask','alarmMaskDiv_3','alarmMaskBoxDiv_3');\">Apply</a></div>"
                '<input type="text" value="ff 00 00 00 00 00 00 80" name="mask" maxlength="23" alarmMask="true" />'
                '<input type="text" value="10.1.1.1" name="tbl[0][1]" maxlength="63" />')
        head = ('<script type="text/javascript">$(document).ready(function () {'
                '$("span#clock_7").clock({"calendar":"true","timestamp":86399 * 1000});'
                '$("span#clock_8").clock({"calendar":"false","timestamp":3600 * 1000});'
                '$("span#clock_8").clock("destroy");}); </script>')
        since = self.load("clock.html", page(body, head))
        self.assertEqual(self.chrome.eval("$('#clock_8').text()"), "01:00:00")
        self.wait("$('#clock_7').text().indexOf('02.01.1970 00:00:') === 0", "the clock runs into the next day")
        self.chrome.eval("showalarmMaskSelBox('mask', 'alarmMaskDiv_3', 'alarmMaskBoxDiv_3')")
        checked = self.chrome.eval("$('#alarmMaskDiv_3 input[type=checkbox]').map(function(){return this.checked;}).get()")
        self.assertEqual([i for i, c in enumerate(checked) if c], [0, 1, 2, 3, 4, 5, 6, 7, 63])
        self.assertTrue(self.chrome.eval("$('#alarmMaskDiv_3').is(':visible')"))
        self.chrome.eval("var b=$('#alarmMaskDiv_3 input[type=checkbox]'); b[0].checked=false; b[9].checked=true;"
                         "b[63].checked=false; b[32].checked=true; document.getElementById('apply').click()")
        self.assertEqual(self.chrome.eval("$('[name=mask]').val()"), "fe 02 00 00 01 00 00 00")
        self.assertFalse(self.chrome.eval("$('#alarmMaskDiv_3').is(':visible')"))
        self.chrome.eval("setCtrlValue('tbl[0][1]', '')")
        self.assertEqual(self.chrome.eval("$('[name=\"tbl[0][1]\"]').val()"), "")
        self.assertEqual(self.chrome.problems(since), [])

    def test_manual_time_keeps_counting_until_edited(self):
        body = ('<form class="live-time" action="#"><input type="text" value="23:59:58 31.12.26" '
                'name="t" maxlength="19" dateTime="true" /></form>'
                '<form action="#"><input type="text" value="23:59:58 31.12.26" name="u" dateTime="true" /></form>')
        since = self.load("live.html", page(body))
        self.wait("/^00:00:0\\d 01\\.01\\.27$/.test($('[name=t]').val())", "the field counts into the new year")
        self.assertEqual(self.chrome.eval("$('[name=u]').val()"), "23:59:58 31.12.26")
        self.chrome.eval("var t=$('[name=t]'); t.val('01:02:03 04.05.26'); t[0].dispatchEvent(new Event('input'))")
        time.sleep(1.5)  # a counting field would have moved on by now
        self.assertEqual(self.chrome.eval("$('[name=t]').val()"), "01:02:03 04.05.26")
        self.assertEqual(self.chrome.problems(since), [])


if __name__ == "__main__":
    unittest.main()
