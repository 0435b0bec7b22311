// The version records of the board's programs (the armel build), read by the
// build machine's reader: 32-bit little-endian ARM objects, parsed by their
// section table. The programs come as ZEB_ARMEL_PROGRAMS, "name=path" items
// separated by ':'.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krversion.h"

namespace {

struct tstProgram {
  std::string sName, sPath;
};

std::vector<tstProgram> Programs() {
  std::vector<tstProgram> ast;
  const char *psz = std::getenv("ZEB_ARMEL_PROGRAMS");
  std::string s = psz ? psz : "";
  size_t nPos = 0;
  while (nPos < s.size()) {
    size_t nEnd = s.find(':', nPos);
    if (nEnd == std::string::npos)
      nEnd = s.size();
    std::string sItem = s.substr(nPos, nEnd - nPos);
    size_t nEq = sItem.find('=');
    if (nEq != std::string::npos)
      ast.push_back({sItem.substr(0, nEq), sItem.substr(nEq + 1)});
    nPos = nEnd + 1;
  }
  return ast;
}

/* What each program's record must hold. */
struct tstExpected {
  const char *pszName;
  unsigned nIdent, nMajor, nMinor;
  const char *pszVersion, *pszSWNbr, *pszProdName, *pszDescription;
  uint8_t abyHWCode[8];
};
const tstExpected astExpected[] = {
    {"zebapp", 6, 1, 4, "1.04.0000", "710020", "Network Timeserver ZEB", "ZEB Application",
     {5, 0, 0, 0, 255, 255, 255, 255}},
    {"zebmenu", 6, 1, 4, "1.04.0000", "710020", "Network Timeserver ZEB", "ZEB Application",
     {5, 0, 0, 0, 255, 255, 255, 255}},
    {"kiro-snmpd", 4, 1, 12, "1.12.0000", "710028", "KIRO SNMP Subagent", "KIRO SNMP Subagent",
     {255, 255, 255, 255, 255, 255, 255, 255}},
};

const tstExpected *Expected(const std::string &sName) {
  for (const tstExpected &st : astExpected)
    if (sName == st.pszName)
      return &st;
  return nullptr;
}

bool Digits(const char *psz, size_t nFrom, size_t nCount) {
  for (size_t n = nFrom; n < nFrom + nCount; ++n)
    if (psz[n] < '0' || psz[n] > '9')
      return false;
  return true;
}

} // namespace

TEST(KRVersionArmel, TheBoardsDaemonIsAmongThePrograms) {
  bool bZebapp = false;
  for (const tstProgram &st : Programs())
    bZebapp |= st.sName == "zebapp";
  EXPECT_TRUE(bZebapp) << "ZEB_ARMEL_PROGRAMS: " << (std::getenv("ZEB_ARMEL_PROGRAMS") ?: "(unset)");
}

TEST(KRVersionArmel, RecordOfEveryProgramReadFromItsSection) {
  for (const tstProgram &stProg : Programs()) {
    SCOPED_TRACE(stProg.sName + " " + stProg.sPath);
    const tstExpected *pstExp = Expected(stProg.sName);
    ASSERT_NE(pstExp, nullptr);
    FILE *pstFile = std::fopen(stProg.sPath.c_str(), "rb");
    ASSERT_NE(pstFile, nullptr);

    // A 32-bit little-endian ARM program.
    unsigned char abyId[20] = {};
    ASSERT_EQ(std::fread(abyId, 1, sizeof abyId, pstFile), sizeof abyId);
    EXPECT_EQ(std::memcmp(abyId, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(abyId[EI_CLASS], ELFCLASS32);
    EXPECT_EQ(abyId[EI_DATA], ELFDATA2LSB);
    EXPECT_EQ(abyId[18] | abyId[19] << 8, EM_ARM); // e_machine

    tstKRVersion st;
    std::memset(&st, 0xAA, sizeof st);
    ASSERT_EQ(read_krversion(pstFile, &st, 0), 1);
    EXPECT_EQ(std::memcmp(st.szMagic, "DervantaVersion", 16), 0);
    EXPECT_EQ(st.wIdent, pstExp->nIdent);
    EXPECT_EQ(st.wMajor, pstExp->nMajor);
    EXPECT_EQ(st.wMinor, pstExp->nMinor);
    EXPECT_EQ(st.wThird, 0u);
    EXPECT_STREQ(st.szVersion, pstExp->pszVersion);
    EXPECT_STREQ(st.szSWNbr, pstExp->pszSWNbr);
    EXPECT_STREQ(st.szProdName, pstExp->pszProdName);
    EXPECT_STREQ(st.szDescription, pstExp->pszDescription);
    EXPECT_EQ(std::memcmp(st.abyHWCode, pstExp->abyHWCode, 8), 0);
    // dd.mm.yyyy, "Mmm dd yyyy", hh:mm:ss
    EXPECT_EQ(std::strlen(st.szReleaseDate), 10u);
    EXPECT_TRUE(Digits(st.szReleaseDate, 0, 2) && st.szReleaseDate[2] == '.' && Digits(st.szReleaseDate, 3, 2) &&
                st.szReleaseDate[5] == '.' && Digits(st.szReleaseDate, 6, 4))
        << st.szReleaseDate;
    EXPECT_EQ(std::strlen(st.szBuildDate), 11u) << st.szBuildDate;
    EXPECT_EQ(std::memcmp(st.szBuildDate + 7, st.szReleaseDate + 6, 4), 0) << "the same year";
    EXPECT_TRUE(std::strlen(st.szBuildTime) == 8 && Digits(st.szBuildTime, 0, 2) && st.szBuildTime[2] == ':' &&
                Digits(st.szBuildTime, 3, 2) && st.szBuildTime[5] == ':' && Digits(st.szBuildTime, 6, 2))
        << st.szBuildTime;

    // The section holds exactly one record: the second is not there. (Had
    // the reader not parsed the ARM object, its byte search would have
    // found the record for any index.)
    EXPECT_EQ(read_krversion(pstFile, &st, 1), 0);
    std::fclose(pstFile);
  }
}
