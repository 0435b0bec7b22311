// Every key of /etc/zeb.conf against a list written down from the
// configuration document: section, key, the shared field it fills (by name)
// and the width of text fields. Field offsets come from the hand-written copy
// of the layout (the offset-file fixture), not from the layout table the code
// uses, so a key wired to the wrong field or a wrong width shows here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "configchange.h"
#include "configkeys.h"

namespace {

std::map<std::string, int> ReadDocumentedOffsets() {
  std::map<std::string, int> mOfs;
  std::ifstream in(ZEB_DATAOFS_GOLDEN);
  std::string strName;
  int nOfs = 0;
  while (in >> strName >> nOfs) mOfs[strName] = nOfs;
  return mOfs;
}

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(ConfigKeyMap, EveryKeyFillsTheDocumentedField) {
  const std::map<std::string, int> mOfs = ReadDocumentedOffsets();
  ASSERT_EQ(mOfs.size(), 253u);
  std::ifstream in(ZEB_KEYMAP_GOLDEN);
  std::string strLine;
  std::set<std::string> setListed;
  int nRows = 0;
  while (std::getline(in, strLine)) {
    std::istringstream ss(strLine);
    std::string strSection, strKey, strField;
    int nByte = 0, nWidth = 0;
    ASSERT_TRUE(static_cast<bool>(ss >> strSection >> strKey >> strField >> nByte >> nWidth)) << strLine;
    nRows++;
    const std::string strWhat = strSection + "/" + strKey;
    setListed.insert(Lower(strWhat));
    const tstConfigKey *pstKey = FindConfigKey(strSection.c_str(), strKey.c_str());
    ASSERT_NE(pstKey, nullptr) << strWhat << " is not in the key table";
    auto it = mOfs.find(strField);
    ASSERT_NE(it, mOfs.end()) << strField;
    EXPECT_EQ(pstKey->nShmOfs, it->second + nByte) << strWhat << " should fill " << strField;
    if (nWidth > 0) {
      EXPECT_EQ(pstKey->eType, KEY_TEXT) << strWhat;
      EXPECT_EQ(pstKey->nWidth, nWidth) << strWhat;
    } else {
      EXPECT_NE(pstKey->eType, KEY_TEXT) << strWhat << " is not a text";
    }
  }
  EXPECT_EQ(nRows, 148);
  // And the table has no key the document does not list.
  for (int n = 0; n < nConfigKeyCount; n++) {
    const std::string strWhat = Lower(std::string(astConfigKeys[n].pszSection) + "/" + astConfigKeys[n].pszKey);
    EXPECT_TRUE(setListed.count(strWhat)) << strWhat << " is not a documented key";
  }
}

// The change fields, saved group, log lines and change-word bits of every
// step, by name from the change protocol's description. The alarm page has
// change fields of its own but saves the general group.
TEST(ConfigKeyMap, ChangeStepsUseTheDocumentedFieldsAndBits) {
  const std::map<std::string, int> mOfs = ReadDocumentedOffsets();
  struct {
    teChangeStep eStep;
    const char *pszPrefix;
    teConfigGroup eGroup;
    const char *pszLog;
    int nBit; /* -1: no bit */
  } const astCases[] = {
      {CHG_TIME, "OFS_TIME", CFG_GROUP_TIME, "P_Configure: New time config", 11},
      {CHG_DCF, "OFS_DCF", CFG_GROUP_DCF, "P_Configure: New DCF out config", 1},
      {CHG_TZSERVER, "OFS_TZSERVER", CFG_GROUP_TZSRV, "P_Configure: New TZ server config", 12},
      {CHG_NTP, "OFS_NTP", CFG_GROUP_NTP, "P_Configure: New ntp config", 3},
      {CHG_GEN, "OFS_GEN", CFG_GROUP_GEN, "P_Configure: New general config", 7},
      {CHG_AL, "OFS_AL", CFG_GROUP_GEN, "P_Configure: New alarm config", 7},
      {CHG_MAIL, "OFS_MAIL", CFG_GROUP_MAIL, "P_Configure: New mail config", 4},
      {CHG_SNMP, "OFS_SNMP", CFG_GROUP_SNMP, "P_Configure: New SNMP config", 5},
      {CHG_NW, "OFS_NW", CFG_GROUP_NW, "P_Configure: New network config", 5},
      {CHG_SERVICE, "OFS_SERVICE", CFG_GROUP_NWSERVICES, "P_Configure: New network services config", -1},
  };
  ASSERT_EQ(sizeof(astCases) / sizeof(astCases[0]), static_cast<size_t>(CHG_STEP_COUNT));
  for (const auto &stCase : astCases) {
    const tstChangeStep &stStep = astChangeSteps[stCase.eStep];
    const tstChangeFields &stFields = StepFields(stStep);
    const std::string strPrefix = stCase.pszPrefix;
    EXPECT_EQ(stStep.eStep, stCase.eStep);
    EXPECT_EQ(stStep.eGroup, stCase.eGroup) << strPrefix;
    EXPECT_EQ(stFields.nChangedOfs, mOfs.at(strPrefix + "_CHANGED")) << strPrefix;
    EXPECT_EQ(stFields.nUpdateOfs, mOfs.at(strPrefix + "_UPDATE")) << strPrefix;
    EXPECT_EQ(stFields.nUpdTimeOfs, mOfs.at(strPrefix + "_UPDTIME")) << strPrefix;
    EXPECT_STREQ(stStep.pszApplyLog, stCase.pszLog);
    EXPECT_EQ(stStep.lBits, stCase.nBit < 0 ? 0u : (1u << stCase.nBit)) << strPrefix;
  }
}

}  // namespace
