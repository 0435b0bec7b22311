"""A wrong SMTP password in a twin: every attempt's "Error:" line reaches the
daemon log, the client's log is moved aside, the mail is offered again about
once a minute, and after the tenth failure alarm 24 stands. The right
password, applied through the shared buffer, clears it and the mails go
out."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import alarmtwin  # noqa: E402
from alarmtwin import boot, log_count, mail_settings, start_smtp  # noqa: E402


class MailFailureTest(unittest.TestCase):
    def test_wrong_password_then_alarm_24(self):
        twin = boot(self, mail_settings("wrong password"))
        smtp_dir = start_smtp(self, twin)
        refused = "P_Mail: Error: Login denied"

        # A refused login is logged and the client's log moved aside.
        twin.wait_for(lambda: log_count(twin, refused) >= 1, 150, "a refused login")
        self.assertIn("Error: Login denied", twin.exec(["cat", "/ram/mailsend.err"]).stdout)
        self.assertFalse(twin.exists("/ram/mailsend.txt"))
        self.assertFalse(smtp_dir.exists("mails.jsonl"))
        self.assertNotIn("Alarm 24 set", twin.read("/var/log/zeberror.log"))

        # Ten attempts about a minute apart, then alarm 24.
        twin.wait_for(lambda: "Alarm 24 set" in twin.read("/var/log/zeberror.log"), 720, "alarm 24")
        attempts = log_count(twin, "P_Mail: Error:")
        self.assertGreaterEqual(attempts, 9)
        self.assertLessEqual(attempts, 10)
        r = twin.exec(["/twin/bin/shmpoke", "byte", "OFS_ALSTATE_ALARMS"])
        self.assertEqual(r.returncode, 0, r.stderr)

        # The right password through the buffer: the change clears alarm 24
        # and the mails are delivered.
        for args in (["text", "OFS_MAIL_PASSWORD", alarmtwin.SMTP_PASSWORD], ["apply", "OFS_MAIL_CHANGED", "1"]):
            r = twin.exec(["/twin/bin/shmpoke"] + args)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        twin.wait_for(lambda: "Alarm 24 clear" in twin.read("/var/log/zeberror.log"), 30, "alarm 24 cleared")
        twin.wait_for(lambda: smtp_dir.exists("mails.jsonl"), 150, "a delivered mail")
        rec = json.loads(smtp_dir.read_text("mails.jsonl").splitlines()[0])
        self.assertTrue(rec["tls"])
        self.assertEqual(rec["login"], alarmtwin.SMTP_USER)


if __name__ == "__main__":
    alarmtwin.main()
