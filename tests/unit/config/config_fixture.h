// Shared set-up of the configuration tests: a private folder with a
// configuration file, the library pointed at it, and a shared buffer on the
// heap (no System V objects) standing in for the daemon's segment.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "configdata.h"
#include "zebconf.h"

// Defined in config_main.cpp; filled by PrintLogMsg and by the password hook installed in SetUp.
extern std::vector<std::string> aConfigLog;
extern std::vector<std::string> aAppliedPasswords;
// Called with every log line after it is recorded (null: nothing).
extern void (*pfnOnConfigLog)(const std::string &strLine);

// Reads in binary mode, so the text comes back byte for byte for exact comparisons.
inline std::string ReadWholeFile(const std::string &strFile) {
  std::ifstream in(strFile, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test gets its own temporary folder, its own buffer and a fresh CConfigData installed as the
// library's global object.
class ConfigTest : public ::testing::Test {
protected:
  std::string strDir;
  std::string strConf;
  std::string strHome;
  // Zeroed heap memory of the segment's size, so offsets from the layout address it directly.
  std::vector<unsigned char> abyBuffer = std::vector<unsigned char>(CONFIG_BUFFER_SIZE, 0);
  CConfigData *poData = nullptr;

  void SetUp() override {
    char szTemplate[] = "/tmp/zebconfXXXXXX";
    strDir = mkdtemp(szTemplate);
    strConf = strDir + "/zeb.conf";
    strHome = strDir + "/home.conf";
    SetConfigHomeCopy(strHome.c_str());
    // The default variant for every test; tests that need another set it themselves.
    SetConfigVariant(ZEB_VARIANT_ZEB_IT);
    // Only the first hook is set: it records each applied password; the other two stay null.
    tstConfigHooks stHooks = {[](const char *psz) { aAppliedPasswords.push_back(psz); }, nullptr, nullptr};
    SetConfigHooks(&stHooks);
    aConfigLog.clear();
    aAppliedPasswords.clear();
    poData = new CConfigData();
    // The object's buffer is pointed at the vector, so library writes land where Byte, Word, Long
    // and Text read.
    poData->oDataBuffer.pbyData = abyBuffer.data();
    poData->oDataBuffer.nSize = CONFIG_BUFFER_SIZE;
    poConfigData = poData;
  }

  void TearDown() override {
    // The global is cleared first and the buffer fields reset before delete, so nothing refers to
    // the object or to the vector's storage afterwards.
    poConfigData = nullptr;
    poData->oDataBuffer.pbyData = nullptr;
    poData->oDataBuffer.nSize = 0;
    delete poData;
    CloseConfigFile();
    SetConfigHooks(nullptr);
    pfnOnConfigLog = nullptr;
    std::filesystem::remove_all(strDir);
  }

  void Load(const std::string &strText) {
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before it is opened.
    std::ofstream(strConf, std::ios::binary) << strText;
    ASSERT_EQ(OpenConfigFile(strConf.c_str()), 0);
  }

  std::string FileText() const { return ReadWholeFile(strConf); }

  // Shared buffer fields as the front ends see them.
  unsigned char Byte(int nOfs) const { return abyBuffer[nOfs]; }
  // Little-endian: bytes 0x34, 0x12 give 0x1234.
  unsigned Word(int nOfs) const { return abyBuffer[nOfs] | (abyBuffer[nOfs + 1] << 8); }
  uint32_t Long(int nOfs) const {
    // The top byte is cast first, because shifting an int-promoted byte of 0x80 or more by 24
    // would overflow int.
    return abyBuffer[nOfs] | (abyBuffer[nOfs + 1] << 8) | (abyBuffer[nOfs + 2] << 16) |
           (static_cast<uint32_t>(abyBuffer[nOfs + 3]) << 24);
  }
  std::string Text(int nOfs, int nWidth) const {
    // Stops at the first zero byte or after nWidth bytes, whichever comes first.
    return std::string(reinterpret_cast<const char *>(&abyBuffer[nOfs]), strnlen(reinterpret_cast<const char *>(&abyBuffer[nOfs]), nWidth));
  }
  void SetByte(int nOfs, unsigned char by) { abyBuffer[nOfs] = by; }
  void SetWord(int nOfs, unsigned w) {
    abyBuffer[nOfs] = w & 0xFF;
    abyBuffer[nOfs + 1] = (w >> 8) & 0xFF;
  }
  void SetLong(int nOfs, uint32_t l) {
    for (int n = 0; n < 4; n++)
      abyBuffer[nOfs + n] = (l >> (8 * n)) & 0xFF;
  }
  void SetText(int nOfs, int nWidth, const std::string &str) {
    // Clears the whole field, then copies at most nWidth bytes, so a text of exactly nWidth bytes
    // has no terminating zero.
    std::fill(abyBuffer.begin() + nOfs, abyBuffer.begin() + nOfs + nWidth, 0);
    std::copy(str.begin(), str.begin() + std::min<size_t>(str.size(), nWidth), abyBuffer.begin() + nOfs);
  }
};
