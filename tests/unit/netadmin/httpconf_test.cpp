// The lighttpd configuration (checked by the real lighttpd) and the service
// switching; runs in a throwaway twin root.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "httpconf.h"
#include "netadmin.h"
#include "nwtexts.h"
#include "testsupport.h"

namespace {

// Makes a self-signed certificate and its unencrypted key in one PEM file at the path the
// generated configuration gives as ssl.pemfile; the output is discarded, so only the exit status
// shows a failure.
constexpr const char *SELF_SIGNED_CMD =
    "mkdir -p /etc/lighttpd/certs && OPENSSL_CONF=/etc/ssl/openssl.cnf openssl req -new -x509 "
    "-keyout /etc/lighttpd/certs/lighttpd.pem -out /etc/lighttpd/certs/lighttpd.pem -days 365 -nodes "
    "-subj /CN=localhost >/dev/null 2>&1";

class HttpConfTest : public ::testing::Test {
protected:
  // Creates the folders that the generated configuration and its writer use, and empties the log
  // so that LogHas sees only this test's lines.
  void SetUp() override {
    ASSERT_EQ(RunSetup("mkdir -p /etc/lighttpd /zebapp/www /var/log /ram"), 0);
    ClearLog();
  }
  // Drops any command hooks a test installed, so that later tests run without recording.
  void TearDown() override { SetNetAdminHooks(nullptr); }
};

// Counts the occurrences of sPart, searching again one character after each match, so overlapping
// matches count: "aaa" holds "aa" twice. An empty sPart matches at every position, which gives the
// text's size plus one.
int CountOf(const std::string &sText, const std::string &sPart) {
  int n = 0;
  for (size_t nPos = sText.find(sPart); nPos != std::string::npos; nPos = sText.find(sPart, nPos + 1))
    ++n;
  return n;
}

TEST_F(HttpConfTest, LighttpdAcceptsGeneratedFile) {
  ASSERT_EQ(RunSetup(SELF_SIGNED_CMD), 0);
  // The appliance's web server account.
  ASSERT_EQ(RunSetup("getent passwd httpd >/dev/null || useradd -r -M -d /zebapp/www -s /usr/sbin/nologin httpd"), 0);
  for (unsigned int nPort : {443u, 8443u, 65535u}) {
    SCOPED_TRACE(nPort);
    ASSERT_EQ(WriteHTTPConf(nPort), 0);
    std::string sCheck = "lighttpd -tt -f ";
    sCheck += HTTP_CONF_FILE;
    // The check's output goes to a file that is printed only when lighttpd rejects the
    // configuration.
    EXPECT_EQ(RunSetup(sCheck + " >/tmp/lighttpd-tt.out 2>&1"), 0) << ReadFileText("/tmp/lighttpd-tt.out");
    struct stat st;
    ASSERT_EQ(stat(HTTP_CONF_FILE, &st), 0);
    // Compares only the permission bits, with the file type masked off.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

TEST_F(HttpConfTest, PortAndStaticFiles) {
  ASSERT_EQ(WriteHTTPConf(8443), 0);
  const std::string sConf = ReadFileText(HTTP_CONF_FILE);
  // rfind from position 0 can only match at the start, so this asserts that the file begins with
  // the header.
  EXPECT_EQ(sConf.rfind("# Root directory and server port\n", 0), 0u);
  EXPECT_NE(sConf.find("server.port = 8443\n"), std::string::npos);
  EXPECT_NE(sConf.find("$SERVER[\"socket\"] == \":8443\" {\n"), std::string::npos);
  EXPECT_NE(sConf.find("$SERVER[\"socket\"] == \"[::]:8443\" {\n"), std::string::npos);
  // Each of the three lines above holds "443" once, so a count of 3 shows that no other place in
  // the file names port 443.
  EXPECT_EQ(CountOf(sConf, "443"), 3);
  EXPECT_EQ(CountOf(sConf, "    ssl.pemfile = \"/etc/lighttpd/certs/lighttpd.pem\"\n"), 2);
  // Every static file once as alias and once as a block without FastCGI,
  // in the same order.
  size_t nAliasPos = 0, nBlockPos = 0;
  for (const char *pszUrl : HTTP_STATIC_FILES) {
    SCOPED_TRACE(pszUrl);
    const std::string sAlias = std::string("    \"") + pszUrl + "\" => \"/zebapp/www" + pszUrl + "\",\n";
    const std::string sBlock =
        std::string("$HTTP[\"url\"] == \"") + pszUrl + "\" {\n    fastcgi.server = ()\n}\n";
    EXPECT_EQ(CountOf(sConf, sAlias), 1);
    EXPECT_EQ(CountOf(sConf, sBlock), 1);
    // A missing entry would give npos and pass this check, which is why the counts above must be
    // 1; each position found must lie past the previous entry's.
    EXPECT_GT(sConf.find(sAlias), nAliasPos);
    EXPECT_GT(sConf.find(sBlock), nBlockPos);
    nAliasPos = sConf.find(sAlias);
    nBlockPos = sConf.find(sBlock);
  }
  // The static-file blocks end right before the FastCGI section, with the block for
  // /img/value_err.png directly ahead of it.
  EXPECT_NE(sConf.find("/img/value_err.png\" {\n    fastcgi.server = ()\n}\n\n# FastCGI Konfiguration\n"),
            std::string::npos);
  EXPECT_NE(sConf.find("auth.backend.htpasswd.userfile = \"/etc/webuser\"\n"), std::string::npos);
}

TEST_F(HttpConfTest, FailuresKeepTheOldFile) {
  WriteFileText(HTTP_CONF_FILE, "old\n");
  EXPECT_EQ(WriteHTTPConf(0), -1);
  EXPECT_EQ(WriteHTTPConf(70000), -1);
  EXPECT_EQ(ReadFileText(HTTP_CONF_FILE), "old\n");
  // Removing the folder makes the configuration file disappear, and WriteHTTPConf must report that
  // instead of writing a new one.
  ASSERT_EQ(RunSetup("rm -rf /etc/lighttpd"), 0);
  ClearLog();
  EXPECT_EQ(WriteHTTPConf(443), -1);
  EXPECT_TRUE(LogHas("ERROR WriteHTTPConf : /etc/lighttpd/lighttpd.conf missing"));
}

TEST_F(HttpConfTest, ServicesFollowTheirSettings) {
  ASSERT_EQ(RunSetup(SELF_SIGNED_CMD), 0);
  struct tstCase {
    tstNWServices stServices;
    std::vector<std::string> asCommands;
    bool bConfWritten;
  };
  // Two settings in which every service's command flips; only the case that restarts httpd writes
  // the configuration, and the file carries that case's port 8443.
  const tstCase astCases[] = {
      {{1, 0, 1, 0, 443},
       {SERVICE_SSH.pszStop, SERVICE_FTP.pszStart, SERVICE_TELNET.pszStart, "/etc/init.d/httpd stop"},
       false},
      {{0, 1, 0, 1, 8443},
       {SERVICE_SSH.pszStart, SERVICE_FTP.pszStop, SERVICE_TELNET.pszStop, "/etc/init.d/httpd restart"},
       true},
  };
  for (const tstCase &stCase : astCases) {
    // Removing the file first lets FileExists show whether this call wrote it.
    ASSERT_EQ(RunSetup("rm -f /etc/lighttpd/lighttpd.conf"), 0);
    RecordCommands();
    ResetNetworkServices(&stCase.stServices);
    EXPECT_EQ(RecordedCommands(), stCase.asCommands);
    EXPECT_EQ(FileExists(HTTP_CONF_FILE), stCase.bConfWritten);
    if (stCase.bConfWritten) {
      EXPECT_NE(ReadFileText(HTTP_CONF_FILE).find("server.port = 8443\n"), std::string::npos);
    }
  }
}

} // namespace

// Port 0 and ports beyond 16 bits are refused with a line in the log; the
// configuration in place stays as it was.
TEST(HttpConfPort, OutOfRangePortsKeepTheFile) {
  ASSERT_EQ(RunSetup("mkdir -p /etc/lighttpd"), 0);
  WriteFileText(HTTP_CONF_FILE, "# the configuration in place\n");
  // Covers 0, the first port past 16 bits, and the largest unsigned value.
  for (unsigned int nPort : {0u, 65536u, 4294967295u}) {
    ClearLog();
    EXPECT_EQ(WriteHTTPConf(nPort), -1) << nPort;
    EXPECT_EQ(ReadFileText(HTTP_CONF_FILE), "# the configuration in place\n") << nPort;
    EXPECT_TRUE(LogHas("WriteHTTPConf : port " + std::to_string(nPort) + " refused, /etc/lighttpd/lighttpd.conf kept"))
        << nPort;
  }
}
