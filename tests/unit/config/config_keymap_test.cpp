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

}  // namespace
