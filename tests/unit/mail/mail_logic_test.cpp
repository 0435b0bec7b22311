// The alarm mail's text, the client's argument list, the reading of the
// client's log, and the client's own option reading and message form.
#include <gtest/gtest.h>
#include "../control/test_util.h"

#include <cstring>
#include <string>
#include <vector>

#include "mailsend_args.h"
#include "notify/mailtext.h"

namespace {
using tArgs = std::vector<std::string>;

// Zero-initialised, so unset fields are empty or 0, with mail switched on. strcpy copies into
// fixed arrays, so every argument must fit its field.
tstMailConfig Config(const char *pszServer, uint32_t lPort, const char *pszTo1, const char *pszTo2,
                     const char *pszFrom, const char *pszReply, const char *pszHost, unsigned char byAuth,
                     const char *pszUser, const char *pszPassword) {
  tstMailConfig st{};
  st.byMode = 1;
  std::strcpy(st.szServer, pszServer);
  st.lPort = lPort;
  std::strcpy(st.szDestAddr1, pszTo1);
  std::strcpy(st.szDestAddr2, pszTo2);
  std::strcpy(st.szFromAddr, pszFrom);
  std::strcpy(st.szReplyAddr, pszReply);
  std::strcpy(st.szHostname, pszHost);
  st.byAuthMode = byAuth;
  std::strcpy(st.szUser, pszUser);
  std::strcpy(st.szPassword, pszPassword);
  return st;
}

} // namespace

// Each expected list is the case's head followed by the common tail. The cases show these rules:
// -port appears only when it is nonzero; -t joins the receivers with a comma and skips an empty
// one; -rt and -name appear only when set. Auth modes 1 to 4 add -starttls and -auth, -auth-plain,
// -auth-login or -auth-cram-md5. Those modes, and mode 7, add -user and -ehlo.
TEST(MailArgs, ListForEverySettingCombination) {
  const std::string sText = "T\r\n";
  // The mail text goes unchanged as the single argument after -M.
  const tArgs aTail = {"+cc", "+bc", "-M", "T\r\n", "-log", "/ram/mailsend.txt"};
  struct Case {
    const char *pszWhat;
    tstMailConfig stMail;
    tArgs vHead;
  } aCases[] = {
      {"both receivers, port, reply, auth 1",
       Config("mail.example", 587, "a@x.example", "b@y.example", "zeb@x.example", "ops@x.example", "zeb1", 1, "u", "pw"),
       {"-smtp", "mail.example", "-port", "587", "-t", "a@x.example,b@y.example", "-f", "zeb@x.example", "-rt",
        "ops@x.example", "-sub", "ZEB Alarm", "-name", "zeb1", "-starttls", "-auth", "-user", "u", "-ehlo"}},
      {"port 0, only the second receiver, no reply, no auth",
       Config("10.0.0.1", 0, "", "b@y.example", "f@x.example", "", "zeb", 0, "", ""),
       {"-smtp", "10.0.0.1", "-t", "b@y.example", "-f", "f@x.example", "-sub", "ZEB Alarm", "-name", "zeb"}},
      {"auth 2", Config("s", 25, "a@b", "", "f@g", "", "", 2, "u", "p"),
       {"-smtp", "s", "-port", "25", "-t", "a@b", "-f", "f@g", "-sub", "ZEB Alarm", "-starttls", "-auth-plain", "-user",
        "u", "-ehlo"}},
      {"auth 3", Config("s", 0, "a@b", "", "f@g", "", "", 3, "u", "p"),
       {"-smtp", "s", "-t", "a@b", "-f", "f@g", "-sub", "ZEB Alarm", "-starttls", "-auth-login", "-user", "u", "-ehlo"}},
      {"auth 4", Config("s", 0, "a@b", "", "f@g", "", "", 4, "u", "p"),
       {"-smtp", "s", "-t", "a@b", "-f", "f@g", "-sub", "ZEB Alarm", "-starttls", "-auth-cram-md5", "-user", "u",
        "-ehlo"}},
      {"auth 7: login without STARTTLS", Config("s", 0, "a@b", "", "f@g", "", "", 7, "u", "p"),
       {"-smtp", "s", "-t", "a@b", "-f", "f@g", "-sub", "ZEB Alarm", "-user", "u", "-ehlo"}},
      {"blanks, quotes and semicolons stay one argument",
       Config("my \"server\"; x", 0, "a b;c@d", "", "f'g@h", "", "", 0, "", ""),
       {"-smtp", "my \"server\"; x", "-t", "a b;c@d", "-f", "f'g@h", "-sub", "ZEB Alarm"}},
  };
  for (const Case &c : aCases) {
    // Seeded with a non-null value so the test sees BuildMailArgs clear it to nullptr on success.
    const char *pszError = "unset";
    tArgs v = BuildMailArgs(c.stMail, sText, &pszError);
    tArgs vExpect = c.vHead;
    vExpect.insert(vExpect.end(), aTail.begin(), aTail.end());
    EXPECT_EQ(pszError, nullptr) << c.pszWhat;
    EXPECT_EQ(v, vExpect) << c.pszWhat;
    // The password reaches the client only through the MAILSEND_PASSWORD environment variable, as
    // the thread test checks.
    for (const std::string &s : v)
      EXPECT_NE(s, "pw") << "the password is never an argument";
  }
}

