// kiro_fcgi_app as a FastCGI responder inside the sandbox: a small template
// set, the real MIB modules, the offset file and a shared buffer owned by the
// test; requests through a FastCGI client on a Unix socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "configdata.h"
#include "dataofs.h"
#include "fcgiclient.h"
#include "webtest_buffer.h"

namespace {

// The listening socket bound in AppEnv::SetUp; every request opens a new connection to it.
const char *SOCKET_PATH = "/tmp/kiro_test.sock";
// Process id of the forked responder, -1 until the fork; TearDown signals it only when positive.
pid_t nAppPid = -1;

// Creates each parent directory in turn, ignoring mkdir failures such as an existing directory,
// then writes the bytes unchanged. For "/zebapp/www/lang/Language0.res" it tries "/zebapp",
// "/zebapp/www" and "/zebapp/www/lang". n starts at 1 so the empty name before the leading slash
// is skipped.
void WriteFile(const std::string &sPath, const std::string &sText) {
  std::string sDir = sPath.substr(0, sPath.rfind('/'));
  std::string sCmd;
  for (size_t n = 1; n <= sDir.size(); ++n)
    if (n == sDir.size() || sDir[n] == '/')
      mkdir(sDir.substr(0, n).c_str(), 0755);
  std::ofstream out(sPath, std::ios::binary);
  out << sText;
}


// Runs once around all tests. The offset file is written and loaded before the shared buffer is
// created. Every template and data file is in place before the fork, so the responder finds them
// from its first request.
class AppEnv : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_EQ(PrintDataOffsetTo("/ram/dataofs"), 0);
    LoadTestOffsets("/ram/dataofs");
    TestOwner() = new CConfigData();
    ASSERT_TRUE(TestOwner()->CreateConfigDataBuffer(true));
    // The explicit lengths keep the embedded NUL, so each stored field ends terminated.
    Set("OFS_PROD_HW_NAME", std::string("<script>alert(1)</script>\0", 27));
    Set("OFS_GEN_PASSWORD", std::string("topsecret\0", 10));

    // The system language directory may be read-only in the sandbox; the
    // page language file serves the same keys (both files: web_unit_test).
    WriteFile("/zebapp/www/lang/Language0.res", "[LANG]\nTitle=Hello Title\nConfigurationSaved=Saved OK ; comment\n"
                                                "SaveErrValueOutOfRange=Out of range\nPageOnly=From the page file\n");
    WriteFile("/zebapp/www/e2e.html",
              "<html><head><!-- {header} --></head><body><!-- {usermessages} -->\n"
              "<h1>{[Title]}</h1><p>{[PageOnly]}</p><* a template comment *>\n"
              "<p id=\"name\"><TMPL_VAR nodename=\"kiroCommonProductName\"></p>\n"
              "<form method=\"post\" action=\"e2e.html\">\n"
              "<TMPL_VAR nodename=\"zebNtpServerTable\" control=\"ntpServerCfgTbl\" />\n"
              "<TMPL_VAR nodename=\"kiroCommonPassword\" />\n"
              "</form></body></html>\n");
    WriteFile("/zebapp/www/index.html", "<p>index page</p>");
    WriteFile("/zebapp/www/broken.html", "<p>before <* never closed</p>");
    WriteFile("/zebapp/www/reboot.html",
              "<!-- {usermessages} --><TMPL_VAR nodename=\"kiroCommonSystemRestart\" control=\"restartDevice\">rebooting");
    WriteFile("/zebapp/www/download.html",
              "<!-- {usermessages} --><TMPL_VAR control=\"dirList\" dir=\"/var/log/webtest/\" pattern=\"bin\">");
    WriteFile("/zebapp/www/cfg/allowedFileAccess.ini", "[allowedDownloads]\n/var/log/webtest/* = yes\n");
    // NUL, CR LF and a 0xff byte let the download check show that bytes pass through unchanged.
    WriteFile("/var/log/webtest/data.bin", std::string("A\0B\r\n\xff\0end", 10));
    // This file sits in the permitted directory and its name contains the pattern, yet the
    // download test expects it to be refused.
    WriteFile("/var/log/webtest/zeb.conf.bin", "secret");

    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // A socket file left from an earlier run would make bind fail, so it is removed first.
    unlink(SOCKET_PATH);
    struct sockaddr_un stAddr {};
    stAddr.sun_family = AF_UNIX;
    strncpy(stAddr.sun_path, SOCKET_PATH, sizeof stAddr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof stAddr), 0);
    // The socket listens before the fork, so connections queue even while the responder is still
    // starting.
    ASSERT_EQ(listen(fd, 8), 0);
    nAppPid = fork();
    ASSERT_GE(nAppPid, 0);
    if (nAppPid == 0) {
      // The listening socket goes on descriptor 0, where a FastCGI responder looks for it.
      // _exit(127) ends a child whose exec failed without running the parent's test code or exit
      // handlers.
      dup2(fd, 0);
      execl(KIRO_FCGI_APP, "kiro_fcgi_app", static_cast<char *>(nullptr));
      _exit(127);
    }
    // Only the child keeps the listener open.
    close(fd);
  }
  // The responder is stopped and reaped before the shared buffer is destroyed and its owner
  // deleted.
  void TearDown() override {
    if (nAppPid > 0) {
      // The responder's resident size after the tests, for the record.
      std::ifstream in("/proc/" + std::to_string(nAppPid) + "/status");
      for (std::string sLine; std::getline(in, sLine);)
        if (sLine.rfind("VmRSS:", 0) == 0 || sLine.rfind("VmHWM:", 0) == 0)
          std::printf("kiro_fcgi_app %s\n", sLine.c_str());
      kill(nAppPid, SIGTERM);
      waitpid(nAppPid, nullptr, 0);
    }
    TestOwner()->oDataBuffer.DestroyDataBuffer();
    delete TestOwner();
  }
};

