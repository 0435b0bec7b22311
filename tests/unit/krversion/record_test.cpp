// The program record macro: content and placement in section ".krversion".
#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "krversion_defs.h"

// The last test looks for exactly one .krversion section whose bytes equal this object.
KRVERSION_RECORD(stTestRecord, KRV_KIRO_SNMPD);

// The build date and time equal this file's __DATE__ and __TIME__ because the macro is expanded in
// this translation unit.
TEST(KRVersionRecord, FieldsOfTheTableAndTheBuild) {
  const tstKRVersion &st = stTestRecord;
  EXPECT_EQ(std::memcmp(st.szMagic, "DervantaVersion", 16), 0);
  EXPECT_EQ(st.wIdent, 4);
  EXPECT_EQ(st.wMajor, 1);
  EXPECT_EQ(st.wMinor, 12);
  EXPECT_STREQ(st.szVersion, "1.12.0000");
  EXPECT_STREQ(st.szSWNbr, "710028");
  EXPECT_STREQ(st.szProdName, "KIRO SNMP Subagent");
  EXPECT_STREQ(st.szBuildDate, __DATE__);
  EXPECT_STREQ(st.szBuildTime, __TIME__);
  for (uint8_t by : st.abyHWCode)
    EXPECT_EQ(by, 255);
  // Remaining bytes of the last field stay 0.
  for (size_t n = std::strlen(st.szBuildTime); n < sizeof st.szBuildTime; ++n)
    ASSERT_EQ(st.szBuildTime[n], '\0');
}

TEST(KRVersionRecord, ReleaseDateIsTheBuildDateAsDayMonthYear) {
  struct {
    const char *pszBuild, *pszRelease;
  } astCases[] = {{"Aug  7 2025", "07.08.2025"}, {"Dec 31 1999", "31.12.1999"}, {"Jan 10 2030", "10.01.2030"}};
  for (const auto &stCase : astCases) {
    // The build date comes in __DATE__ form, with the day padded by a blank, and the release date
    // must be DD.MM.YYYY: "Aug  7 2025" becomes "07.08.2025".
    tstKRVersion st = MakeKRVersion(astKRVersionDefs[KRV_ZEBAPP], stCase.pszBuild, "11:24:07");
    EXPECT_STREQ(st.szReleaseDate, stCase.pszRelease);
    EXPECT_STREQ(st.szBuildDate, stCase.pszBuild);
    EXPECT_STREQ(st.szDescription, "ZEB Application");
    EXPECT_EQ(st.abyHWCode[0], 5);
    EXPECT_EQ(st.abyHWCode[3], 0);
    EXPECT_EQ(st.abyHWCode[4], 255);
  }
}

TEST(KRVersionRecord, PlacedAloneInItsSection) {
  // Reads the running test binary itself through the Linux /proc/self/exe link.
  std::ifstream oIn("/proc/self/exe", std::ios::binary);
  std::vector<char> ac((std::istreambuf_iterator<char>(oIn)), std::istreambuf_iterator<char>());
  // The program's own class: 64-bit on the build machine, 32-bit on the board.
  ASSERT_GT(ac.size(), sizeof(ElfW(Ehdr)));
  // ElfW selects the 32- or 64-bit structures matching this build.
  ElfW(Ehdr) stEh;
  std::memcpy(&stEh, ac.data(), sizeof stEh);
  ASSERT_EQ(stEh.e_ident[EI_CLASS], sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32);
  // e_shnum is used as the section count and e_shstrndx as the index of the name table, read
  // straight from the header.
  std::vector<ElfW(Shdr)> astSh(stEh.e_shnum);
  std::memcpy(astSh.data(), ac.data() + stEh.e_shoff, stEh.e_shnum * sizeof(ElfW(Shdr)));
  const char *pszNames = ac.data() + astSh[stEh.e_shstrndx].sh_offset;
  int nFound = 0;
  for (const ElfW(Shdr) &st : astSh) {
    if (std::strcmp(pszNames + st.sh_name, ".krversion") != 0)
      continue;
    ++nFound;
    // The section holds exactly one 256-byte record.
    EXPECT_EQ(st.sh_size, 256u);
    EXPECT_EQ(std::memcmp(ac.data() + st.sh_offset, &stTestRecord, 256), 0);
  }
  EXPECT_EQ(nFound, 1);
}
