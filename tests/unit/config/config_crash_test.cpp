// A process killed at any moment while it saves the configuration leaves a
// complete file: the old one or the new one, never a mixture or a stub.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "config_fixture.h"
#include "filehand/mini.h"

namespace {

// Values of growing and shrinking length, so a torn write shows in the length.
std::string Value(unsigned n) { return "v" + std::to_string(n) + "-" + std::string(n % 97, 'x'); }

// Parses the number between "v" and the first dash, rebuilds Value from it and compares, so a cut
// or mixed value fails; e.g. "v5-xxx" parses 5, but Value(5) is "v5-xxxxx".
bool ValueIsWhole(const std::string &str) {
  if (str.size() < 3 || str[0] != 'v')
    return false;
  const size_t nDash = str.find('-');
  if (nDash == std::string::npos)
    return false;
  const unsigned n = static_cast<unsigned>(std::stoul(str.substr(1, nDash - 1)));
  return str == Value(n);
}

TEST(ConfigCrash, KilledSaverLeavesACompleteFile) {
  char szTemplate[] = "/tmp/zebcrashXXXXXX";
  const std::string strDir = mkdtemp(szTemplate);
  const std::string strConf = strDir + "/zeb.conf";
  const std::string strInit = std::string(ZEB_SOURCE_DIR) + "/rootfs/etc/zeb.conf.init";
  std::filesystem::copy_file(strInit, strConf);
  // Points the copy for the shell users into the private folder, so the saves below write only
  // there.
  SetConfigHomeCopy((strDir + "/home.conf").c_str());
  ListStruct *pstReference = NewIniFileFromDisk(strConf.c_str());
  ASSERT_NE(pstReference, nullptr);

  // The fixed seed gives every run the same sequence of kill delays.
  std::mt19937 oRandom(4711);
  unsigned nRound = 0;
  for (int nKill = 0; nKill < 300; nKill++) {
    const pid_t nChild = fork();
    ASSERT_GE(nChild, 0);
    // The child saves in an endless loop: each pass stores Value(n) as the mail server and Value(n
    // + 1) as the second time source, then writes the file once.
    if (nChild == 0) {
      // _exit skips the exit handlers the child inherited from the test process; code 2 from a
      // failed open is caught by the WIFSIGNALED check below.
      if (OpenConfigFile(strConf.c_str()) != 0)
        _exit(2);
      for (unsigned n = nRound;; n++) {
        StoreTextToFile("MAIL", "Mailservername", Value(n).c_str());
        StoreTextToFile("TIMESOURCE2", "Server", Value(n + 1).c_str());
        WriteConfigFile();
      }
    }
    // Waits 200 to 15000 microseconds, so the kill lands at varying points of a save.
    usleep(std::uniform_int_distribution<unsigned>(200, 15000)(oRandom));
    kill(nChild, SIGKILL);
    int nStatus = 0;
    ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
    ASSERT_TRUE(WIFSIGNALED(nStatus)) << "the saver stopped by itself";

    ListStruct *pstIni = NewIniFileFromDisk(strConf.c_str());
    ASSERT_NE(pstIni, nullptr) << "round " << nKill;
    // Every entry of the factory file is still there, the fixed ones unchanged.
    EXPECT_EQ(IniFileEntryCount(pstIni), IniFileEntryCount(pstReference)) << "round " << nKill;
    const char *const aapszFixed[][2] = {{"GENERAL", "Language"}, {"NETWORK", "DHCP"}, {"NETWORK", "Hostname"},
                                         {"TIMESOURCE1", "Server"}, {"SNMP", "Location"}};
    for (const auto &apsz : aapszFixed) {
      const char *pszOld = QueryIniFile(pstReference, apsz[0], apsz[1]);
      const char *pszNew = QueryIniFile(pstIni, apsz[0], apsz[1]);
      ASSERT_EQ(pszOld == nullptr, pszNew == nullptr) << apsz[1] << " in round " << nKill;
      if (pszOld != nullptr) {
        EXPECT_STREQ(pszNew, pszOld);
      }
    }
    const char *pszMail = QueryIniFile(pstIni, "MAIL", "Mailservername");
    // Only a file whose mail server differs from the factory value comes from a finished save, and
    // that save must have written a whole pair.
    if (pszMail != nullptr && std::string(pszMail) != QueryIniFile(pstReference, "MAIL", "Mailservername")) {
      ASSERT_TRUE(ValueIsWhole(pszMail)) << pszMail;
      const char *pszServer = QueryIniFile(pstIni, "TIMESOURCE2", "Server");
      ASSERT_NE(pszServer, nullptr);
      // Both keys come from the same save.
      const unsigned n = static_cast<unsigned>(std::stoul(std::string(pszMail).substr(1)));
      EXPECT_EQ(std::string(pszServer), Value(n + 1));
      // The next child starts two past the pair just seen, so its first save differs from what is
      // already on disk.
      nRound = n + 2;
    }
    DisposeIniFile(pstIni);
  }
  EXPECT_GT(nRound, 0u) << "no save finished in any round";
  DisposeIniFile(pstReference);
  SetConfigHomeCopy(nullptr);
  std::filesystem::remove_all(strDir);
}

} // namespace
