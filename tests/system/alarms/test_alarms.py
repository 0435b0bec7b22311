"""Alarms of the running daemon in a twin: the start-up alarm in the alarm
log, the relay keep-alive line, the link watch with a static IPv6 address,
the reset button, and the alarm mails of the start-up alarm delivered to an
SMTP server in the LAN over STARTTLS with login."""
import email
import email.policy
import json
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import alarmtwin  # noqa: E402
from alarmtwin import boot, log_count, mail_settings, start_smtp  # noqa: E402

LINE = re.compile(r'^Alarm (\d\d) (set:  |clear:) "(.{22})"  (\d\d):(\d\d):(\d\d) (\d\d)\.(\d\d)\.(\d\d)$')


def relay_samples(twin, n=12):
    vals = []
    for _ in range(n):
        vals.append(int(twin.gpio(122)))
        time.sleep(0.05)
    return vals


class AlarmsTest(unittest.TestCase):
    def test_log_relay_link_mail_and_button(self):
        settings = {("ALARM", "Relaymask"): "00 00 00 00 00 00 00 00"}
        settings.update(mail_settings(alarmtwin.SMTP_PASSWORD))
        twin = boot(self, settings)
        smtp_dir = start_smtp(self, twin)

        # The start-up alarm: its set line and its clear line.
        twin.wait_for(lambda: "Alarm 00 clear:" in twin.read("/var/log/zeberror.log"), 30, "the clear line")
        lines = twin.read("/var/log/zeberror.log").splitlines()
        parsed = [LINE.match(l) for l in lines]
        self.assertTrue(all(parsed), lines)
        starts = [m.group(2) for m in parsed if m.group(1) == "00"]
        self.assertEqual(starts, ["set:  ", "clear:"])
        self.assertEqual(parsed[0].group(3), "System start          ")
        # The twin's clock starts at 2000-01-01 in the factory season (UTC).
        self.assertEqual(parsed[0].group(7, 8, 9), ("01", "01", "00"))

        # Only the relay mask decides: no selected alarm, the line toggles
        # although another alarm may stand.
        self.assertEqual(set(relay_samples(twin)), {0, 1})
        r = twin.exec(["/twin/bin/shmpoke", "byte", "OFS_ALSTATE_RELAY"])
        self.assertEqual(r.stdout.splitlines()[-1], "0")

        # Link down and up in the LAN: one line each, the static IPv6
        # address and a static IPv6 route stay on eth0.
        twin.exec(["ip", "-6", "addr", "add", "fd00:46::46/64", "dev", "eth0", "nodad"], check=True)
        twin.exec(["ip", "-6", "route", "add", "fd00:99::/64", "via", "fd00:46::1", "dev", "eth0", "metric", "42"],
                  check=True)
        twin.wait_for(lambda: log_count(twin, "P_Control: Link ok") >= 1, 30, "the first link sample")
        ok0, nok0 = log_count(twin, "P_Control: Link ok"), log_count(twin, "P_Control: Link nok")
        twin.lan_exec(["ip", "link", "set", "lan0", "down"], check=True)
        twin.wait_for(lambda: log_count(twin, "P_Control: Link nok") > nok0, 30, "Link nok")
        time.sleep(3)  # several more samples while down
        twin.lan_exec(["ip", "link", "set", "lan0", "up"], check=True)
        twin.wait_for(lambda: log_count(twin, "P_Control: Link ok") > ok0, 30, "Link ok")
        time.sleep(3)
        self.assertEqual(log_count(twin, "P_Control: Link nok"), nok0 + 1)
        self.assertEqual(log_count(twin, "P_Control: Link ok"), ok0 + 1)
        addrs = twin.exec(["ip", "-6", "addr", "show", "dev", "eth0"]).stdout
        self.assertIn("fd00:46::46/64", addrs)
        routes = twin.exec(["ip", "-6", "route", "show", "dev", "eth0"]).stdout
        self.assertIn("fd00:99::/64 via fd00:46::1 metric 42", routes)
        self.assertEqual(twin.exec(["cat", "/proc/sys/net/ipv6/conf/eth0/disable_ipv6"]).stdout.strip(), "0")

        # The start-up alarm's two mails reach the LAN server (the first
        # attempt may come before the server listens: a retry follows a
        # minute later).
        def records():
            if not smtp_dir.exists("mails.jsonl"):
                return []
            return [json.loads(l) for l in smtp_dir.read_text("mails.jsonl").splitlines() if l.strip()]
        try:
            twin.wait_for(lambda: len(records()) >= 2, 200, "two alarm mails")
        except AssertionError:
            mail_lines = [l for l in twin.read("/var/log/zeb.log").splitlines() if "Mail" in l]
            client_log = twin.exec(["cat", "/ram/mailsend.err", "/ram/mailsend.txt"]).stdout
            self.fail("no two mails: %s\n%s\n%s" % (records(), "\n".join(mail_lines[-10:]), client_log))
        time.sleep(2)
        recs = records()
        self.assertEqual(len(recs), 2, recs)
        bodies = []
        for rec in recs:
            self.assertEqual(rec["mail_from"], "zeb@lan.example")
            self.assertEqual(rec["rcpt_tos"], ["ops@lan.example", "night@lan.example"])
            self.assertTrue(rec["tls"])
            self.assertEqual(rec["login"], alarmtwin.SMTP_USER)
            msg = email.message_from_string(smtp_dir.read_text(os.path.basename(rec["file"])),
                                            policy=email.policy.default)
            self.assertEqual(msg["Subject"], "ZEB Alarm")
            self.assertEqual(str(msg["Reply-To"]).strip("<>"), "noreply@lan.example")
            self.assertIn("zeb@lan.example", msg["From"])
            bodies.append(msg.get_content())
        for body, what in zip(bodies, ("set", "clear")):
            lines = body.replace("\r\n", "\n").rstrip("\n").split("\n")
            self.assertEqual(len(lines), 3, body)
            self.assertEqual(lines[0], "Event <Alarm 00 %s: System start>" % what)
            self.assertRegex(lines[1], r"^Time <\d\d:\d\d:\d\d 01\.01\.00>$")
            self.assertEqual(lines[2], "Hostname <zeb (192.168.46.46)>")
        # The password reached the client through its environment only.
        self.assertNotIn(alarmtwin.SMTP_PASSWORD, twin.read("/ram/mail.txt"))

        # Reset button: held for about ten seconds, the defaults are asked
        # for once; held on, not again.
        before = log_count(twin, "P_Control: reset configuration")
        twin.button(True)
        try:
            twin.wait_for(lambda: log_count(twin, "P_Control: reset configuration") > before, 40, "the reset")
            time.sleep(12)
            self.assertEqual(log_count(twin, "P_Control: reset configuration"), before + 1)
        finally:
            twin.button(False)


if __name__ == "__main__":
    alarmtwin.main()
