// Getters (defaults, bounds, rules between keys) and stores into the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "config_fixture.h"
#include "configshm.h"

namespace {

class ConfigFileTest : public ConfigTest {
protected:
  // The value a key reads as, through its group's getter.
  uint32_t ReadsAs(const char *pszSection, const char *pszKey) {
    const tstConfigKey *pstKey = FindConfigKey(pszSection, pszKey);
    EXPECT_NE(pstKey, nullptr) << pszSection << "/" << pszKey;
    // Returns a sentinel after the failed expectation, so the caller's comparison fails as well
    // instead of reading through a null key.
    if (pstKey == nullptr)
      return 0xDEADBEEF;
    tuConfigRecord uRecord;
    // Reads the whole group through its getter, so defaults, bounds and cross-key rules apply;
    // RecordNumber then takes this key's field out of the record.
    GetGroupRecord(pstKey->eGroup, &uRecord);
    return RecordNumber(*pstKey, &uRecord);
  }
};

// Each row loads a file holding only that section and key. The expectations show out-of-range
// values falling back to defaults (HTTP_Port 80 reads 443, ErrorStratum 40 reads 16), negatives
// accepted in unsigned form (4294907296 is 2^32 - 60000, 65531 is 65536 - 5 for the DCF
// correction), and lenient parsing (" 12x" reads 12, "abc" reads 0).
TEST_F(ConfigFileTest, NumbersWithDefaultsAndBounds) {
  struct {
    const char *pszSection;
    const char *pszKey;
    const char *pszRaw;  // null: key absent
    uint32_t lExpected;
  } const aCases[] = {
      {"NW_SERVICES", "HTTP_Port", nullptr, 443},
      {"NW_SERVICES", "HTTP_Port", "80", 443},
      {"NW_SERVICES", "HTTP_Port", "8080", 8080},
      {"TIMESOURCE", "FixStratum", "20", 0},
      {"TIMESOURCE", "FixStratum", "15", 15},
      {"TIMESOURCE", "ErrorStratum", "40", 16},
      {"TIMESOURCE", "ErrorStratum", nullptr, 16},
      {"TIMESOURCE", "ErrorStratum", "3", 3},
      {"TIMESOURCE", "SourceOffset", "70000", 0},
      {"TIMESOURCE", "SourceOffset", "60001", 0},
      {"TIMESOURCE", "SourceOffset", "-60001", 0},
      {"TIMESOURCE", "SourceOffset", "-60000", static_cast<uint32_t>(-60000)},
      {"TIMESOURCE", "SourceOffset", "4294907296", static_cast<uint32_t>(-60000)},
      {"TIMESOURCE", "SourceOffset", "4294966796", static_cast<uint32_t>(-500)},
      {"TIMESOURCE", "SourceOffset", "abc", 0},
      {"TIMESOURCE", "SourceOffset", " 12x", 12},
      {"TIMESOURCE", "TOStratum", nullptr, 24},
      {"TRAP", "TrapVer1", "255", 2},
      {"TRAP", "TrapVer1", "-1", 2},
      {"TRAP", "TrapVer1", nullptr, 2},
      {"TRAP", "TrapVer2", "1", 1},
      {"TRAP", "TrapPort1", "-1", 162},
      {"TRAP", "TrapPort1", "4294967295", 162},
      {"TRAP", "TrapPort2", "1162", 1162},
      {"TRAP", "TrapAliveTO", "-1", 0},
      {"TRAP", "TrapAliveTO", "30", 30},
      {"TZ_SRV", "TZSrv_MC_Port", nullptr, 65534},
      {"TZ_SRV", "TZSrv_MC_Port", "-1", 65534},
      {"TZ_SRV", "TZSrv_Poll", "-1", 6},
      {"TZ_SRV", "TZSrv_Poll", nullptr, 6},
      {"TZ_SRV", "TZSrv_TOTable", nullptr, 60},
      {"TZ_SRV", "TZSrv_Entry07", nullptr, 255},
      {"MAIL", "MailserverPort", nullptr, 25},
      {"MAIL", "MailserverPort", "-1", 25},
      {"MAIL", "MailserverPort", "587", 587},
      {"DCF_OUT", "DCF_OutCorrection", "65531", static_cast<uint32_t>(-5)},
      {"DCF_OUT", "DCF_OutCorrection", "-5", static_cast<uint32_t>(-5)},
      {"DCF_OUT", "DCF_OutPulseTime", nullptr, 100},
      {"NETWORK", "Link", "4", 128},
      {"NETWORK", "Link", nullptr, 128},
      {"NETWORK", "Link", "2", 2},
      {"NETWORK", "DHCP", nullptr, 1},
      {"NETWORK", "Prefix2_V6", nullptr, 64},
      {"BROADCAST1", "TTL", nullptr, 1},
      {"GENERAL", "Language", "300", 44},
      {"NW_SERVICES", "Telnet_Mode", nullptr, 1},
  };
  for (const auto &stCase : aCases) {
    // With no raw value the section stays empty, so the key's default applies.
    const std::string strFile = std::string("[") + stCase.pszSection + "]\n" +
                                (stCase.pszRaw != nullptr ? std::string(stCase.pszKey) + "=" + stCase.pszRaw + "\n" : "");
    Load(strFile);
    EXPECT_EQ(ReadsAs(stCase.pszSection, stCase.pszKey), stCase.lExpected)
        << stCase.pszSection << "/" << stCase.pszKey << "=" << (stCase.pszRaw ? stCase.pszRaw : "(absent)");
  }
}

TEST_F(ConfigFileTest, RulesBetweenKeys) {
  tstNTPConfig stNTP;
  // The first server's minpoll 10 is above its maxpoll 6 and reads as 6; the lower-case second
  // section, with only minpoll=10, reads both poll values as 0.
  Load("[TIMESOURCE1]\nMinpoll=10\nMaxpoll=6\n[timesource2]\nminpoll=10\n[TimeSource3]\nMinpoll=4\nMaxpoll=10\n");
  GetNTPParam(&stNTP);
  EXPECT_EQ(stNTP.astServer[0].byMinpoll, 6);
  EXPECT_EQ(stNTP.astServer[1].byMinpoll, 0);
  EXPECT_EQ(stNTP.astServer[1].byMaxpoll, 0);
  EXPECT_EQ(stNTP.astServer[2].byMinpoll, 4);
  tstServerEntry stEntry;
  // Index 1 gives the first server, with the same clamped minpoll.
  GetNTPServerEntry(&stEntry, 1);
  EXPECT_EQ(stEntry.byMinpoll, 6);
  // Filling the record with 0x5A shows that index 5 leaves every byte as it was.
  std::memset(&stEntry, 0x5A, sizeof(stEntry));
  GetNTPServerEntry(&stEntry, 5);
  EXPECT_EQ(stEntry.byMode, 0x5A);  // untouched

  tstTZSrvConfig stTZ;
  // Mode 2 without the multicast keys reads as mode 0; once they are present, even with an empty
  // address, mode 2 stands.
  Load("[TZ_SRV]\nTZSrv_Mode=2\n");
  GetTZSrvConfig(&stTZ);
  EXPECT_EQ(stTZ.byMode, 0);
  Load("[TZ_SRV]\nTZSrv_Mode=2\nTZSrv_MC_IP=\nTZSrv_Poll=9\nTZSrv_TTL=3\n");
  GetTZSrvConfig(&stTZ);
  EXPECT_EQ(stTZ.byMode, 2);

  // The time-zone server's own NTP output exists only in modes 1 and 2.
  Load("[TZ_SRV]\nTZSrv_Mode=1\nTZSrv_MC_IP=239.1.2.3\nTZSrv_Poll=9\nTZSrv_TTL=3\n");
  GetNTPParam(&stNTP);
  EXPECT_STREQ(stNTP.stSlaveClock.szServer, "239.1.2.3");
  EXPECT_EQ(stNTP.stSlaveClock.byPoll, 9);
  EXPECT_EQ(stNTP.stSlaveClock.byTTL, 3);
  EXPECT_EQ(stNTP.stSlaveClock.wKey, 0);
  // In mode 3 the slave-clock entry has no server, and its TTL is the default 1 even though the
  // file sets 3.
  Load("[TZ_SRV]\nTZSrv_Mode=3\nTZSrv_MC_IP=239.1.2.3\nTZSrv_TTL=3\n");
  tstBcastEntry stSlave;
  GetNTPSlaveClockEntry(&stSlave);
  EXPECT_STREQ(stSlave.szServer, "");
  EXPECT_EQ(stSlave.byTTL, 1);
}

TEST_F(ConfigFileTest, WebServerSwitchFollowsTheVariant) {
  tstNWServices stServices;
  for (const char *pszFile : {"", "[NW_SERVICES]\nHTTP_Mode=1\n", "[NW_SERVICES]\nHTTP_Mode=0\n"}) {
    Load(pszFile);
    // The variant is set after loading and still decides the result, so the getter consults it at
    // read time: on this variant the web server is off whatever the file says.
    SetConfigVariant(ZEB_VARIANT_ZEB);
    GetNWServiceConfig(&stServices);
    EXPECT_EQ(stServices.byHTTPMode, 0) << pszFile;
  }
  // On the other variant the web server defaults to on, and the file's 0 is honoured.
  SetConfigVariant(ZEB_VARIANT_ZEB_IT);
  Load("");
  GetNWServiceConfig(&stServices);
  EXPECT_EQ(stServices.byHTTPMode, 1);
  Load("[NW_SERVICES]\nHTTP_Mode=0\n");
  GetNWServiceConfig(&stServices);
  EXPECT_EQ(stServices.byHTTPMode, 0);
}

// A mask is exactly eight hex bytes; seven, nine, a value above ff or an empty text reads as all
// 0xFF.
TEST_F(ConfigFileTest, AlarmMasks) {
  struct {
    const char *pszRaw;
    unsigned char abyExpected[8];
  } const aCases[] = {
      {"1 2 3 4 5 6 7 8", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"ff 0 A0 0 0 0 0 80", {0xFF, 0, 0xA0, 0, 0, 0, 0, 0x80}},
      {"1 2 3 4 5 6 7", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"1 2 3 4 5 6 7 8 9", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"100 2 3 4 5 6 7 8", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto &stCase : aCases) {
    Load(std::string("[MAIL]\nMailmask=") + stCase.pszRaw + "\n");
    tstMailConfig stMail;
    GetMAILConfig(&stMail);
    EXPECT_EQ(std::memcmp(stMail.abyMailmask, stCase.abyExpected, 8), 0) << stCase.pszRaw;
    unsigned char abyMask[8];
    // A lower-case section with an upper-case key finds the same entry, so lookup ignores case.
    ReadAlarmMask(abyMask, "mail", "MAILMASK");
    EXPECT_EQ(std::memcmp(abyMask, stCase.abyExpected, 8), 0) << stCase.pszRaw;
  }
}

TEST_F(ConfigFileTest, TextsAreCutAndDefaulted) {
  tstGenConfig stGen;
  // The expected default comes from the key table itself, not a copy in the test.
  const std::string strDefault = FindConfigKey("GENERAL", "Password")->pszDefault;
  for (const char *pszFile : {"", "[GENERAL]\nPassword=\n"}) {
    Load(pszFile);
    GetGenParam(&stGen);
    EXPECT_EQ(strDefault, stGen.szPassword) << pszFile;
  }
  // The value starts after the first '=', so the leading space and the later '=' belong to it
  // before the cut.
  Load("[GENERAL]\nPassword= my secret=with=equals and more\n");
  GetGenParam(&stGen);
  EXPECT_STREQ(stGen.szPassword, " my secret=with");  // 15 characters
  tstSNMPConfig stSNMP;
  // UserLevel1 is absent and reads as "auth"; the given UserLevel2 is kept.
  Load("[SNMP]\nUserLevel2=priv\n");
  GetSNMPConfig(&stSNMP);
  EXPECT_STREQ(stSNMP.szUserLevel1, "auth");
  EXPECT_STREQ(stSNMP.szUserLevel2, "priv");
  tstNWConfig stNW;
  Load("");
  GetNWConfig(&stNW);
  EXPECT_STREQ(stNW.szIPv4, "0.0.0.0");
  EXPECT_STREQ(stNW.szIP2v6, "0::0");
  EXPECT_STREQ(stNW.szHostname, "");
}

TEST_F(ConfigFileTest, MailAddressesDeriveFromTheHostName) {
  tstMailConfig stMail;
  // With no From_addr the sender becomes the host name at the default mail domain, and the reply
  // address takes its default.
  Load("[NETWORK]\nHostname=ZEB3D4E5F\n");
  GetMAILConfig(&stMail);
  EXPECT_STREQ(stMail.szHostname, "ZEB3D4E5F");
  EXPECT_EQ(std::string(stMail.szFromAddr), std::string("ZEB3D4E5F@") + pszDefaultMailDomain);
  EXPECT_STREQ(stMail.szReplyAddr, pszDefaultMailReply);
  // A given From_addr is used as it stands; an empty Reply_addr stays empty rather than taking the
  // default; with no host name the host reads as "zeb".
  Load("[MAIL]\nFrom_addr=ops@example.net\nReply_addr=\n");
  GetMAILConfig(&stMail);
  EXPECT_STREQ(stMail.szHostname, "zeb");
  EXPECT_STREQ(stMail.szFromAddr, "ops@example.net");
  EXPECT_STREQ(stMail.szReplyAddr, "");
}

// After closing, getters give the defaults, reads give null and a save fails; opening a missing
// file returns -1.
TEST_F(ConfigFileTest, UnloadedObjectReadsDefaults) {
  Load("[TIMESOURCE]\nErrorStratum=3\n");
  CloseConfigFile();
  tstTimeConfig stTime;
  GetTimeParam(&stTime);
  EXPECT_EQ(stTime.byErrorStratum, 16);
  EXPECT_EQ(stTime.lTOStratum, 24u);
  EXPECT_EQ(ReadConfigFile("TIMESOURCE", "ErrorStratum"), nullptr);
  EXPECT_FALSE(WriteConfigFile());
  EXPECT_EQ(OpenConfigFile((strDir + "/missing").c_str()), -1);
}

// Every group read from a file with values away from the defaults, stored
// into an empty file and read again, comes back the same; negative numbers
// are written in their unsigned form.
TEST_F(ConfigFileTest, StoredGroupsReadBackTheSame) {
  // One file with values away from the defaults for every group, including a negative offset and a
  // negative correction.
  const std::string strFull =
      "[TIMESOURCE]\nLocalType=2\nSourceSeason=3\nTOSource=600\nFixStratum=4\nErrorStratum=12\nTOStratum=99\n"
      "SourceOffset=-500\nLeapMode=1\nLeapDate=1483228800\nSynchOnlyOfs=1\n"
      "[DCF_OUT]\nDCF_OutMode=1\nDCF_OutSeason=2\nDCF_OutPulseType=3\nDCF_OutPulseTime=250\nDCF_OutPulsePeriod=60\n"
      "DCF_OutCorrection=-5\n"
      "[TZ_SRV]\nTZSrv_Mode=1\nTZSrv_MC_IP=239.0.0.1\nTZSrv_MC_Port=5000\nTZSrv_Poll=7\nTZSrv_TTL=4\n"
      "TZSrv_TOTable=120\nTZSrv_TOEntry=2\nTZSrv_Entry01=0\nTZSrv_Entry15=14\n"
      "[GENERAL]\nLanguage=1\nInternalSeason=5\nPassword=pa ss=#1\n[ALARM]\nRelaymask=1 2 4 8 10 20 40 80\n"
      "[MAIL]\nMode=1\nMailmask=0 0 0 0 0 0 0 1\nMailservername=smtp.example\nMailserverPort=587\nDest_addr1=a@b\n"
      "Dest_addr2=c@d\nReply_addr=r@s\nFrom_addr=f@g\nAuthMode=7\nUser=u\nPassword=p w\n"
      "[SNMP]\nSnmpMode=3\nSnmpMask=ff 0 ff 0 ff 0 ff 0\nLocation=Lab 1\nContact=ops\nSnmpROComm=ro\nSnmpRWComm=rw\n"
      "UserPW1=12345678\nUserPW2=abcdefgh\nUserLevel1=priv\nUserLevel2=noauth\nUserRead1=r1\nUserRead2=r2\n"
      "UserWrite1=w1\nUserWrite2=w2\nViewIn1_1=.1.3.6\nViewEx2_3=.1.3.6.1.2\n"
      "[TRAP]\nTrapMode=1\nTrapMask=1 1 1 1 1 1 1 1\nTrapComm=public\nTrapServer1=10.0.0.9\nTrapPort1=1162\n"
      "TrapVer1=1\nTrapServer2=fe80::9\nTrapPort2=2162\nTrapVer2=3\nTrapAliveTO=60\n"
      "[TIMESOURCE1]\nServer=ntp1.example\nMinpoll=4\nMaxpoll=8\nMode=1\nPrefer=1\nKey=65535\n"
      "[TIMESOURCE4]\nServer=10.1.1.1\nMinpoll=6\nMaxpoll=6\nKey=7\n"
      "[BROADCAST2]\nServer=10.255.255.255\nPoll=6\nTTL=2\nKey=3\n"
      "[NTP_AUTH]\nTrustedKeys=1 2 3\nRequestKey=4\nControlKey=5\nAutoKeyPW=auto\nAccessControl=1\n"
      "[NETWORK]\nHostname=ZEB3D4E5F\nDomain=example.com\nDHCP=0\nIPAddress_V4=10.0.0.5\nSubnet_V4=255.0.0.0\n"
      "Gateway_V4=10.0.0.1\nDNS_Server_V4=10.0.0.2\nDHCPv6=1\nAutoconf=1\nIPAddress1_V6=2001:db8::5\n"
      "Prefix1_V6=48\nGateway1_V6=2001:db8::1\nIPAddress2_V6=fd00::5\nPrefix2_V6=56\nGateway2_V6=fd00::1\n"
      "DNS_Server_V6=2001:db8::53\nLink=2\n"
      "[NW_SERVICES]\nSSH_Mode=0\nTelnet_Mode=0\nFTP_Mode=0\nHTTP_Mode=1\nHTTP_Port=8443\n";
  // For each group: load the full file, take the group's record, store it into an empty file,
  // save, reopen and read again.
  for (int nGroup = 0; nGroup < CFG_GROUP_COUNT; nGroup++) {
    const teConfigGroup eGroup = static_cast<teConfigGroup>(nGroup);
    Load(strFull);
    tuConfigRecord uOriginal;
    GetGroupRecord(eGroup, &uOriginal);
    Load("");
    ASSERT_TRUE(StoreGroupRecord(eGroup, &uOriginal)) << astConfigGroups[nGroup].pszName;
    ASSERT_TRUE(WriteConfigFile());
    ASSERT_EQ(OpenConfigFile(strConf.c_str()), 0);
    tuConfigRecord uBack;
    GetGroupRecord(eGroup, &uBack);
    for (int n = 0; n < nConfigKeyCount; n++) {
      const tstConfigKey &stKey = astConfigKeys[n];
      if (stKey.eGroup != eGroup)
        continue;
      // Only the bytes of each key's own field are compared, so record bytes outside any key do
      // not count.
      EXPECT_EQ(std::memcmp(reinterpret_cast<char *>(&uOriginal) + stKey.stRec.nOfs,
                            reinterpret_cast<char *>(&uBack) + stKey.stRec.nOfs, stKey.stRec.nSize),
                0)
          << stKey.pszSection << "/" << stKey.pszKey;
    }
    if (eGroup == CFG_GROUP_TIME) {
      // -500 is written as 2^32 - 500.
      EXPECT_STREQ(ReadConfigFile("TIMESOURCE", "SourceOffset"), "4294966796");
    }
    if (eGroup == CFG_GROUP_DCF) {
      // -5 is written as its 16-bit form, 65536 - 5.
      EXPECT_STREQ(ReadConfigFile("DCF_OUT", "DCF_OutCorrection"), "65531");
    }
  }
}

// Keys new to the file are placed in the group's key order; names are
// written in lower case, comments are gone, and the copy for the shell
// users is the same file.
TEST_F(ConfigFileTest, SaveLayoutAndCopy) {
  // The comment line and the upper-case LANGUAGE show how a save rewrites an existing file.
  Load("# factory file\n[ALARM]\nRelaymask=ff ff ff ff ff ff ff ff\n[GENERAL]\nLANGUAGE=1\n");
  tstGenConfig stGen;
  GetGenParam(&stGen);
  stGen.byInternalSeason = 3;
  std::strcpy(stGen.szPassword, "secret");
  stGen.abyRelaymask[0] = 0x0F;
  ASSERT_TRUE(StoreGroupRecord(CFG_GROUP_GEN, &stGen));
  ASSERT_TRUE(WriteConfigFile());
  // Sections keep their file order, the new keys follow language in the group's order, 0x0F is
  // written without a leading zero, and each section ends with an empty line.
  EXPECT_EQ(FileText(), "[alarm]\nrelaymask=f ff ff ff ff ff ff ff\n\n"
                        "[general]\nlanguage=1\ninternalseason=3\npassword=secret\n\n");
  EXPECT_EQ(ReadWholeFile(strHome), FileText());
}

// The copy for the shell users replaces whatever stands at its name (a link
// planted there is not followed) and has the permissions of the original.
TEST_F(ConfigFileTest, CopyForTheShellUsersIsANewFile) {
  Load("[GENERAL]\nLanguage=1\n");
  // The copy for the shell users must end up with these permissions too.
  chmod(strConf.c_str(), 0640);
  const std::string strVictim = strDir + "/victim";
  std::ofstream(strVictim) << "keep";
  // A link at the copy's name points to a file whose contents must survive the save.
  ASSERT_EQ(symlink(strVictim.c_str(), strHome.c_str()), 0);
  ASSERT_TRUE(WriteConfigFile());
  EXPECT_EQ(ReadWholeFile(strVictim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(strHome));
  EXPECT_EQ(ReadWholeFile(strHome), FileText());
  struct stat st;
  ASSERT_EQ(stat(strHome.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ConfigFileTest, ControlCharactersNeverReachTheFile) {
  Load("[MAIL]\nUser=old\n");
  tstMailConfig stMail;
  GetMAILConfig(&stMail);
  // Line breaks, carriage returns, tabs and other control characters each make the store fail and
  // leave the stored text "old".
  for (const char *pszBad : {"new\n[general]", "a\rb", "tab\there", "bell\a"}) {
    std::strcpy(stMail.szUser, pszBad);
    EXPECT_FALSE(StoreGroupRecord(CFG_GROUP_MAIL, &stMail)) << pszBad;
    EXPECT_STREQ(ReadConfigFile("MAIL", "User"), "old");
  }
  ASSERT_TRUE(WriteConfigFile());
  // No rejected text reached the saved file.
  EXPECT_EQ(FileText().find("[general]"), std::string::npos);
  EXPECT_FALSE(aConfigLog.empty());
  // The single-key store rejects a line break too, so it cannot inject a second key.
  EXPECT_FALSE(StoreTextToFile("MAIL", "User", "x\ny=1"));
}

} // namespace
