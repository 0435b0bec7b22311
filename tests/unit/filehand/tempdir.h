// A private temporary folder for one test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct tTempDir {
  std::string strPath;
  tTempDir() {
    // mkdtemp replaces the six X's in place, so the template has to be a writable array rather
    // than a string literal.
    char szTemplate[] = "/tmp/zebtestXXXXXX";
    strPath = mkdtemp(szTemplate);
  }
  // remove_all deletes the folder together with every file the test wrote into it.
  ~tTempDir() { std::filesystem::remove_all(strPath); }
  std::string File(const std::string& strName) const { return strPath + "/" + strName; }
};

inline void WriteText(const std::string& strFile, const std::string& strText) {
  std::ofstream(strFile, std::ios::binary) << strText;
}

inline std::string ReadText(const std::string& strFile) {
  std::ifstream in(strFile, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
