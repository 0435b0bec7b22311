// The mail thread with a stand-in client (attempts, retries, alarm 24, the
// mail mask, the queue bound, mail switched off) and the real client against
// a local SMTP server with STARTTLS and login.
#include <gtest/gtest.h>
#include "../control/test_util.h"
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alarms.h"
#include "notify/mail.h"
#include "notify/mailtext.h"
#include "season.h"
#include "supervise/alarmlog.h"
#include "zebconf.h"
#include "supervise/alarmfifo.h"
#include "zebstate.h"

namespace {
// lstat reports a symbolic link itself, not its target, which the link test relies on.
bool Exists(const char *psz) {
  struct stat st;
  return lstat(psz, &st) == 0;
}

// Polls every 10 ms, nSeconds * 100 times, then checks once more so a condition that turns true at
// the deadline still counts.
bool WaitFor(const std::function<bool()> &fn, int nSeconds) {
  for (int n = 0; n < nSeconds * 100; ++n) {
    if (fn())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fn();
}

/* A client that records its arguments and password and answers as
 * /ram/fake-mode says. */
const char *FAKE_CLIENT = R"SH(#!/bin/sh
n=$(cat /ram/fake-runs 2>/dev/null || echo 0)
echo $((n + 1)) > /ram/fake-runs
: > /ram/fake-args
for a in "$@"; do printf '%s\n--\n' "$a" >> /ram/fake-args; done
printf '%s' "$MAILSEND_PASSWORD" > /ram/fake-pw
log=""
while [ $# -gt 0 ]; do [ "$1" = "-log" ] && log="$2"; shift; done
case "$(cat /ram/fake-mode)" in
ok) echo "Mail sent successfully" > "$log" ;;
fail) printf 'connecting\nError: auth failed (server reply 535)\n' > "$log" ;;
*) echo "still talking" > "$log" ;;
esac
)SH";

// Each test starts in MAIL_TAKE with mail on, auth mode 3 (giving -auth-login) and the scripted
// client first on PATH. The script counts its starts in /ram/fake-runs and writes each argument
// followed by a "--" line. It stores MAILSEND_PASSWORD and writes a log for the mode in
// /ram/fake-mode.
class MailThread : public testing::Test {
protected:
  void SetUp() override {
    // Installs the script as mailsend and puts its directory first in PATH, so the client the
    // thread starts is the script.
    mkdir("/tmp/fakebin", 0755);
    std::ofstream("/tmp/fakebin/mailsend") << FAKE_CLIENT;
    chmod("/tmp/fakebin/mailsend", 0755);
    setenv("PATH", "/tmp/fakebin:/usr/bin:/bin", 1);
    Mode("ok");
    // With the counter file gone, Runs() reads 0, as the first test expects.
    unlink("/ram/fake-runs");
    unlink(MAILSEND_OUTPUT_FILE);
    unlink(MAILSEND_DONE_FILE);
    unlink(MAIL_TEXT_FILE);
    // The queue, the alarm bits and the config-change flag are shared globals, so each test resets
    // them.
    ClearAlarmMSG(&stAlarmInfoMail);
    stAlarm.store(0);
    lConfigChanged.store(0);
    InitMailThread(&stThread);
    stThread.nState = MAIL_TAKE;
    stThread.stMail.byMode = 1;
    std::memset(stThread.stMail.abyMailmask, 0xFF, sizeof stThread.stMail.abyMailmask);
    // The cleared lowest bit of the first byte is what keeps alarm 0 out of the mail.
    stThread.stMail.abyMailmask[0] = 0xFE; // alarm 0 is not mailed
    std::strcpy(stThread.stMail.szServer, "192.168.46.1");
    std::strcpy(stThread.stMail.szDestAddr1, "ops@lan.example");
    std::strcpy(stThread.stMail.szFromAddr, "zeb@lan.example");
    std::strcpy(stThread.stMail.szHostname, "zeb");
    stThread.stMail.byAuthMode = 3;
    std::strcpy(stThread.stMail.szUser, "zeb");
    std::strcpy(stThread.stMail.szPassword, "s3cret pw");
  }
  void TearDown() override { EndMailThread(&stThread); }

