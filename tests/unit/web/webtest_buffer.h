// Shared buffer access of the web tests by OFS_* name, with the offsets read
// from the offset file the test wrote (not from the product's table).
#ifndef WEBTEST_BUFFER_H
#define WEBTEST_BUFFER_H

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "configdata.h"

inline std::map<std::string, int> &TestOffsets() {
  static std::map<std::string, int> m;
  return m;
}

inline void LoadTestOffsets(const char *pszPath) {
  std::ifstream in(pszPath);
  std::string sName;
  int n = 0;
  while (in >> sName >> n)
    TestOffsets()[sName] = n;
}

inline CConfigData *&TestOwner() {
  static CConfigData *po = nullptr;
  return po;
}

inline int Ofs(const std::string &sName) {
  auto it = TestOffsets().find(sName);
  EXPECT_NE(it, TestOffsets().end()) << sName;
  return it == TestOffsets().end() ? 0 : it->second;
}

inline std::string Get(const std::string &sName, int nLen, int nPlus = 0) {
  std::string s(static_cast<size_t>(nLen), '\0');
  TestOwner()->GetConfigData(Ofs(sName) + nPlus, reinterpret_cast<unsigned char *>(s.data()), nLen, 0);
  return s;
}

inline void Set(const std::string &sName, const std::string &sValue, int nPlus = 0) {
  TestOwner()->SetConfigData(Ofs(sName) + nPlus, reinterpret_cast<const unsigned char *>(sValue.data()),
                             static_cast<int>(sValue.size()), 0);
}

inline std::string CStr(const std::string &s) { return s.substr(0, s.find('\0')); }

#endif