// When several fields are missing, the message for the earlier one in the argument list is
// expected: with neither receiver nor sender, it is the receiver. A CR or LF in the receiver,
// reply or hostname field is refused.
TEST(MailArgs, MissingOrUnsafeFieldsAreRefusedInArgumentOrder) {
  struct Case {
    tstMailConfig stMail;
    const char *pszError;
  } aCases[] = {
      {Config("", 0, "a@b", "", "f@g", "", "", 0, "", ""), "Mail: no to addr"},
      {Config("s", 0, "", "", "", "", "", 0, "", ""), "Mail: no to addr"},
      {Config("s", 0, "a@b", "", "", "", "", 1, "", ""), "Mail: no from addr"},
      {Config("s", 0, "a@b", "", "f@g", "", "", 1, "", ""), "Mail: no user"},
      {Config("s", 0, "a@b", "", "f@g", "", "", 5, "u", ""), "Mail: no password"},
      {Config("s", 0, "a@b\r\nRCPT TO:<x@y>", "", "f@g", "", "", 0, "", ""), "Mail: line break in a mail setting"},
      {Config("s", 0, "a@b", "", "f@g", "r@s\nBcc: x", "", 0, "", ""), "Mail: line break in a mail setting"},
      {Config("s", 0, "a@b", "", "f@g", "", "h\r", 0, "", ""), "Mail: line break in a mail setting"},
  };
  for (const Case &c : aCases) {
    const char *pszError = nullptr;
    // A refusal gives an empty list together with the error text.
    EXPECT_TRUE(BuildMailArgs(c.stMail, "x", &pszError).empty()) << c.pszError;
    ASSERT_NE(pszError, nullptr) << c.pszError;
    EXPECT_STREQ(pszError, c.pszError);
  }
}

// The alarm number is printed with two digits (3 gives "03"), then set or clear and the name. The
// time is HH:MM:SS DD.MM.YY, and the host is followed by its address in parentheses. Each line
// ends in CRLF.
TEST(MailText, ThreeLinesEndedByCrLf) {
  EXPECT_EQ(BuildMailText(21, true, "NTP daemon error", Tm(2027, 1, 1, 0, 30, 0), "zeb", "192.168.1.5"),
            "Event <Alarm 21 set: NTP daemon error>\r\nTime <00:30:00 01.01.27>\r\nHostname <zeb (192.168.1.5)>\r\n");
  EXPECT_EQ(BuildMailText(3, false, "x", Tm(2026, 7, 9, 8, 7, 6), "box", "0.0.0.0"),
            "Event <Alarm 03 clear: x>\r\nTime <08:07:06 09.07.26>\r\nHostname <box (0.0.0.0)>\r\n");
}

// The success line sets bSuccess. Every line starting with "Error:" is collected in order,
// including a last line without a newline. A log with neither leaves both flags false, which the
// thread treats as not yet decided.
TEST(MailLog, SuccessErrorsAndUndecided) {
  tstMailLogResult st = ParseMailLog("connecting\nMail sent successfully\n");
  EXPECT_TRUE(st.bSuccess);
  EXPECT_FALSE(st.bError);
  st = ParseMailLog("Error: auth failed (server reply 535)\nother\nError: second");
  EXPECT_FALSE(st.bSuccess);
  EXPECT_TRUE(st.bError);
  EXPECT_EQ(st.vErrorLines, (tArgs{"Error: auth failed (server reply 535)", "Error: second"}));
  st = ParseMailLog("still talking\n");
  EXPECT_FALSE(st.bSuccess);
  EXPECT_FALSE(st.bError);
}