  static void Mode(const char *psz) { std::ofstream("/ram/fake-mode") << psz; }
  static int Runs() { return std::atoi(ReadFile("/ram/fake-runs").c_str()); }
  // Each message is allocated with new and handed to the queue. Its time, 1797465600, prints as
  // 00:00:00 17.12.26, and tv_usec serves as a tag that tells queued messages apart.
  static void Queue(int nAlarm, bool bSet, int nTag = 0) {
    auto *pst = new tAlarmMSG{};
    std::snprintf(pst->szName, sizeof pst->szName, "Alarm name %d", nAlarm);
    pst->byNumber = static_cast<unsigned char>(nAlarm);
    pst->bSet = bSet;
    pst->stTime = {1797465600, nTag};
    WriteAlarmMSG(&stAlarmInfoMail, pst);
  }
  /* Steps until the state is reached (at most nSteps passes); after every
   * client start the client is let finish first. */
  bool StepUntil(int nState, int nSteps) {
    for (int n = 0; n < nSteps; ++n) {
      int nRunsBefore = Runs();
      // Records whether this pass was in MAIL_SEND. If that pass wrote the text file, a client was
      // started, so the loop waits until the client has counted its run and its log exists.
      bool bSend = stThread.nState == MAIL_SEND;
      MailStep(&stThread);
      if (bSend && Exists(MAIL_TEXT_FILE))
        WaitFor([&] { return Runs() > nRunsBefore && Exists(MAILSEND_OUTPUT_FILE); }, 20);
      if (stThread.nState == nState)
        return true;
    }
    return false;
  }
  tstMailThread stThread{};
};
} // namespace

// Alarm 0 is taken and reaches MAIL_SEND, but the next pass returns to MAIL_TAKE without a text
// file or a client run.
TEST_F(MailThread, OneMailPerSelectedEventWithTheFilesAndTheClientArguments) {
  Queue(0, true); // not in the mask: no mail, no file
  ASSERT_TRUE(StepUntil(MAIL_SEND, 3));
  MailStep(&stThread);
  EXPECT_EQ(stThread.nState, MAIL_TAKE);
  EXPECT_FALSE(Exists(MAIL_TEXT_FILE));
  EXPECT_EQ(Runs(), 0);

  Queue(21, true);
  ASSERT_TRUE(StepUntil(MAIL_RESULT, 5));
  ASSERT_TRUE(StepUntil(MAIL_TAKE, 20));
  EXPECT_EQ(Runs(), 1);
  EXPECT_FALSE(TestAlarm(ALARM_MAIL));
  // On success the client log is moved to MAILSEND_DONE_FILE and the output file is gone.
  EXPECT_EQ(ReadFile(MAILSEND_DONE_FILE), "Mail sent successfully\n");
  EXPECT_FALSE(Exists(MAILSEND_OUTPUT_FILE));
  // Only the first 71 characters are compared, ending before the host address.
  std::string sText = ReadFile(MAIL_TEXT_FILE);
  EXPECT_EQ(sText.substr(0, 71),
            "Event <Alarm 21 set: Alarm name 21>\r\nTime <00:00:00 17.12.26>\r\nHostname");
  struct stat st;
  ASSERT_EQ(stat(MAIL_TEXT_FILE, &st), 0);
  // The text file is readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // These are the arguments as the client saw them: no -port because the port is 0, no -rt, and
  // the whole mail text after -M.
  EXPECT_EQ(ReadFile("/ram/fake-args"),
            "-smtp\n--\n192.168.46.1\n--\n-t\n--\nops@lan.example\n--\n-f\n--\nzeb@lan.example\n--\n-sub\n--\n"
            "ZEB Alarm\n--\n-name\n--\nzeb\n--\n-starttls\n--\n-auth-login\n--\n-user\n--\nzeb\n--\n-ehlo\n--\n"
            "+cc\n--\n+bc\n--\n-M\n--\n" +
                sText + "\n--\n-log\n--\n/ram/mailsend.txt\n--\n");
  EXPECT_EQ(ReadFile("/ram/fake-pw"), "s3cret pw");
}

