// The key table itself and the factory configurations built from it.
#include <cstring>
#include <set>
#include <string>

#include "config_fixture.h"
#include "dataofs.h"
#include "filehand/mini.h"

namespace {

// Gives the size a key's record field must have, based on its type. Byte is 1, word is 2, text is
// nWidth, mask is ALARM_MASK_LEN, and any other type is 4.
size_t ExpectedFieldSize(const tstConfigKey &stKey) {
  switch (stKey.eType) {
  case KEY_BYTE:
    return 1;
  case KEY_WORD:
    return 2;
  case KEY_TEXT:
    return static_cast<size_t>(stKey.nWidth);
  case KEY_MASK:
    return ALARM_MASK_LEN;
  default:
    return 4;
  }
}

// Gives the bytes the fill or save of each kind touches in the shared buffer. Unlike the
// numeric-only helper in config_shm_test.cpp, it also covers text, mask and the leap text; the
// leap text is TXT_LEAP_DATE bytes.
int AccessWidth(teShmKind eKind, const tstConfigKey &stKey) {
  switch (eKind) {
  case SHM_BYTE:
    return 1;
  case SHM_WORD:
    return 2;
  case SHM_LONG:
    return 4;
  case SHM_TEXT:
    return stKey.nWidth;
  case SHM_MASK:
    return ALARM_MASK_LEN;
  default:
    return TXT_LEAP_DATE;
  }
}

// The layout field an offset falls into.
const tstDataOfsEntry *FieldAt(int nOfs) {
  // Entries with nSlot 0 are skipped. The first entry whose slot range [nOffset, nOffset + nSlot)
  // holds nOfs is returned, and nullptr if no slot holds it.
  for (const tstDataOfsEntry &st : astDataOfsTable) {
    if (st.nSlot > 0 && nOfs >= st.nOffset && nOfs < st.nOffset + st.nSlot)
      return &st;
  }
  return nullptr;
}

TEST(ConfigKeys, EveryRowFitsItsRecordFieldAndItsSharedField) {
  std::set<std::string> setNames;
  int anRows[CFG_GROUP_COUNT] = {0};
  for (int n = 0; n < nConfigKeyCount; n++) {
    const tstConfigKey &stKey = astConfigKeys[n];
    const std::string strName = std::string(stKey.pszSection) + "/" + stKey.pszKey;
    // Section and key together must be unique; insert returning false means the same pair was seen
    // before.
    EXPECT_TRUE(setNames.insert(strName).second) << strName << " twice";
    EXPECT_EQ(stKey.stRec.nSize, ExpectedFieldSize(stKey)) << strName;
    for (teShmKind eKind : {stKey.eShmFill, stKey.eShmSave}) {
      // The field is found from the key's start offset, and the access end is checked against that
      // same slot, so no key may spill into the neighbouring layout field for either its fill or
      // its save kind.
      const tstDataOfsEntry *pstField = FieldAt(stKey.nShmOfs);
      ASSERT_NE(pstField, nullptr) << strName;
      EXPECT_LE(stKey.nShmOfs + AccessWidth(eKind, stKey), pstField->nOffset + pstField->nSlot) << strName;
      // No key may live in a layout field whose name contains "_RESERVE".
      EXPECT_EQ(std::strstr(pstField->pszName, "_RESERVE"), nullptr) << strName;
    }
    anRows[stKey.eGroup]++;
  }
  for (int n = 0; n < CFG_GROUP_COUNT; n++)
    EXPECT_GT(anRows[n], 0) << astConfigGroups[n].pszName;
  // This pins the table size, so adding a key also means updating this count and both factory
  // files.
  EXPECT_EQ(nConfigKeyCount, 148);
}

// Every key of the table is in both factory files (except the mail
// addresses, which are derived from the host name at run time), and
// nothing else is.
TEST(ConfigKeys, FactoryFilesHoldEveryKey) {
  for (const char *pszFile : {"/rootfs/etc/zeb.conf.init", "/rootfs/etc/zebit.conf.init"}) {
    const std::string strPath = std::string(ZEB_SOURCE_DIR) + pszFile;
    ListStruct *pstIni = NewIniFileFromDisk(strPath.c_str());
    ASSERT_NE(pstIni, nullptr) << strPath;
    int nPresent = 0;
    for (int n = 0; n < nConfigKeyCount; n++) {
      const tstConfigKey &stKey = astConfigKeys[n];
      // The mail From and Reply addresses must be absent from the factory files; every other key
      // must be present.
      const bool bDerived = std::strcmp(stKey.pszKey, "From_addr") == 0 || std::strcmp(stKey.pszKey, "Reply_addr") == 0;
      const bool bPresent = QueryIniFile(pstIni, stKey.pszSection, stKey.pszKey) != nullptr;
      EXPECT_EQ(bPresent, !bDerived) << pszFile << " " << stKey.pszSection << "/" << stKey.pszKey;
      nPresent += bPresent ? 1 : 0;
    }
    // An entry count equal to nPresent means the file holds no keys outside the table.
    EXPECT_EQ(IniFileEntryCount(pstIni), nPresent) << pszFile << " has keys the system does not know";
    DisposeIniFile(pstIni);
  }
}

class FactoryTest : public ConfigTest {};

// Read through the getters, the factory files give the documented defaults
// except where the factory state differs on purpose.
TEST_F(FactoryTest, FactoryValuesAreTheDefaultsExceptTheFactoryNetwork) {
  // These keys must differ from the table default in the factory files; every other key must match
  // it.
  const std::set<std::string> setDiffer = {"NETWORK/DHCP",        "NETWORK/IPAddress_V4", "NETWORK/Subnet_V4",
                                           "NETWORK/Hostname",    "TIMESOURCE1/Minpoll",  "TIMESOURCE1/Maxpoll",
                                           "TIMESOURCE2/Minpoll", "TIMESOURCE2/Maxpoll",  "TIMESOURCE3/Minpoll",
                                           "TIMESOURCE3/Maxpoll", "TIMESOURCE4/Minpoll",  "TIMESOURCE4/Maxpoll",
                                           "BROADCAST1/Poll",     "BROADCAST2/Poll"};
  for (const char *pszFile : {"/rootfs/etc/zeb.conf.init", "/rootfs/etc/zebit.conf.init"}) {
    SetConfigVariant(std::strstr(pszFile, "zebit") != nullptr ? ZEB_VARIANT_ZEB_IT : ZEB_VARIANT_ZEB);
    for (int nGroup = 0; nGroup < CFG_GROUP_COUNT; nGroup++) {
      const teConfigGroup eGroup = static_cast<teConfigGroup>(nGroup);
      // Load("") gives the defaults. The buffers are 8-aligned so the getters can fill numeric
      // fields in place.
      Load("");
      alignas(8) unsigned char abyDefaults[4096] = {0};
      GetGroupRecord(eGroup, abyDefaults);
      ASSERT_EQ(OpenConfigFile((std::string(ZEB_SOURCE_DIR) + pszFile).c_str()), 0);
      alignas(8) unsigned char abyFactory[4096] = {0};
      GetGroupRecord(eGroup, abyFactory);
      for (int n = 0; n < nConfigKeyCount; n++) {
        const tstConfigKey &stKey = astConfigKeys[n];
        if (stKey.eGroup != eGroup)
          continue;
        const std::string strName = std::string(stKey.pszSection) + "/" + stKey.pszKey;
        // Only each key's own field bytes are compared, so padding between fields does not matter.
        const bool bSame = std::memcmp(abyDefaults + stKey.stRec.nOfs, abyFactory + stKey.stRec.nOfs, stKey.stRec.nSize) == 0;
        EXPECT_EQ(bSame, setDiffer.count(strName) == 0) << pszFile << " " << strName;
      }
    }
  }
  // The variants differ in the web server switch only.
  SetConfigVariant(ZEB_VARIANT_ZEB_IT);
  tstNWServices stServices;
  // The factory file for the ZEB_IT variant must turn the web server on, and the other factory
  // file must leave it off.
  ASSERT_EQ(OpenConfigFile((std::string(ZEB_SOURCE_DIR) + "/rootfs/etc/zebit.conf.init").c_str()), 0);
  GetNWServiceConfig(&stServices);
  EXPECT_EQ(stServices.byHTTPMode, 1);
  ASSERT_EQ(OpenConfigFile((std::string(ZEB_SOURCE_DIR) + "/rootfs/etc/zeb.conf.init").c_str()), 0);
  GetNWServiceConfig(&stServices);
  EXPECT_EQ(stServices.byHTTPMode, 0);
}

} // namespace
