// Fill (file -> shared buffer) and save (shared buffer -> file) on a
// heap-backed buffer.
#include <cstring>
#include <string>

#include "config_fixture.h"
#include "configshm.h"
#include "dataofs.h"

namespace {

// The values are chosen to test edge cases. SourceOffset 4294966796 is 2^32 - 500,
// DCF_OutCorrection 65531 is 2^16 - 5, only TZ table entries 01 and 15 are set, Relaymask gives
// eight blank-separated values for the eight mask bytes, and Location contains a blank.
const char *const kpszFile =
    "[TIMESOURCE]\nLocalType=2\nErrorStratum=12\nSourceOffset=4294966796\nLeapMode=1\nLeapDate=2082758400\n"
    "[DCF_OUT]\nDCF_OutCorrection=65531\nDCF_OutPulseTime=250\n"
    "[TZ_SRV]\nTZSrv_Mode=1\nTZSrv_MC_IP=239.0.0.1\nTZSrv_Poll=7\nTZSrv_Entry01=0\nTZSrv_Entry15=14\n"
    "[GENERAL]\nLanguage=1\nPassword=secret\n[ALARM]\nRelaymask=1 2 4 8 10 20 40 80\n"
    "[MAIL]\nMailservername=smtp.example\nMailserverPort=587\nUser=u\n"
    "[SNMP]\nLocation=Lab 1\nUserPW1=12345678\nViewEx2_3=.1.3.6.1.2\n[TRAP]\nTrapVer1=1\nTrapPort2=2162\n"
    "[TIMESOURCE1]\nServer=ntp1.example\nMinpoll=4\nMaxpoll=8\nKey=65535\n"
    "[BROADCAST2]\nServer=10.255.255.255\nTTL=2\n"
    "[NTP_AUTH]\nTrustedKeys=1 2 3\nAutoKeyPW=auto\nAccessControl=1\n"
    "[NETWORK]\nHostname=ZEB3D4E5F\nDomain=example.com\nDHCP=0\nIPAddress_V4=10.0.0.5\nPrefix1_V6=48\nLink=2\n"
    "[NW_SERVICES]\nSSH_Mode=0\nHTTP_Port=8443\n";

// Gives the number of bytes a numeric fill writes. It is fixed for the byte, word and long kinds;
// any other kind falls back to the key's nWidth.
int AccessWidth(teShmKind eKind, const tstConfigKey &stKey) {
  switch (eKind) {
  case SHM_BYTE:
    return 1;
  case SHM_WORD:
    return 2;
  case SHM_LONG:
    return 4;
  default:
    return stKey.nWidth;
  }
}

// Linear search of the whole key table for a key whose shared field starts exactly at nOfs.
bool KeyStartsAt(int nOfs) {
  for (int n = 0; n < nConfigKeyCount; n++)
    if (astConfigKeys[n].nShmOfs == nOfs) return true;
  return false;
}

class ConfigShmTest : public ConfigTest {};

// After FillConfigData every key's shared field holds what its getter reads,
// in the access width of the field.
TEST_F(ConfigShmTest, FillWritesEveryKeyAndTheChangeFields) {
  // The buffer is set to 0xEE after Load, so any byte the fill leaves alone can be recognised
  // afterwards.
  Load(kpszFile);
  std::fill(abyBuffer.begin(), abyBuffer.end(), 0xEE);
  FillConfigData();
  for (int nGroup = 0; nGroup < CFG_GROUP_COUNT; nGroup++) {
    tuConfigRecord uRecord;
    GetGroupRecord(static_cast<teConfigGroup>(nGroup), &uRecord);
    for (int n = 0; n < nConfigKeyCount; n++) {
      const tstConfigKey &stKey = astConfigKeys[n];
      if (stKey.eGroup != nGroup)
        continue;
      const std::string strName = std::string(stKey.pszSection) + "/" + stKey.pszKey;
      // The record field is found by the key's stRec.nOfs inside the union, the same offset the
      // getter filled.
      const char *pszField = reinterpret_cast<const char *>(&uRecord) + stKey.stRec.nOfs;
      switch (stKey.eShmFill) {
      case SHM_TEXT:
        EXPECT_EQ(Text(stKey.nShmOfs, stKey.nWidth), pszField) << strName;
        // The last byte of the text slot must be 0, so a text of nWidth characters or more is cut
        // to nWidth - 1.
        EXPECT_EQ(Byte(stKey.nShmOfs + stKey.nWidth - 1), 0) << strName;
        break;
      case SHM_MASK:
        // Masks are compared as 8 raw bytes, not as text.
        EXPECT_EQ(std::memcmp(&abyBuffer[stKey.nShmOfs], pszField, 8), 0) << strName;
        break;
      case SHM_LEAPTEXT:
        // The leap date is held as text built from the stored number, so it is checked separately
        // after the loop.
        break;
      default: {
        const uint32_t lValue = RecordNumber(stKey, &uRecord);
        const int nWidth = AccessWidth(stKey.eShmFill, stKey);
        // Example: width 2 gives (1 << 16) - 1 = 0xFFFF, so only the low 16 bits are compared.
        // Width 4 is handled on its own because shifting 1u by 32 is undefined.
        const uint32_t lMask = nWidth == 4 ? 0xFFFFFFFFu : ((1u << (8 * nWidth)) - 1);
        EXPECT_EQ(Long(stKey.nShmOfs) & lMask, lValue & lMask) << strName;
        // The byte after a narrow value is slot padding and must stay
        // untouched, unless it is the next key's own byte (the 15 entry
        // bytes of the time-zone table stand side by side).
        if (nWidth < 4 && !KeyStartsAt(stKey.nShmOfs + nWidth)) {
          EXPECT_EQ(Byte(stKey.nShmOfs + nWidth), 0xEE) << strName << " wrote beyond its width";
        }
      }
      }
    }
    const tstConfigGroupInfo &stInfo = astConfigGroups[nGroup];
    // The fill clears each group's changed and update bytes. The update-time long is written only
    // by groups with bFillWritesUpdTime set; otherwise it keeps the 0xEE pattern.
    EXPECT_EQ(Byte(stInfo.stFields.nChangedOfs), 0) << stInfo.pszName;
    EXPECT_EQ(Byte(stInfo.stFields.nUpdateOfs), 0) << stInfo.pszName;
    EXPECT_EQ(Long(stInfo.stFields.nUpdTimeOfs) == 0xEEEEEEEEu, !stInfo.bFillWritesUpdTime) << stInfo.pszName;
  }
  // The unsigned file value 4294966796 reaches the 32-bit field as -500.
  EXPECT_EQ(Long(OFS_TIME_SOURCE_COR), static_cast<uint32_t>(-500));
  // 65531 is -5 in 16 bits and arrives sign-extended as 0xFFFFFFFB, which is -5 in 32 bits.
  EXPECT_EQ(Long(OFS_DCF_CORRECTION), 0xFFFFFFFBu);
  // The stored LeapDate number from the file is shown in the shared field as time and date text.
  EXPECT_EQ(Text(OFS_TIME_LEAP_SEC_DATE, 20), "00:00:00 01.01.36");
  EXPECT_EQ(Byte(OFS_TZSERVER_TZTABLE), 0);
  // Entry 02 is absent from the file and fills as 255. Entries 01 and 15 give their file values 0
  // and 14 at bytes 0 and 14.
  EXPECT_EQ(Byte(OFS_TZSERVER_TZTABLE + 1), 255);
  EXPECT_EQ(Byte(OFS_TZSERVER_TZTABLE + 14), 14);
  EXPECT_EQ(Word(OFS_NTP_ACCESS_CTL), 1u);
  EXPECT_EQ(Byte(OFS_SERVICE_HTTP), 1);
  // Groups filled together with others keep their own change fields.
  EXPECT_EQ(Long(OFS_AL_UPDTIME), 0xEEEEEEEEu);
  EXPECT_EQ(Long(OFS_SNMPV3_UPDTIME), 0xEEEEEEEEu);
  EXPECT_EQ(Byte(OFS_SNMPV3_CHANGED), 0xEE);
  // The system command bytes are cleared by the fill; the copy-files byte just below keeps the
  // 0xEE pattern.
  for (int nOfs : {OFS_SYSTEM_UPDATE, OFS_SYSTEM_BACKUP, OFS_SYSTEM_RESTORE, OFS_SYSTEM_DEFAULT, OFS_SYSTEM_RESTART,
                   OFS_SYSTEM_ALL_CHANGED})
    EXPECT_EQ(Byte(nOfs), 0) << nOfs;
  EXPECT_EQ(Byte(OFS_SYSTEM_CPY_FILES), 0xEE);
  // The fill hands the general password to the applying hook once; the hook records it in
  // aAppliedPasswords.
  ASSERT_EQ(aAppliedPasswords.size(), 1u);
  EXPECT_EQ(aAppliedPasswords[0], "secret");
}

TEST_F(ConfigShmTest, ZebVariantFillsTheWebServerOff) {
  // The file asks for the web server, and the byte is preset to 1, so a 0 afterwards can only come
  // from the variant rule of the fill.
  Load("[NW_SERVICES]\nHTTP_Mode=1\n");
  SetConfigVariant(ZEB_VARIANT_ZEB);
  SetByte(OFS_SERVICE_HTTP, 1);
  FillNWServiceConfigData();
  EXPECT_EQ(Byte(OFS_SERVICE_HTTP), 0);
}

// Fill, then save every group: the file reads back as before.
TEST_F(ConfigShmTest, FillThenSaveKeepsEveryValue) {
  // Filling first makes the buffer hold the file's values, so saving every group without edits
  // should write them back unchanged.
  Load(kpszFile);
  FillConfigData();
  tuConfigRecord auBefore[CFG_GROUP_COUNT];
  for (int n = 0; n < CFG_GROUP_COUNT; n++)
    GetGroupRecord(static_cast<teConfigGroup>(n), &auBefore[n]);
  for (int n = 0; n < CFG_GROUP_COUNT; n++)
    ASSERT_TRUE(SaveConfigGroup(static_cast<teConfigGroup>(n))) << astConfigGroups[n].pszName;
  // Reopening the saved file lets the getters read what the saves wrote, for a field-by-field
  // comparison with the records taken before.
  ASSERT_EQ(OpenConfigFile(strConf.c_str()), 0);
  for (int nGroup = 0; nGroup < CFG_GROUP_COUNT; nGroup++) {
    tuConfigRecord uAfter;
    GetGroupRecord(static_cast<teConfigGroup>(nGroup), &uAfter);
    for (int n = 0; n < nConfigKeyCount; n++) {
      const tstConfigKey &stKey = astConfigKeys[n];
      if (stKey.eGroup != nGroup)
        continue;
      EXPECT_EQ(std::memcmp(reinterpret_cast<char *>(&auBefore[nGroup]) + stKey.stRec.nOfs,
                            reinterpret_cast<char *>(&uAfter) + stKey.stRec.nOfs, stKey.stRec.nSize),
                0)
          << stKey.pszSection << "/" << stKey.pszKey;
    }
  }
  // Negative values are saved in the same unsigned form they were read in: 4294966796 for -500 and
  // 65531 for -5.
  EXPECT_STREQ(ReadConfigFile("TIMESOURCE", "SourceOffset"), "4294966796");
  EXPECT_STREQ(ReadConfigFile("DCF_OUT", "DCF_OutCorrection"), "65531");
  // The file at strHome must match FileText() byte for byte.
  EXPECT_EQ(ReadWholeFile(strHome), FileText());
  // The general save applies the password again.
  EXPECT_EQ(aAppliedPasswords.size(), 2u);
}

TEST_F(ConfigShmTest, LeapSecondDateDecidesTheLeapMode) {
  struct {
    const char *pszText;
    const char *pszMode;
    const char *pszDate;
  } const aCases[] = {
      {"00:00:00 01.01.36", "1", "2082758400"},   // future: taken
      {"00:00:00 01.01.17", "0", "1483228800"},   // past: mode off, date kept
      {"99:00:00 01.01.36", "0", "1483228800"},   // unparsable: the same
      {"00:00:00 31.02.36", "0", "1483228800"},   // no such day
  };
  for (const auto &stCase : aCases) {
    // Every case starts from leap mode 0 with the stored date, so the expected "1483228800" in the
    // rejected cases shows the stored date was kept.
    Load("[TIMESOURCE]\nLeapMode=0\nLeapDate=1483228800\n");
    FillTimeConfigData();
    // Mode and date text are set after the fill, so the save sees them as edits made in the shared
    // buffer.
    SetByte(OFS_TIME_LEAP_SEC_MODE, 1);
    SetText(OFS_TIME_LEAP_SEC_DATE, 20, stCase.pszText);
    // These cases expect the mode to stay 1 only when the text parses to a valid, later date. A
    // past date, an hour of 99 or 31 February leaves both the mode and the date as stored.
    SaveTimeConfig();
    EXPECT_STREQ(ReadConfigFile("TIMESOURCE", "LeapMode"), stCase.pszMode) << stCase.pszText;
    EXPECT_STREQ(ReadConfigFile("TIMESOURCE", "LeapDate"), stCase.pszDate) << stCase.pszText;
  }
}

// An untouched date text stands for the stored date, whatever its century.
TEST_F(ConfigShmTest, UntouchedLeapDateKeepsTheStoredValue) {
  // Stored date 0 is shown as text with year 70. Saving it unedited with mode 1 keeps 0 rather
  // than reading the two-digit year in another century, and the mode falls back to 0.
  Load("[TIMESOURCE]\nLeapMode=0\nLeapDate=0\n");
  FillTimeConfigData();
  EXPECT_EQ(Text(OFS_TIME_LEAP_SEC_DATE, 20), "00:00:00 01.01.70");
  SetByte(OFS_TIME_LEAP_SEC_MODE, 1);
  SaveTimeConfig();
  EXPECT_STREQ(ReadConfigFile("TIMESOURCE", "LeapDate"), "0");
  EXPECT_STREQ(ReadConfigFile("TIMESOURCE", "LeapMode"), "0");
  // A stored date with mode 1, refilled and saved without edits, keeps both values unchanged.
  Load("[TIMESOURCE]\nLeapMode=1\nLeapDate=2082758400\n");
  FillTimeConfigData();
  SaveTimeConfig();
  EXPECT_STREQ(ReadConfigFile("TIMESOURCE", "LeapDate"), "2082758400");
  EXPECT_STREQ(ReadConfigFile("TIMESOURCE", "LeapMode"), "1");
}

TEST_F(ConfigShmTest, InvalidNamesAreReplacedByTheStoredOnes) {
  struct {
    const char *pszHost;
    const char *pszDomain;
    const char *pszSavedHost;
    const char *pszSavedDomain;
  } const aCases[] = {
      {"newhost", "new.example", "newhost", "new.example"},
      {"bad_name", "new.example", "ZEB3D4E5F", "new.example"},
      {"newhost", "-bad.example", "newhost", "example.com"},
      {"newhost", "", "newhost", ""},
  };
  // Each case reloads the file, so "ZEB3D4E5F" and "example.com" are the stored names a rejected
  // value falls back to. An underscore in the host name or a leading '-' in the domain is
  // rejected, and an empty domain is accepted.
  for (const auto &stCase : aCases) {
    Load(kpszFile);
    FillNWConfigData();
    SetText(OFS_NW_HOSTNAME, 12, stCase.pszHost);
    SetText(OFS_NW_DOMAIN, 64, stCase.pszDomain);
    SaveNWConfig();
    EXPECT_STREQ(ReadConfigFile("NETWORK", "Hostname"), stCase.pszSavedHost) << stCase.pszHost;
    EXPECT_STREQ(ReadConfigFile("NETWORK", "Domain"), stCase.pszSavedDomain) << stCase.pszDomain;
    // A rejected name is also written back into the shared field, not only left out of the file.
    EXPECT_EQ(Text(OFS_NW_HOSTNAME, 12), stCase.pszSavedHost);
    EXPECT_EQ(Text(OFS_NW_DOMAIN, 64), stCase.pszSavedDomain);
  }
}

TEST_F(ConfigShmTest, SaveParticulars) {
  Load(kpszFile);
  FillConfigData();
  // The one-shot empty-table request is not a mode.
  SetByte(OFS_TZSERVER_MODE, 0x82);
  // 0x82 saves as "2": the 0x80 bit is dropped and the low bits are kept.
  SaveTZSrvConfig();
  EXPECT_STREQ(ReadConfigFile("TZ_SRV", "TZSrv_Mode"), "2");
  // Access control is taken as a byte, the correction as a 16-bit value.
  SetWord(OFS_NTP_ACCESS_CTL, 300);
  SaveNTPConfig();
  // 300 saves as 44, which is 300 - 256, the low byte.
  EXPECT_STREQ(ReadConfigFile("NTP_AUTH", "AccessControl"), "44");
  SetLong(OFS_DCF_CORRECTION, static_cast<uint32_t>(-7));
  SaveDCF_OUTConfig();
  // -7 saves as 65529, which is 65536 - 7, the low 16 bits.
  EXPECT_STREQ(ReadConfigFile("DCF_OUT", "DCF_OutCorrection"), "65529");
  // A text with a line break keeps its stored value, in the file and in the
  // shared field.
  SetText(OFS_MAIL_SERVER, 64, "evil\n[general]\npassword=x");
  // The text would open a new section in the file. The save refuses it, puts the stored name back
  // into the shared field and adds an entry to aConfigLog.
  SaveMailConfig();
  EXPECT_STREQ(ReadConfigFile("MAIL", "Mailservername"), "smtp.example");
  EXPECT_EQ(Text(OFS_MAIL_SERVER, 64), "smtp.example");
  EXPECT_EQ(FileText().find("evil"), std::string::npos);
  EXPECT_FALSE(aConfigLog.empty());
}

// An empty password stands for the factory one: the system never gets an
// empty password.
TEST_F(ConfigShmTest, EmptyPasswordAppliesTheFactoryPassword) {
  Load(kpszFile);
  FillGenConfigData();
  SetText(OFS_GEN_PASSWORD, 16, "");
  SaveGenConfig();
  // FindConfigKey returns the table row of the key; its pszDefault is the factory value the save
  // is expected to use.
  const std::string strDefault = FindConfigKey("GENERAL", "Password")->pszDefault;
  // Two applied passwords are expected: one from FillGenConfigData and one from this save.
  ASSERT_EQ(aAppliedPasswords.size(), 2u);
  EXPECT_EQ(aAppliedPasswords[1], strDefault);
  EXPECT_EQ(Text(OFS_GEN_PASSWORD, 16), strDefault);
  SetText(OFS_GEN_PASSWORD, 16, "n3w");
  SaveGenConfig();
  EXPECT_EQ(aAppliedPasswords.back(), "n3w");
  EXPECT_STREQ(ReadConfigFile("GENERAL", "Password"), "n3w");
}

TEST_F(ConfigShmTest, DiscardRefillsFromTheFile) {
  Load(kpszFile);
  FillMailConfigData();
  SetText(OFS_MAIL_SERVER, 64, "edited.example");
  // The changed and update bytes are set to nonzero values, so the refill is seen to clear them as
  // well as to restore the text.
  SetByte(OFS_MAIL_CHANGED, 2);
  SetByte(OFS_MAIL_UPDATE, 3);
  FillMailConfigData();
  EXPECT_EQ(Text(OFS_MAIL_SERVER, 64), "smtp.example");
  EXPECT_EQ(Byte(OFS_MAIL_CHANGED), 0);
  EXPECT_EQ(Byte(OFS_MAIL_UPDATE), 0);
}

TEST_F(ConfigShmTest, SaveWithoutAFileOrBufferFails) {
  // With nothing loaded, the save reports failure instead of writing.
  EXPECT_FALSE(SaveConfigGroup(CFG_GROUP_MAIL));  // nothing loaded
  Load(kpszFile);
  // With a file loaded but no buffer, the save still fails.
  poConfigData = nullptr;
  EXPECT_FALSE(SaveConfigGroup(CFG_GROUP_MAIL));
  FillConfigData();  // does nothing without a buffer
  // The fixture's buffer pointer is put back, so later calls on the fixture find a buffer again.
  poConfigData = poData;
}

TEST_F(ConfigShmTest, NetworkStatusFields) {
  Load("[NETWORK]\nDHCP=1\n");
  // Only the third hook is set. It fills the status texts and returns true; the other two hooks
  // are null.
  tstConfigHooks stHooks = {nullptr, nullptr, [](tstNWInfoTexts *pst) {
                              std::strcpy(pst->szIP, "10.0.0.5");
                              std::strcpy(pst->szHostname, "ZEB3D4E5F");
                              std::strcpy(pst->szIPv6First, "2001:db8::5/64");
                              return true;
                            }};
  SetConfigHooks(&stHooks);
  FillNWInfo();
  EXPECT_EQ(Text(OFS_NWINFO_IP, 64), "10.0.0.5");
  EXPECT_EQ(Text(OFS_NWINFO_HOSTNAME, 12), "ZEB3D4E5F");
  EXPECT_EQ(Text(OFS_NWINFO_IPV6_1, 64), "2001:db8::5/64");
  // The DHCP status byte comes from the loaded configuration (DHCP=1), not from the hook.
  EXPECT_EQ(Byte(OFS_NWINFO_DHCP), 1);
}

TEST(ConfigUptime, HundredthsOfASecond) {
  // The uptime must be positive, and a second reading must not be smaller than the first.
  const long lFirst = GetSysUptime();
  EXPECT_GT(lFirst, 0);
  EXPECT_LE(lFirst, GetSysUptime());
}

} // namespace
