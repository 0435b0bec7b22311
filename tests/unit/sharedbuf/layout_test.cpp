#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <unistd.h>

#include "dataofs.h"

namespace {

std::vector<std::string> ReadLines(const std::string &sPath) {
  std::ifstream oIn(sPath);
  std::vector<std::string> aLines;
  std::string s;
  while (std::getline(oIn, s))
    aLines.push_back(s);
  return aLines;
}

std::string TempPath(const char *pszName) {
  return std::string(::testing::TempDir()) + pszName + std::to_string(getpid());
}

} // namespace

TEST(DataOfsLayout, ConstantsMatchTheTable) {
  // A few fixed points that the other programs and the offset file rely on.
  struct {
    int nConst;
    int nExpected;
  } astCases[] = {
      {OFS_HEAD, 0},          {OFS_HEAD_RESERVE, 0},        {OFS_PROD_PROD_NR, 64},
      {OFS_PROD_ART_NR, 84},  {OFS_ZEB_STATE, 320},         {OFS_TINFO_DCF_OFFSET, 468},
      {OFS_TINFO_DCF_OFFSET_S, 468}, {OFS_NTP_KEY_REQUEST, 2722}, {OFS_NTP_ACCESS_CTL, 2796},
      {OFS_AL_RESERVE, 2920}, {OFS_NW_IP_MODE, 5396},       {OFS_SYSTEM_RESERVE, 5500},
  };
  for (const auto &st : astCases)
    EXPECT_EQ(st.nConst, st.nExpected);
  EXPECT_EQ(nDataOfsCount, 252);
  EXPECT_STREQ(astDataOfsTable[0].pszName, "OFS_HEAD");
  EXPECT_STREQ(astDataOfsTable[nDataOfsCount - 1].pszName, "OFS_SYSTEM_RESERVE");
}

// The whole offset file against a copy written down by hand from the layout
// document (name and offset of every field): a wrong offset, a missing or
// swapped field or a changed line form shows here even where the layout
// table and the file agree with each other.
TEST(DataOfsLayout, OffsetFileEqualsTheDocumentedLayout) {
  std::string sPath = TempPath("dataofs_golden");
  ASSERT_EQ(PrintDataOffsetTo(sPath.c_str()), 0);
  std::vector<std::string> aGot = ReadLines(sPath);
  std::vector<std::string> aWant = ReadLines(ZEB_DATAOFS_GOLDEN);
  ASSERT_EQ(aWant.size(), 253u) << "fixture " << ZEB_DATAOFS_GOLDEN;
  ASSERT_EQ(aGot.size(), aWant.size());
  for (size_t n = 0; n < aWant.size(); ++n)
    EXPECT_EQ(aGot[n], aWant[n]) << "line " << n + 1;
  std::remove(sPath.c_str());
}

TEST(DataOfsLayout, OffsetFileHasOneLinePerFieldAndTheMask) {
  std::string sPath = TempPath("dataofs");
  ASSERT_EQ(PrintDataOffsetTo(sPath.c_str()), 0);
  std::vector<std::string> aLines = ReadLines(sPath);
  ASSERT_EQ(aLines.size(), 253u);
  EXPECT_EQ(aLines[0], "OFS_HEAD 0");
  EXPECT_EQ(aLines[1], "OFS_HEAD_RESERVE 0");
  EXPECT_EQ(aLines[252], "ZEB_STATE_NOTIFICATION_MASK 6917");
  for (int n = 0; n < nDataOfsCount; ++n)
    EXPECT_EQ(aLines[static_cast<size_t>(n)],
              std::string(astDataOfsTable[n].pszName) + " " + std::to_string(astDataOfsTable[n].nOffset));
  // The temporary file is renamed into place, never left behind.
  EXPECT_NE(access((sPath + ".tmp").c_str(), F_OK), 0);
  std::remove(sPath.c_str());
}

TEST(DataOfsLayout, OffsetFileReplacesAnOldFileWhole) {
  std::string sPath = TempPath("dataofs_old");
  {
    std::ofstream oOut(sPath);
    for (int n = 0; n < 400; ++n)
      oOut << "STALE_LINE_OF_AN_OLDER_LAYOUT " << n << "\n";
  }
  ASSERT_EQ(PrintDataOffsetTo(sPath.c_str()), 0);
  EXPECT_EQ(ReadLines(sPath).size(), 253u);
  std::remove(sPath.c_str());
}

TEST(DataOfsLayout, UnwritablePathWritesNothing) {
  EXPECT_EQ(PrintDataOffsetTo("/nonexistent-dir/dataofs"), -1);
}

TEST(ZebStateBits, AtomicSetAndClearKeepOtherBits) {
  tAtomicWord lWord{ZEB_STATE_READY};
  EXPECT_EQ(SetStateBits(lWord, ZEB_STATE_TIME_VALID | ZEB_STATE_TIME_SET), ZEB_STATE_READY);
  EXPECT_TRUE(TestStateBits(lWord, ZEB_STATE_TIME_SET));
  ClearStateBits(lWord, ZEB_STATE_TIME_VALID | ZEB_STATE_TIME_SET);
  EXPECT_EQ(lWord.load(), ZEB_STATE_READY);
  EXPECT_EQ(CFG_CHANGED_RESTORE, 0x8BAu);
  EXPECT_EQ(ZEB_STATE_NOTIFICATION_MASK, 0x1B05u);
}

TEST(ZebStateBits, ConcurrentBitChangesAreNotLost) {
  tAtomicWord lWord{0};
  constexpr int nRounds = 200000;
  auto fnToggle = [&](uint32_t lMask) {
    for (int n = 0; n < nRounds; ++n) {
      SetStateBits(lWord, lMask);
      ClearStateBits(lWord, lMask);
    }
  };
  std::thread oA(fnToggle, ZEB_STATE_SYNC);
  // The other thread's bit stays set throughout; a lost update would clear it.
  SetStateBits(lWord, ZEB_STATE_READY);
  std::thread oB(fnToggle, CFG_CHANGED_NTP);
  for (int n = 0; n < nRounds; ++n)
    ASSERT_TRUE(TestStateBits(lWord, ZEB_STATE_READY));
  oA.join();
  oB.join();
  EXPECT_EQ(lWord.load(), ZEB_STATE_READY);
}