// Parses the same list BuildMailArgs produces; an empty string means success, and any other return
// is the error text. The -t value is split at commas.
TEST(MailsendClient, ReadsTheAlarmMailOptions) {
  tstMailsendArgs st;
  EXPECT_EQ(ParseMailsendArgs({"-smtp", "192.168.46.1", "-port", "2525", "-t", "a@x.example,b@y.example", "-f",
                               "zeb@x.example", "-rt", "ops@x.example", "-sub", "ZEB Alarm", "-name", "zeb1",
                               "-starttls", "-auth-login", "-user", "u", "-ehlo", "+cc", "+bc", "-M", "L1\r\nL2\r\n",
                               "-log", "/ram/mailsend.txt"},
                              &st),
            "");
  EXPECT_EQ(st.sServer, "192.168.46.1");
  EXPECT_EQ(st.nPort, 2525);
  EXPECT_EQ(st.vTo, (tArgs{"a@x.example", "b@y.example"}));
  EXPECT_TRUE(st.bStartTLS);
  EXPECT_EQ(st.eAuth, AUTH_LOGIN);
  EXPECT_EQ(st.sUser, "u");
  EXPECT_EQ(st.sLogFile, "/ram/mailsend.txt");
  EXPECT_EQ(SmtpUrl(st), "smtp://192.168.46.1:2525");
  // A time of 1797465600 gives Thu, 17 Dec 2026 00:00:00 in UTC. The headers come in a fixed
  // order, each address is in angle brackets, and the -M text follows the blank line unchanged.
  EXPECT_EQ(BuildMessage(st, 1797465600),
            "Date: Thu, 17 Dec 2026 00:00:00 +0000\r\nFrom: \"zeb1\" <zeb@x.example>\r\n"
            "To: <a@x.example>, <b@y.example>\r\nReply-To: <ops@x.example>\r\nSubject: ZEB Alarm\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nL1\r\nL2\r\n");

  // Reuses st: the port falls back to 25 and auth to none, so values from the previous parse do
  // not carry over. An IPv6 literal is bracketed in the URL.
  EXPECT_EQ(ParseMailsendArgs({"-smtp", "fd00::1", "-t", "a@b", "-f", "c@d", "-M", "x"}, &st), "");
  EXPECT_EQ(st.nPort, 25);
  EXPECT_EQ(st.eAuth, AUTH_NONE);
  EXPECT_EQ(SmtpUrl(st), "smtp://[fd00::1]:25");
}

TEST(MailsendClient, RefusesPasswordsOnTheCommandLineAndLineBreaks) {
  tstMailsendArgs st;
  struct Case {
    tArgs vArgs;
    const char *pszPart;
  } aCases[] = {
      {{"-smtp", "s", "-t", "a@b", "-f", "c@d", "-auth", "-user", "u", "-pass", "secret"}, "MAILSEND_PASSWORD"},
      {{"-smtp", "s", "-t", "a@b\r\nDATA", "-f", "c@d"}, "line break"},
      {{"-smtp", "s", "-t", "a@b", "-f", "c@d", "-sub", "x\nBcc: e@f"}, "line break"},
      {{"-smtp", "s", "-t", "a@b", "-f", "c@d", "-name", "n\r"}, "line break"},
      {{"-smtp", "s", "-t", "a@b", "-f", "c@d", "-port", "0"}, "bad port"},
      {{"-smtp", "s", "-t", "a@b", "-f", "c@d", "-port", "25x"}, "bad port"},
      {{"-t", "a@b", "-f", "c@d"}, "no SMTP server"},
      {{"-smtp", "s", "-f", "c@d"}, "no receiver"},
      {{"-smtp", "s", "-t", "a@b"}, "no sender"},
      {{"-smtp", "s", "-t", "a@b", "-f", "c@d", "-auth-plain"}, "without a user"},
      {{"-smtp", "s", "-t", "a@b", "-f", "c@d", "-bogus"}, "unknown option"},
      {{"-smtp"}, "missing value"},
  };
  // Only a fragment of each message is matched, so the wording around it may change.
  for (const Case &c : aCases) {
    std::string sError = ParseMailsendArgs(c.vArgs, &st);
    EXPECT_NE(sError.find(c.pszPart), std::string::npos) << c.pszPart << ": " << sError;
  }
}

TEST(MailsendClient, SenderNameIsQuoted) {
  tstMailsendArgs st;
  ASSERT_EQ(ParseMailsendArgs({"-smtp", "s", "-t", "a@b", "-f", "c@d", "-name", "a \"b\" \\c", "-M", "x"}, &st), "");
  std::string s = BuildMessage(st, 0);
  // Inside the quoted display name a quote becomes \" and a backslash becomes \\.
  EXPECT_NE(s.find("From: \"a \\\"b\\\" \\\\c\" <c@d>\r\n"), std::string::npos) << s;
}