// Alarm 24 stays off through nine failures and is raised after the tenth.
TEST_F(MailThread, TenFailedAttemptsRaiseAlarm24AndASuccessClearsIt) {
  Mode("fail");
  Queue(21, true);
  ASSERT_TRUE(StepUntil(MAIL_RESULT, 5));
  // Each attempt waits 600 passes for a result before the next one.
  for (int nAttempt = 1; nAttempt <= 10; ++nAttempt) {
    EXPECT_EQ(Runs(), nAttempt);
    EXPECT_FALSE(TestAlarm(ALARM_MAIL)) << nAttempt;
    int nPasses = 0;
    while (stThread.nState == MAIL_RESULT && nPasses < 700) {
      MailStep(&stThread);
      ++nPasses;
    }
    if (nAttempt < 10) {
      EXPECT_EQ(nPasses, 601) << nAttempt; // 600 passes counting down, then on
      ASSERT_TRUE(StepUntil(MAIL_RESULT, 3));
    }
  }
  EXPECT_TRUE(TestAlarm(ALARM_MAIL));
  // The client's error lines are copied to the program log with the "P_Mail: " prefix.
  EXPECT_NE(ReadFile("/var/log/zeb.log").find("P_Mail: Error: auth failed (server reply 535)"), std::string::npos);
  // The next attempts wait ten times as long; a success clears the alarm.
  ASSERT_TRUE(StepUntil(MAIL_RESULT, 3));
  // Once the alarm stands, the wait per attempt becomes MAIL_WAIT_PASSES_ALARM.
  EXPECT_EQ(stThread.nWait, MAIL_WAIT_PASSES_ALARM);
  Mode("ok");
  // A few passes beyond the wait leave room for the pass that reads the result.
  for (int n = 0; n < MAIL_WAIT_PASSES_ALARM + 5 && stThread.nState == MAIL_RESULT; ++n)
    MailStep(&stThread);
  ASSERT_TRUE(StepUntil(MAIL_TAKE, 20));
  EXPECT_FALSE(TestAlarm(ALARM_MAIL));
}

// With the alarm set and the queue empty, the thread makes its own "alarm 24 set" message with no
// wait. The successful send then clears the alarm.
TEST_F(MailThread, WhileAlarm24StandsAMailAboutItIsSent) {
  SetAlarm(ALARM_MAIL);
  ASSERT_TRUE(StepUntil(MAIL_RESULT, 2));
  ASSERT_NE(stThread.pstMsg, nullptr);
  EXPECT_EQ(stThread.pstMsg->byNumber, ALARM_MAIL);
  EXPECT_TRUE(stThread.pstMsg->bSet);
  EXPECT_EQ(stThread.nWait, 0);
  ASSERT_TRUE(StepUntil(MAIL_TAKE, 20));
  EXPECT_EQ(ReadFile(MAIL_TEXT_FILE).substr(0, 21), "Event <Alarm 24 set: ");
  EXPECT_FALSE(TestAlarm(ALARM_MAIL));
}

// A log with neither success nor error keeps the state in MAIL_RESULT and is not moved to the done
// file.
TEST_F(MailThread, UndecidedLogIsReadAgainAndLeftInPlace) {
  Mode("silent");
  Queue(16, false);
  ASSERT_TRUE(StepUntil(MAIL_RESULT, 5));
  for (int n = 0; n < 10; ++n)
    MailStep(&stThread);
  // The client may still be writing its line (the file exists from the
  // shell's redirection on): the log is left in place, so it comes.
  EXPECT_TRUE(WaitFor([] { return ReadFile(MAILSEND_OUTPUT_FILE) == "still talking\n"; }, 20))
      << ReadFile(MAILSEND_OUTPUT_FILE);
  EXPECT_FALSE(Exists(MAILSEND_DONE_FILE));
  EXPECT_EQ(stThread.nState, MAIL_RESULT);
}

// While more than fifty messages are queued, each pass drops the oldest and does not count down
// the wait.
TEST_F(MailThread, QueueAboveFiftyLosesTheOldestOnePerPass) {
  Mode("silent");
  Queue(16, true);
  ASSERT_TRUE(StepUntil(MAIL_RESULT, 5));
  for (int n = 0; n < 53; ++n)
    Queue(17, n % 2 == 0, n);
  EXPECT_EQ(GetAlarmMsgNbr(&stAlarmInfoMail), 52);
  int nWaitBefore = stThread.nWait;
  MailStep(&stThread);
  EXPECT_EQ(GetAlarmMsgNbr(&stAlarmInfoMail), 51);
  MailStep(&stThread);
  EXPECT_EQ(GetAlarmMsgNbr(&stAlarmInfoMail), 50);
  MailStep(&stThread);
  EXPECT_EQ(GetAlarmMsgNbr(&stAlarmInfoMail), 50);
  EXPECT_EQ(stThread.nWait, nWaitBefore - 1) << "drops take no wait pass";
  ASSERT_NE(stThread.pstMsg, nullptr);
  EXPECT_EQ(stThread.pstMsg->byNumber, 16) << "the current message stays";
  // The caller owns the returned message and deletes it.
  tAlarmMSG *pstHead = ReadAlarmMSG(&stAlarmInfoMail);
  ASSERT_NE(pstHead, nullptr);
  EXPECT_EQ(pstHead->stTime.tv_usec, 2) << "the two oldest were dropped";
  delete pstHead;
}

