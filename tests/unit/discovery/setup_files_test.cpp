// The web user file, the default host name in the factory configuration and
// the factory set-up check with its helper script.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "discdevice.h"
#include "discfile.h"
#include "discovery.h"
#include "filehand/mini.h"
#include "hostname.h"
#include "process.h"
#include "pwhash.h"

namespace {

// The result of ReadWholeFile is ignored; the test compares only the text it leaves.
std::string ReadFile(const char *psz) {
  std::string s;
  ReadWholeFile(psz, &s);
  return s;
}

// Hook for the device data: it always fills in the test MAC, and bMacReadable decides whether the
// read reports success.
bool bMacReadable = true;
bool TestDevice(tstDiscDevice *pst) {
  const uint8_t aby[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  *pst = tstDiscDevice{};
  std::memcpy(pst->abyMac, aby, 6);
  return bMacReadable;
}

// Processes whose command line is the helper script's.
int CountScripts() {
  int n = 0;
  DIR *pstDir = opendir("/proc");
  if (pstDir == nullptr)
    return -1;
  tstProcRecord stRec{};
  while (proc_ps_scan(true, &stRec, pstDir) != nullptr)
    if (stRec.pszCmdLine != nullptr && std::strncmp(stRec.pszCmdLine, NETCONFIG_PROC_NAME, std::strlen(NETCONFIG_PROC_NAME)) == 0)
      ++n;
  ProcRecordFree(&stRec);
  closedir(pstDir);
  return n;
}

// Counts commands the counting hook passes on to std::system.
int nCommandsRun = 0;

// Polls up to 100 times at 50 ms, about 5 seconds, until whether the script runs matches bRunning.
bool WaitFor(bool bRunning) {
  for (int i = 0; i < 100; ++i) {
    if ((GetApplPID(NETCONFIG_PROC_NAME) != 0) == bRunning)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

} // namespace

// The file must be "zeb:" followed by a $6$ hash and no line feed; the hash starts 4 characters in
// and must check the password with its space and colon.
TEST(InitHTTP_PWFile, WritesUserAndCheckableHashWithoutLineEnd) {
  char szPw[] = "web pass:1";
  ASSERT_EQ(InitHTTP_PWFile("zeb", szPw), 0);
  const std::string s = ReadFile(HTTP_USER_PW_FILE);
  ASSERT_EQ(s.rfind("zeb:$6$", 0), 0u) << s;
  EXPECT_EQ(s.find('\n'), std::string::npos);
  EXPECT_TRUE(CheckPasswordHash("web pass:1", s.c_str() + 4));
  EXPECT_FALSE(CheckPasswordHash("web pass:2", s.c_str() + 4));
  struct stat st;
  ASSERT_EQ(stat(HTTP_USER_PW_FILE, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // A user name that would break the file's format is refused; the file stays.
  EXPECT_EQ(InitHTTP_PWFile("ze:b", szPw), -1);
  EXPECT_EQ(InitHTTP_PWFile("", szPw), -1);
  EXPECT_EQ(ReadFile(HTTP_USER_PW_FILE), s);
}

TEST(ApplyZEBPassword, SetsLoginAndWebPassword) {
  std::string strPasswd = "root:x:0:0:root:/root:/bin/sh\nzeb:x:1000:100::/tmp/zebhome:/bin/sh\n";
  strPasswd.resize(600, '#');
  strPasswd += "\n";
  ASSERT_EQ(WriteFileAtomic(PASSWD_FILE, strPasswd, 0644), 0);
  ApplyZEBPassword("gen pw");
  const std::string strWeb = ReadFile(HTTP_USER_PW_FILE);
  EXPECT_TRUE(CheckPasswordHash("gen pw", strWeb.c_str() + 4));
  const std::string strPw = ReadFile(PASSWD_FILE);
  // Skipping "\nzeb:" lands on the second field of zeb's line; the text up to the next colon is
  // the hash.
  const size_t n = strPw.find("\nzeb:") + 5;
  EXPECT_TRUE(CheckPasswordHash("gen pw", strPw.substr(n, strPw.find(':', n) - n).c_str()));
}

TEST(InitHostname, DefaultNameFromMacIntoFactoryConfiguration) {
  char sz[16];
  const uint8_t abyMac[6] = {0x0a, 0x0b, 0x0c, 0x0a, 0x0b, 0x0c};
  // The name is ZEB and the MAC's last three bytes in upper-case hex; the test device below,
  // 00:1B:2C:3D:4E:5F, gives ZEB3D4E5F.
  FormatDefaultHostname(abyMac, sz, sizeof(sz));
  EXPECT_STREQ(sz, "ZEB0A0B0C");

  // The factory configuration is a link to the variant's file; the link stays.
  ASSERT_EQ(WriteFileAtomic("/etc/zebtest.conf.init", "[NETWORK]\nHostname=zeb\nDHCP=0\n", 0644), 0);
  unlink(ZEB_FACTORY_CONFIG);
  ASSERT_EQ(symlink("zebtest.conf.init", ZEB_FACTORY_CONFIG), 0);
  const tstDiscHooks stHooks = {TestDevice, nullptr};
  SetDiscHooks(&stHooks);

  // When the MAC cannot be read the factory file is left exactly as written.
  bMacReadable = false;
  InitHostname();
  EXPECT_EQ(ReadFile("/etc/zebtest.conf.init"), "[NETWORK]\nHostname=zeb\nDHCP=0\n");

  bMacReadable = true;
  InitHostname();
  SetDiscHooks(nullptr);
  struct stat st;
  ASSERT_EQ(lstat(ZEB_FACTORY_CONFIG, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ListStruct *pst = NewIniFileFromDisk("/etc/zebtest.conf.init");
  ASSERT_NE(pst, nullptr);
  // The file holds [NETWORK] and Hostname, yet lower-case keys find them; DHCP=0 survives the
  // rewrite.
  EXPECT_STREQ(QueryIniFile(pst, "network", "hostname"), "ZEB3D4E5F");
  EXPECT_STREQ(QueryIniFile(pst, "network", "dhcp"), "0");
  DisposeIniFile(pst);
}

TEST(CheckNetInitialConf, FactorySetupRunsOneHelperScriptOtherwiseNone) {
  struct tstCase {
    unsigned char byDHCP;
    const char *pszIp;
    bool bInitial;
  };
  const tstCase aCases[] = {{0, "192.168.46.46", true}, {1, "192.168.46.46", false}, {0, "192.168.46.4", false},
                            {0, "10.0.0.5", false},     {0, "", false}};
  for (const tstCase &c : aCases) {
    tstNWConfig st{};
    st.byDHCP = c.byDHCP;
    std::strcpy(st.szIPv4, c.pszIp);
    EXPECT_EQ(IsNetInitialConf(st), c.bInitial) << c.pszIp << " dhcp " << int(c.byDHCP);
  }

  // The script as installed on the device.
  if (access(NETCONFIG_SCRIPT, X_OK) != 0) {
    const char *pszSrc = std::getenv("ZEB_SOURCE_DIR");
    ASSERT_NE(pszSrc, nullptr);
    const std::string strFrom = std::string(pszSrc) + "/zebapp/src/discovery/netconfig.sh";
    mkdir("/zebapp", 0755);
    mkdir("/zebapp/bin", 0755);
    ASSERT_EQ(CopyFileAtomic(strFrom.c_str(), NETCONFIG_SCRIPT), 0);
  }
  tstNWConfig stFactory{};
  std::strcpy(stFactory.szIPv4, "192.168.46.46");
  ASSERT_TRUE(CheckNetInitialConf(stFactory));
  ASSERT_TRUE(WaitFor(true));
  // The second change while the script runs: the start command is not even
  // issued (the command hook passes every command on and counts it).
  nCommandsRun = 0;
  const tstDiscHooks stCounting = {nullptr, [](const char *pszCommand) {
                                     ++nCommandsRun;
                                     return std::system(pszCommand);
                                   }};
  SetDiscHooks(&stCounting);
  EXPECT_TRUE(CheckNetInitialConf(stFactory));
  SetDiscHooks(nullptr);
  EXPECT_EQ(nCommandsRun, 0);
  EXPECT_EQ(CountScripts(), 1);

  tstNWConfig stOwn = stFactory;
  std::strcpy(stOwn.szIPv4, "10.0.0.5");
  // An own address is not factory set-up, and the script is expected to stop.
  EXPECT_FALSE(CheckNetInitialConf(stOwn));
  EXPECT_TRUE(WaitFor(false));
}