// The namespace-scope initializer registers the environment before the tests run; Google Test
// takes ownership of it.
const ::testing::Environment *pstEnv = ::testing::AddGlobalTestEnvironment(new AppEnv);

// What a browser keeps between requests: the cookie as "kirosid=<hex>" and the form token copied
// from a rendered page.
struct tstBrowser {
  std::string sCookie;
  std::string sToken;
};

// Builds the CGI parameters of one request. The default origin matches HTTP_HOST, so same-site
// POSTs pass, and an empty origin leaves the header out. Content type and length are sent only
// with a body.
tstFcgiReply Request(const std::string &sMethod, const std::string &sUri, const std::string &sBody = "",
                     const tstBrowser *pstBrowser = nullptr, const std::string &sOrigin = "https://zeb.test:8443",
                     const std::string &sType = "application/x-www-form-urlencoded") {
  std::map<std::string, std::string> m = {{"REQUEST_METHOD", sMethod},
                                          {"SCRIPT_FILENAME", "/zebapp/www" + sUri},
                                          {"REQUEST_URI", sUri},
                                          {"HTTP_HOST", "zeb.test:8443"}};
  if (!sOrigin.empty())
    m["HTTP_ORIGIN"] = sOrigin;
  if (pstBrowser != nullptr && !pstBrowser->sCookie.empty())
    m["HTTP_COOKIE"] = pstBrowser->sCookie;
  if (!sBody.empty()) {
    m["CONTENT_TYPE"] = sType;
    m["CONTENT_LENGTH"] = std::to_string(sBody.size());
  }
  // The responder is started by the environment; it may still be starting.
  for (int n = 0; n < 600; ++n) {
    tstFcgiReply st = FcgiRequest(SOCKET_PATH, m, sBody);
    if (st.bOk)
      return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return tstFcgiReply();
}

// Takes the cookie from Set-Cookie and the token from the hidden form field. Either stays empty
// when missing, and callers assert them where it matters.
tstBrowser OpenSession(const std::string &sUri = "/e2e.html") {
  tstFcgiReply st = Request("GET", sUri);
  tstBrowser stB;
  std::smatch m;
  std::string sHead = st.Head();
  if (std::regex_search(sHead, m, std::regex("Set-Cookie: (kirosid=[0-9a-f]+)")))
    stB.sCookie = m[1];
  std::string sBody = st.Body();
  if (std::regex_search(sBody, m, std::regex("name=\"__internal__csrf\" value=\"([0-9a-f]+)\"")))
    stB.sToken = m[1];
  return stB;
}

// One GET covers translation, removal of template comments and tags, escaping of a stored value,
// an empty password field, the form token and the table row count.
TEST(WebFcgi, GetRendersTranslatedEscapedPage) {
  tstFcgiReply st = Request("GET", "/e2e.html");
  ASSERT_TRUE(st.bOk) << st.sStderr;
  std::string sHead = st.Head(), sBody = st.Body();
  EXPECT_NE(sHead.find("Content-Type: text/html"), std::string::npos) << sHead;
  EXPECT_NE(sHead.find("Set-Cookie: kirosid="), std::string::npos) << sHead;
  EXPECT_NE(sBody.find("<h1>Hello Title</h1>"), std::string::npos) << sBody;
  EXPECT_NE(sBody.find("<p>From the page file</p>"), std::string::npos);
  EXPECT_EQ(sBody.find("template comment"), std::string::npos);
  EXPECT_EQ(sBody.find("TMPL_"), std::string::npos);
  // A stored value is inert markup.
  EXPECT_NE(sBody.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << sBody;
  EXPECT_EQ(sBody.find("<script>alert"), std::string::npos);
  // A secret is never rendered.
  EXPECT_EQ(sBody.find("topsecret"), std::string::npos);
  EXPECT_NE(sBody.find("<input type=\"password\" value=\"\" name=\"kiroCommonPassword\""), std::string::npos);
  // Every form carries the session's token; the table editor has 4 rows.
  EXPECT_TRUE(std::regex_search(sBody, std::regex("<form method=\"post\" action=\"e2e.html\"><input type=\"hidden\" "
                                                  "name=\"__internal__csrf\" value=\"[0-9a-f]{32}\" />")));
  // Rows are numbered from 0, so row [3] present and [4] absent means exactly four.
  EXPECT_NE(sBody.find("name=\"zebNtpServerTable[3][1]\""), std::string::npos);
  EXPECT_EQ(sBody.find("name=\"zebNtpServerTable[4][1]\""), std::string::npos);
}

TEST(WebFcgi, LanguageFollowsTheSharedData) {
  WriteFile("/zebapp/www/lang/Language1.res", "[LANG]\nTitle=Hallo Titel\n");
  // Index 1 selects Language1.res. It is reset before any check, so a failed expectation cannot
  // leave later tests in the second language.
  Set("OFS_GEN_LANG", std::string(1, '\1'));
  std::string sBody = Request("GET", "/e2e.html").Body();
  Set("OFS_GEN_LANG", std::string(1, '\0'));
  EXPECT_NE(sBody.find("<h1>Hallo Titel</h1>"), std::string::npos) << sBody;
  // A key missing in that language shows the key itself.
  EXPECT_NE(sBody.find("<p>PageOnly</p>"), std::string::npos);
  // After the reset the first language is served again.
  EXPECT_NE(Request("GET", "/e2e.html").Body().find("<h1>Hello Title</h1>"), std::string::npos);
}

TEST(WebFcgi, RequestErrors) {
  EXPECT_NE(Request("PUT", "/e2e.html").sStdout.find("Status: 405"), std::string::npos);
  EXPECT_NE(Request("HEAD", "/e2e.html").sStdout.find("Status: 405"), std::string::npos);
  // A path that climbs above the web root gets 400.
  EXPECT_NE(Request("GET", "/../etc/passwd").sStdout.find("Status: 400"), std::string::npos);
  EXPECT_NE(Request("GET", "/missing.html").sStdout.find("Status: 500"), std::string::npos);
  // An unknown node or an unclosed template comment makes the page fail with 500, and stderr names
  // the cause.
  WriteFile("/zebapp/www/unknown.html", "<TMPL_VAR nodename=\"noSuchNode\">");
  tstFcgiReply stUnknown = Request("GET", "/unknown.html");
  EXPECT_NE(stUnknown.sStdout.find("Status: 500"), std::string::npos);
  EXPECT_NE(stUnknown.sStderr.find("Node not found: noSuchNode"), std::string::npos) << stUnknown.sStderr;
  tstFcgiReply stBroken = Request("GET", "/broken.html");
  EXPECT_NE(stBroken.sStdout.find("Status: 500"), std::string::npos);
  EXPECT_NE(stBroken.sStderr.find("has no \"*>\""), std::string::npos) << stBroken.sStderr;
  // "/" is served by index.html.
  EXPECT_NE(Request("GET", "/").Body().find("index page"), std::string::npos);
  // Sent once, without retries and without SCRIPT_FILENAME and HTTP_HOST; the responder answers
  // 400.
  std::map<std::string, std::string> m = {{"REQUEST_METHOD", "GET"}, {"REQUEST_URI", "/e2e.html"}};
  EXPECT_NE(FcgiRequest(SOCKET_PATH, m, "").sStdout.find("Status: 400"), std::string::npos);
}

TEST(WebFcgi, PostSavesConfirmsAndRedirects) {
  tstBrowser stB = OpenSession();
  ASSERT_FALSE(stB.sCookie.empty());
  ASSERT_EQ(stB.sToken.size(), 32u);
  // The flag is cleared first, so a set flag afterwards can only come from this POST.
  Set("OFS_NTP_CHANGED", std::string(1, '\0'));
  tstFcgiReply st = Request("POST", "/e2e.html",
                            "zebNtpServerTable%5B0%5D%5B1%5D=ntp.example.org&__internal__csrf=" + stB.sToken, &stB);
  ASSERT_TRUE(st.bOk);
  EXPECT_NE(st.Head().find("Status: 303 See Other"), std::string::npos) << st.sStdout << st.sStderr;
  EXPECT_NE(st.Head().find("Location: /e2e.html"), std::string::npos);
  // CStr cuts the field at its first NUL.
  EXPECT_EQ(CStr(Get("OFS_NTP_SERVER1", 64)), "ntp.example.org");
  EXPECT_EQ(Get("OFS_NTP_CHANGED", 1), std::string(1, '\1'));
  // The page of the POST is shown once by the following GET.
  tstFcgiReply stAfter = Request("GET", "/e2e.html", "", &stB);
  // The text comes from whichever language file defines the key first;
  // what matters is a translated success message, shown once.
  EXPECT_NE(stAfter.Body().find("<div class=\"usermessage-ok\">"), std::string::npos) << stAfter.Body();
  EXPECT_EQ(stAfter.Body().find(">ConfigurationSaved<"), std::string::npos) << stAfter.Body();
  EXPECT_NE(stAfter.Body().find("value=\"ntp.example.org\""), std::string::npos);
  // A second GET no longer shows the message.
  EXPECT_EQ(Request("GET", "/e2e.html", "", &stB).Body().find("usermessage-ok"), std::string::npos);
}

TEST(WebFcgi, InvalidFormChangesNothing) {
  tstBrowser stB = OpenSession();
  // A known value is stored first, so an unchanged field proves nothing was written.
  Set("OFS_NTP_SERVER1", std::string("keep.example.org\0", 17));
  Set("OFS_NTP_CHANGED", std::string(1, '\0'));
  // A valid address and an out-of-range poll value: nothing is written.
  for (const char *pszBad : {"zebNtpServerTable[0][2]=999", "zebNtpServerTable[0][2]=12abc",
                             "zebNtpServerTable[0][1]=bad%01name"}) {
    tstFcgiReply st = Request("POST", "/e2e.html",
                              std::string("zebNtpServerTable[1][1]=other.example.org&") + pszBad +
                                  "&__internal__csrf=" + stB.sToken,
                              &stB);
    EXPECT_NE(st.Head().find("Status: 303"), std::string::npos) << pszBad;
    EXPECT_EQ(CStr(Get("OFS_NTP_SERVER1", 64)), "keep.example.org") << pszBad;
    // The read at 84 checks that row [1], sent as other.example.org in the same POST, also stayed
    // empty: one bad field drops the whole form.
    EXPECT_EQ(CStr(Get("OFS_NTP_SERVER1", 64, 84)), "") << pszBad;
    EXPECT_EQ(Get("OFS_NTP_CHANGED", 1), std::string(1, '\0')) << pszBad;
    // The error appears on the following GET, after the redirect.
    std::string sPage = Request("GET", "/e2e.html", "", &stB).Body();
    EXPECT_NE(sPage.find("usermessage-err"), std::string::npos) << pszBad;
    EXPECT_EQ(sPage.find("usermessage-ok"), std::string::npos) << pszBad;
  }
}

TEST(WebFcgi, ForgedPostsAreRefused) {
  tstBrowser stB = OpenSession();
  Set("OFS_SYSTEM_RESTART", std::string(1, '\0'));
  Set("OFS_NTP_SERVER1", std::string("same.example.org\0", 17));
  // Rendering the page never reboots.
  Request("GET", "/reboot.html", "", &stB);
  EXPECT_EQ(Get("OFS_SYSTEM_RESTART", 1), std::string(1, '\0'));
  struct tstCase {
    const char *pszWhy;
    std::string sBody;
    std::string sOrigin;
    bool bCookie;
  } astCases[] = {
      {"no token", "zebNtpServerTable[0][1]=evil.example.org&__internal__restartDevice=1", "https://zeb.test:8443", true},
      {"wrong token", "__internal__restartDevice=1&zebNtpServerTable[0][1]=evil.example.org&__internal__csrf=00112233445566778899aabbccddeeff",
       "https://zeb.test:8443", true},
      {"foreign origin", "__internal__restartDevice=1&zebNtpServerTable[0][1]=evil.example.org&__internal__csrf=" + stB.sToken,
       "https://evil.example", true},
      {"no origin or referer", "__internal__restartDevice=1&zebNtpServerTable[0][1]=evil.example.org&__internal__csrf=" + stB.sToken, "", true},
      {"no session", "__internal__restartDevice=1&zebNtpServerTable[0][1]=evil.example.org&__internal__csrf=" + stB.sToken,
       "https://zeb.test:8443", false},
  };
  // Every forged case goes to both pages, and each must get 403 with neither the restart flag nor
  // the NTP field changed.
  for (const tstCase &stCase : astCases) {
    for (const char *pszPage : {"/reboot.html", "/e2e.html"}) {
      tstFcgiReply st = Request("POST", pszPage, stCase.sBody, stCase.bCookie ? &stB : nullptr, stCase.sOrigin);
      EXPECT_NE(st.Head().find("Status: 403"), std::string::npos) << stCase.pszWhy << st.sStdout;
      EXPECT_EQ(Get("OFS_SYSTEM_RESTART", 1), std::string(1, '\0')) << stCase.pszWhy;
      EXPECT_EQ(CStr(Get("OFS_NTP_SERVER1", 64)), "same.example.org") << stCase.pszWhy;
    }
  }
  // The same POST with the token reboots.
  tstFcgiReply stNoAsk = Request("POST", "/reboot.html", "__internal__csrf=" + stB.sToken, &stB);
  EXPECT_NE(stNoAsk.Head().find("Status: 303"), std::string::npos);
  EXPECT_EQ(Get("OFS_SYSTEM_RESTART", 1), std::string(1, '\0'));
  tstFcgiReply st = Request("POST", "/reboot.html", "__internal__restartDevice=1&__internal__csrf=" + stB.sToken, &stB);
  EXPECT_NE(st.Head().find("Status: 303"), std::string::npos);
  EXPECT_EQ(Get("OFS_SYSTEM_RESTART", 1), std::string(1, '\1'));
}

TEST(WebFcgi, DownloadSendsPermittedFilesOnly) {
  tstBrowser stB = OpenSession("/download.html");
  std::string sList = Request("GET", "/download.html", "", &stB).Body();
  EXPECT_NE(sList.find("<ul class=\"file-list\">"), std::string::npos) << sList;
  EXPECT_NE(sList.find(">data.bin</a>"), std::string::npos);
  // Posts a download request for the given path, with a fixed file name and the session token.
  auto post = [&](const std::string &sPath) {
    return Request("POST", "/download.html",
                   "__internal__downloadFileRun=1&__internal__downloadFilePath=" + sPath +
                       "&__internal__downloadFileName=data.bin&__internal__csrf=" + stB.sToken,
                   &stB);
  };
  tstFcgiReply st = post("/var/log/webtest/data.bin");
  EXPECT_NE(st.Head().find("Content-Type: application/octet-stream"), std::string::npos) << st.sStdout;
  EXPECT_NE(st.Head().find("Content-Disposition: attachment; filename=\"data.bin\""), std::string::npos);
  // The expected body has an explicit length of 10, so the embedded NULs are compared too.
  EXPECT_EQ(st.Body(), std::string("A\0B\r\n\xff\0end", 10));
  // A path climbing out of the permitted directory, a path outside it, a file inside it and a
  // sibling directory: each must send no file, and the next GET shows the error.
  for (const char *pszForbidden : {"/var/log/webtest/../../../etc/passwd", "/etc/zeb.conf",
                                   "/var/log/webtest/zeb.conf.bin", "/var/log/other.bin"}) {
    tstFcgiReply stNo = post(pszForbidden);
    EXPECT_EQ(stNo.Head().find("application/octet-stream"), std::string::npos) << pszForbidden;
    std::string sPage = Request("GET", "/download.html", "", &stB).Body();
    EXPECT_NE(sPage.find("Error: Access denied!"), std::string::npos) << pszForbidden;
  }
}

TEST(WebFcgi, MultipartUploadUsesFixedNames) {
  tstBrowser stB = OpenSession();
  std::string sB = "----xyz";
  auto part = [&](const std::string &sHead, const std::string &sData) {
    return "--" + sB + "\r\nContent-Disposition: form-data; " + sHead + "\r\n\r\n" + sData + "\r\n";
  };
  // The token, a file field whose filename climbs directories, and a text field whose value looks
  // like encoded pairs.
  std::string sBody = part("name=\"__internal__csrf\"", stB.sToken) +
                      part("name=\"__internal__file__ntpkeys\"; filename=\"../../etc/dataofs\"",
                           std::string("key\0data", 8)) +
                      part("name=\"zebNtpServerTable[2][1]\"", "a&b=c") + "--" + sB + "--\r\n";
  tstFcgiReply st = Request("POST", "/e2e.html", sBody, &stB, "https://zeb.test:8443",
                            "multipart/form-data; boundary=" + sB);
  EXPECT_NE(st.Head().find("Status: 303"), std::string::npos) << st.sStdout;
  // The upload lands at /ram/ntp.keys whatever filename was sent.
  std::ifstream in("/ram/ntp.keys", std::ios::binary);
  std::string sStored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(sStored, std::string("key\0data", 8));
  // The multipart text value is taken as sent, but "a&b=c" is no address.
  EXPECT_EQ(CStr(Get("OFS_NTP_SERVER1", 64, 2 * 84)), "");
  std::string sDataofs;
  std::ifstream inOfs("/ram/dataofs");
  std::getline(inOfs, sDataofs);
  // /ram/dataofs still starts with an offset name, so the climbing filename wrote nothing there.
  EXPECT_EQ(sDataofs.rfind("OFS_", 0), 0u);
  // An upload under any other field name is refused and stores nothing.
  std::string sOther = part("name=\"__internal__csrf\"", stB.sToken) +
                       part("name=\"zebhwtest\"; filename=\"zebhwtest\"", "#!/bin/sh\n") + "--" + sB + "--\r\n";
  Request("POST", "/e2e.html", sOther, &stB, "https://zeb.test:8443", "multipart/form-data; boundary=" + sB);
  struct stat stStat {};
  // stat must fail because no file may be created for the refused field.
  EXPECT_NE(stat("/ram/zebhwtest", &stStat), 0);
}

TEST(WebFcgi, OversizedRequestsAreRefused) {
  tstBrowser stB = OpenSession();
  std::string sLongName(300, 'a');
  // A field name of 300 characters gets 413.
  tstFcgiReply st = Request("POST", "/e2e.html", sLongName + "=1&__internal__csrf=" + stB.sToken, &stB);
  EXPECT_NE(st.Head().find("Status: 413"), std::string::npos) << st.sStdout;
  // Over 70000 bytes, more than one stdin record holds, so the client splits the body and the
  // responder still refuses it with 413.
  std::string sBig = "x=" + std::string(70000, 'a') + "&__internal__csrf=" + stB.sToken;
  EXPECT_NE(Request("POST", "/e2e.html", sBig, &stB).Head().find("Status: 413"), std::string::npos);
}

} // namespace