// With mail off, the idle check empties the queue and clears alarm 24, and the step returns 1000.
TEST_F(MailThread, MailOffDrainsTheQueueAndClearsAlarm24) {
  stThread.stMail.byMode = 0;
  stThread.nState = MAIL_IDLE_CHECK;
  SetAlarm(ALARM_MAIL);
  Queue(16, true);
  Queue(17, true);
  EXPECT_EQ(MailStep(&stThread), 1000);
  EXPECT_FALSE(CheckAlarmMSG(&stAlarmInfoMail));
  EXPECT_FALSE(TestAlarm(ALARM_MAIL));
}

// A line break in a setting starts no client and logs the refusal, and the thread still moves on
// to MAIL_RESULT.
TEST_F(MailThread, RefusedSettingsSendNothingAndAreLogged) {
  std::strcpy(stThread.stMail.szDestAddr1, "ops@lan.example\r\nRCPT TO:<x@y>");
  Queue(21, true);
  ASSERT_TRUE(StepUntil(MAIL_RESULT, 5));
  EXPECT_EQ(Runs(), 0);
  EXPECT_NE(ReadFile("/var/log/zeb.log").find("Mail: line break in a mail setting"), std::string::npos);
}

// A symbolic link planted at the text file's path must be replaced, not followed: the target keeps
// "keep" and the path ends up a regular file.
TEST(MailText, FileIsNeverWrittenThroughALink) {
  unlink(MAIL_TEXT_FILE);
  std::ofstream("/ram/victim") << "keep";
  ASSERT_EQ(symlink("/ram/victim", MAIL_TEXT_FILE), 0);
  tstMailConfig stMail{};
  char szName[] = "x";
  std::strcpy(stMail.szServer, "s");
  PrepAndSendMail(&stMail, 1, 1, szName, {1797465600, 0});
  EXPECT_EQ(ReadFile("/ram/victim"), "keep");
  struct stat st;
  ASSERT_EQ(lstat(MAIL_TEXT_FILE, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// The real client against an SMTP server on the loopback address.
class RealClient : public testing::Test {
protected:
  // Skipped without the aiosmtpd Python module. Starts the local server in the background, keeps
  // its pid for TearDown and waits up to 60 s for its ready file. Then it copies the server's
  // certificate to where the client looks for its CA, which the untrusted-server test later
  // removes.
  void SetUp() override {
    if (std::system("python3 -c 'import aiosmtpd' 2>/dev/null") != 0)
      GTEST_SKIP() << "aiosmtpd is not installed";
    std::system("rm -rf /tmp/smtp && mkdir -p /tmp/smtp");
    std::string sCmd = std::string("python3 ") + ZEB_SOURCE_DIR +
                       "/sim/peers/lan-smtp serve --dir /tmp/smtp --listen 127.0.0.1 --port 2525 --user zeb "
                       "--password 'right pw' >/tmp/smtp.out 2>&1 & echo $! > /tmp/smtp.pid";
    ASSERT_EQ(std::system(sCmd.c_str()), 0);
    ASSERT_TRUE(WaitFor([] { return Exists("/tmp/smtp/ready"); }, 60)) << ReadFile("/tmp/smtp.out");
    std::system("cp /tmp/smtp/cert.pem /etc/ssl/mailsend-ca.pem");
  }
  void TearDown() override { std::system("kill $(cat /tmp/smtp.pid) 2>/dev/null"); }

  // The password goes in the environment, the -M text is built by printf with CRLF line ends, and
  // the return value is the shell's exit status.
  static int Send(const char *pszAuth, const char *pszPassword) {
    std::string sCmd = std::string("MAILSEND_PASSWORD='") + pszPassword +
                       "' /zebapp/bin/mailsend -smtp 127.0.0.1 -port 2525 -t 'a@lan.example,b@lan.example' "
                       "-f zeb@lan.example -rt ops@lan.example -sub 'ZEB Alarm' -name zeb -starttls " +
                       pszAuth + " -user zeb -ehlo +cc +bc -M \"$(printf 'L1\\r\\nL2\\r\\n')\" -log /tmp/ms.log";
    return std::system(sCmd.c_str());
  }
};

// The server numbers stored mails from 1, so after four sends the last one is mail-4.eml.
TEST_F(RealClient, DeliversOverStartTLSWithEveryLoginMode) {
  int nMails = 0;
  for (const char *pszAuth : {"-auth", "-auth-plain", "-auth-login", "-auth-cram-md5"}) {
    EXPECT_EQ(Send(pszAuth, "right pw"), 0) << pszAuth << ReadFile("/tmp/ms.log");
    EXPECT_EQ(ReadFile("/tmp/ms.log"), "Mail sent successfully\n") << pszAuth;
    ++nMails;
  }
  std::string sJournal = ReadFile("/tmp/smtp/mails.jsonl");
  EXPECT_NE(sJournal.find("\"rcpt_tos\": [\"a@lan.example\", \"b@lan.example\"], \"tls\": true, \"login\": \"zeb\""),
            std::string::npos)
      << sJournal;
  std::string sMail = ReadFile("/tmp/smtp/mail-" + std::to_string(nMails) + ".eml");
  EXPECT_NE(sMail.find("From: \"zeb\" <zeb@lan.example>\r\n"), std::string::npos) << sMail;
  EXPECT_NE(sMail.find("Subject: ZEB Alarm\r\n"), std::string::npos);
  EXPECT_NE(sMail.find("Reply-To: <ops@lan.example>\r\n"), std::string::npos);
  EXPECT_NE(sMail.find("\r\n\r\nL1\r\nL2\r\n"), std::string::npos);
}

// A wrong password produces a log that starts "Error: " and cites the server's 535 reply. Without
// the CA file the TLS check fails, and because SetUp emptied the directory, no mail file exists.
TEST_F(RealClient, WrongPasswordAndAnUntrustedServerAreErrors) {
  EXPECT_NE(Send("-auth-login", "wrong"), 0);
  std::string sLog = ReadFile("/tmp/ms.log");
  EXPECT_EQ(sLog.substr(0, 7), "Error: ") << sLog;
  EXPECT_NE(sLog.find("(server reply 535)"), std::string::npos) << "refused by the server: " << sLog;
  EXPECT_EQ(sLog.find("Mail sent successfully"), std::string::npos);
  unlink("/etc/ssl/mailsend-ca.pem");
  EXPECT_NE(Send("-auth-login", "right pw"), 0);
  EXPECT_EQ(ReadFile("/tmp/ms.log").substr(0, 7), "Error: ");
  EXPECT_FALSE(Exists("/tmp/smtp/mail-1.eml"));
}

// Event times in the configured internal season: CET/CEST of the maker
// table (index 3), across the turn of the year and in summer.
TEST(MailText, EventTimeInTheInternalSeason) {
  // The static IPv4 address set here is the one that appears in the Hostname line.
  std::ofstream("/etc/zeb-season-test.conf") << "[GENERAL]\nInternalSeason=3\n[NETWORK]\nDHCP=0\n"
                                                "IPAddress_V4=10.1.2.3\n";
  ASSERT_EQ(OpenConfigFile("/etc/zeb-season-test.conf"), 0);
  // InitSeason returns 1 when the maker and user tables load.
  ASSERT_EQ(InitSeason("/etc/krsn.tbl", "/etc/usersn.tbl"), 1);
  struct tm st{};
  AlarmLocalTime(1798759800, &st); // 2026-12-31 23:30:00 UTC
  // 23:30 UTC plus one hour of winter time gives 00:30 on 1 January 2027: tm_year 127 is 2027 -
  // 1900, and tm_mon 0 is January.
  EXPECT_EQ(std::vector<int>({st.tm_year, st.tm_mon, st.tm_mday, st.tm_hour, st.tm_min}),
            std::vector<int>({127, 0, 1, 0, 30}));
  AlarmLocalTime(1782907200, &st); // 2026-07-01 12:00:00 UTC, summer time
  // Noon UTC plus two hours of summer time gives 14.
  EXPECT_EQ(st.tm_hour, 14);

  tstMailConfig stMail{};
  std::strcpy(stMail.szServer, "s");
  std::strcpy(stMail.szHostname, "zeb7");
  char szName[] = "RTC error";
  // A clear event for alarm 18, whose time the mail shows in the internal season.
  PrepAndSendMail(&stMail, 18, 0, szName, {1798759800, 0});
  EXPECT_EQ(ReadFile(MAIL_TEXT_FILE),
            "Event <Alarm 18 clear: RTC error>\r\nTime <00:30:00 01.01.27>\r\nHostname <zeb7 (10.1.2.3)>\r\n");
  // Closes the configuration so later tests do not read it.
  CloseConfigFile();
}
