// Certificate age check and renewal with the real openssl; runs in a
// throwaway twin root (the web server restart is recorded, not run).
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "netadmin.h"
#include "nwtexts.h"
#include "testsupport.h"

namespace {

// Polls the log every 50 ms for up to 600 tries, about 30 seconds, because generation runs in the
// background. It returns false if the text never appears.
bool WaitForLog(const std::string &sText) {
  for (int n = 0; n < 600; ++n) {
    if (LogHas(sText))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Sets the certificate's access and modification times to lSeconds before now. A negative value
// dates the file into the future.
void SetAgeSeconds(long lSeconds) {
  struct timeval astTimes[2];
  gettimeofday(&astTimes[0], nullptr);
  astTimes[0].tv_sec -= lSeconds;
  astTimes[1] = astTimes[0];
  ASSERT_EQ(utimes(HTTP_CERT_FILE, astTimes), 0);
}

// Both the certificate and the private key must parse from the same file. Output on stderr is
// discarded, and success means RunSetup returned 0 for each command.
bool OpensslAccepts(const char *pszPath) {
  std::string s = "openssl x509 -noout -in ";
  s += pszPath;
  std::string k = "openssl pkey -noout -in ";
  k += pszPath;
  return RunSetup(s + " 2>/dev/null") == 0 && RunSetup(k + " 2>/dev/null") == 0;
}

class CertTest : public ::testing::Test {
protected:
  // Deletes any certificate folder so each test starts without a certificate. It then switches
  // commands to recording and empties the log.
  void SetUp() override {
    ASSERT_EQ(RunSetup("rm -rf /etc/lighttpd/certs && mkdir -p /etc/lighttpd"), 0);
    RecordCommands();
    ClearLog();
  }
  // Passes null to SetNetAdminHooks after each test so hooks set during one test do not carry over
  // into the next.
  void TearDown() override { SetNetAdminHooks(nullptr); }
};

TEST_F(CertTest, MissingCertificateIsGeneratedInBackground) {
  CheckAndRenewCert();
  EXPECT_TRUE(LogHas("ERROR Missing https certificate -> generate new"));
  ASSERT_TRUE(WaitForLog("https certificate generated"));
  EXPECT_TRUE(OpensslAccepts(HTTP_CERT_FILE));
  struct stat st;
  ASSERT_EQ(stat(HTTP_CERT_FILE, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the private key";
  EXPECT_FALSE(FileExists(HTTP_CERT_NEW_FILE));
  EXPECT_EQ(RecordedCommands(), std::vector<std::string>{"/etc/init.d/httpd restart"});
}

TEST_F(CertTest, RenewedFrom350Days) {
  // Creates a first certificate so every case starts from an existing file.
  ASSERT_EQ(RenewHttpCert(), 0);
  const std::string sFirst = ReadFileText(HTTP_CERT_FILE);
  struct tstCase {
    long lAgeSeconds;
    const char *pszAgeLine;
    bool bRenewed;
  };
  const tstCase astCases[] = {
      // Ten minutes short of 350 days: a loaded machine's slow second
      // between setting the date and the check cannot cross the boundary.
      {349 * 86400L + 86400 - 600, "INFO https certificate is 349 days old", false},
      {350 * 86400L, "INFO https certificate is 350 days old", true},
      {-400 * 86400L, "INFO https certificate is 0 days old", false}, // dated ahead of the clock
  };
  // Each case backdates the file, clears the log and recorded commands, then runs the check. Only
  // a renewal changes the file's content and brings its age back to 0 days.
  for (const tstCase &stCase : astCases) {
    SCOPED_TRACE(stCase.pszAgeLine);
    const std::string sBefore = ReadFileText(HTTP_CERT_FILE);
    SetAgeSeconds(stCase.lAgeSeconds);
    ClearLog();
    RecordedCommands().clear();
    CheckAndRenewCert();
    EXPECT_TRUE(LogHas(stCase.pszAgeLine));
    if (stCase.bRenewed) {
      EXPECT_TRUE(LogHas("ERROR https certificate to old -> generate new"));
      ASSERT_TRUE(WaitForLog("https certificate generated"));
      EXPECT_NE(ReadFileText(HTTP_CERT_FILE), sBefore);
      EXPECT_TRUE(OpensslAccepts(HTTP_CERT_FILE));
      EXPECT_EQ(HttpCertAgeDays(), 0);
    } else {
      // The check returns before any renewal could start: nothing to wait for.
      EXPECT_TRUE(LogHas("INFO https certificate still valid"));
      EXPECT_EQ(ReadFileText(HTTP_CERT_FILE), sBefore);
      EXPECT_TRUE(RecordedCommands().empty());
    }
  }
  // The 350-day case renews, so the file must differ from the one created at the start.
  EXPECT_NE(ReadFileText(HTTP_CERT_FILE), sFirst);
}

TEST_F(CertTest, FailedGenerationKeepsOldCertificate) {
  ASSERT_EQ(RenewHttpCert(), 0);
  const std::string sOld = ReadFileText(HTTP_CERT_FILE);
  // openssl cannot write its output where a folder stands.
  ASSERT_EQ(RunSetup(std::string("mkdir -p ") + HTTP_CERT_NEW_FILE), 0);
  RecordedCommands().clear();
  ClearLog();
  // The failure must return -1, keep the old file untouched and restart nothing.
  EXPECT_EQ(RenewHttpCert(), -1);
  EXPECT_TRUE(LogHas("ERROR gen of cert failed"));
  EXPECT_EQ(ReadFileText(HTTP_CERT_FILE), sOld);
  EXPECT_TRUE(RecordedCommands().empty()) << "web server restarted without a new certificate";
  // Removes the blocking folder so later tests can write the new certificate again.
  ASSERT_EQ(RunSetup(std::string("rmdir ") + HTTP_CERT_NEW_FILE), 0);
}

} // namespace
