// snmpd.conf and the persistent users' file as written in a throwaway twin
// root: the hand-written part above the marker is kept, the generated part
// replaced, both files are 0600, and a user whose password was cleared is
// gone from the persistent file while the master's own records stay.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "snmp/snmpconf.h"

namespace {
std::string Read(const char *pszPath) {
  std::ifstream f(pszPath);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void Write(const char *pszPath, const std::string &s, mode_t nMode) {
  unlink(pszPath);
  std::ofstream(pszPath) << s;
  chmod(pszPath, nMode);
}

mode_t Mode(const char *pszPath) {
  struct stat st{};
  EXPECT_EQ(stat(pszPath, &st), 0) << pszPath;
  return st.st_mode & 07777;
}

size_t Count(const std::string &s, const std::string &sPart) {
  size_t n = 0;
  for (size_t nAt = s.find(sPart); nAt != std::string::npos; nAt = s.find(sPart, nAt + 1))
    ++n;
  return n;
}

tstSNMPConfig Config() {
  tstSNMPConfig st{};
  st.bySnmpMode = 2;
  std::strcpy(st.szUserLevel1, "auth");
  std::strcpy(st.szUserLevel2, "auth");
  std::strcpy(st.szLocation, "first place");
  return st;
}

const char *const MARKER = "#  *    ZEB generated config file      *\n";

TEST(SnmpFiles, HandWrittenPartKeptGeneratedPartReplaced) {
  const std::string sHand = "# local additions\ndisk / 10000\n";
  Write(SNMPD_CONF_FILE, sHand, 0644);
  tstSNMPConfig st = Config();
  ASSERT_EQ(WriteSNMPConf(st, false), 1);
  std::string s = Read(SNMPD_CONF_FILE);
  EXPECT_EQ(s.rfind(sHand + MARKER, 0), 0u) << s;
  EXPECT_EQ(Count(s, "syslocation  first place\n"), 1u);
  EXPECT_EQ(Mode(SNMPD_CONF_FILE), 0600u);
  EXPECT_NE(Read("/var/log/zeb.log").find("WriteSNMPConf : /etc/snmp/snmpd.conf remove old failed"),
            std::string::npos);

  std::strcpy(st.szLocation, "second place");
  ASSERT_EQ(WriteSNMPConf(st, false), 1);
  s = Read(SNMPD_CONF_FILE);
  EXPECT_EQ(s.rfind(sHand + MARKER, 0), 0u) << s;
  EXPECT_EQ(Count(s, MARKER), 1u);
  EXPECT_EQ(Count(s, "first place"), 0u);
  EXPECT_EQ(Count(s, "syslocation  second place\n"), 1u);
  EXPECT_EQ(s.substr(s.size() - 2), "\n\n"); // ends with the empty line

  EXPECT_EQ(RemoveOldSNMPConf(), 0);
  EXPECT_EQ(Read(SNMPD_CONF_FILE), sHand);
  EXPECT_EQ(RemoveOldSNMPConf(), -1); // no marker any more: unchanged
  EXPECT_EQ(Read(SNMPD_CONF_FILE), sHand);
  EXPECT_EQ(Mode(SNMPD_CONF_FILE), 0600u);
}

TEST(SnmpFiles, NewFileIsCreatedWithMode0600) {
  unlink(SNMPD_CONF_FILE);
  ASSERT_EQ(WriteSNMPConf(Config(), false), 1);
  EXPECT_EQ(Read(SNMPD_CONF_FILE).rfind(MARKER, 0), 0u);
  EXPECT_EQ(Mode(SNMPD_CONF_FILE), 0600u);
}

TEST(SnmpFiles, UnreadableFileIsLeftAsItIs) {
  // Beyond the size the writer reads back: refused, not cut.
  std::string sHuge;
  while (sHuge.size() <= (1u << 20))
    sHuge += "# a long hand-written comment line\n";
  Write(SNMPD_CONF_FILE, sHuge, 0600);
  EXPECT_EQ(WriteSNMPConf(Config(), false), 0);
  EXPECT_EQ(Read(SNMPD_CONF_FILE), sHuge);
  EXPECT_NE(Read("/var/log/zeb.log").find("WriteSNMPConf : /etc/snmp/snmpd.conf missing"), std::string::npos);
  unlink(SNMPD_CONF_FILE);
}

TEST(SnmpFiles, PersistentFileHoldsExactlyTheUsersWithPasswords) {
  mkdir("/var/snmp", 0700);
  unlink(SNMPD_CONF_FILE);
  // What the master left: its records and the users it had, one of them
  // (zebUser1) with a password that has been cleared since.
  Write(SNMPD_PERSIST_FILE,
        "# persistent data\n"
        "usmUser 1 3 0x80001f88 \"zebUser1\" \"zebUser1\" NULL .1.3.6.1.6.3.10.1.1.2 0x99 .1.3.6.1.6.3.10.1.2.2 0x99 \"\"\n"
        "  usmUser 1 3 0x80001f88 \"admin\" \"admin\" NULL .1.3.6.1.6.3.10.1.1.2 0x11 .1.3.6.1.6.3.10.1.2.2 0x11 \"\"\n"
        "createUser zebUser2 MD5 oldpassword DES\n"
        "setserialno 466392224\n"
        "engineBoots 3\n"
        "oldEngineID 0x80001f8880c7bc116e82436d3800000000\n",
        0644);
  tstSNMPConfig st = Config();
  std::strcpy(st.szUserPW2, "newpassword2");
  ASSERT_EQ(WriteSNMPConf(st, true), 1);
  const std::string s = Read(SNMPD_PERSIST_FILE);
  EXPECT_EQ(s, "# persistent data\n"
               "setserialno 466392224\n"
               "engineBoots 3\n"
               "oldEngineID 0x80001f8880c7bc116e82436d3800000000\n"
               "\n"
               "createUser admin MD5 Qx7fuLr2kd9 DES\n"
               "createUser zebMaster MD5 Cobalt.Gate.Window DES\n"
               "createUser zebInfo MD5 quillpen DES\n"
               "createUser zebUser2 MD5 newpassword2 DES\n"
               "\n");
  EXPECT_EQ(Mode(SNMPD_PERSIST_FILE), 0600u);
  // Written again: the users are not appended twice.
  ASSERT_EQ(WriteSNMPConf(st, true), 1);
  EXPECT_EQ(Read(SNMPD_PERSIST_FILE), s);
}
} // namespace
