#include <gtest/gtest.h>

#include <atomic>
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

// The whole offset file against a copy written down by hand from the layout
// document (name and offset of every field): a wrong offset, a missing or
// swapped field or a changed line form shows here even where the layout
// table and the file agree with each other. The OFS_ constants the programs
// are compiled with come from the same rows as the file, so this pins them
// too; the field count and the contiguity are checked at compile time.
TEST(DataOfsLayout, OffsetFileEqualsTheDocumentedLayout) {
  std::string sPath = TempPath("dataofs_golden");
  ASSERT_EQ(PrintDataOffsetTo(sPath.c_str()), 0);
  std::vector<std::string> aGot = ReadLines(sPath);
  std::vector<std::string> aWant = ReadLines(ZEB_DATAOFS_GOLDEN);
  ASSERT_EQ(aWant.size(), 253u) << "fixture " << ZEB_DATAOFS_GOLDEN;
  ASSERT_EQ(aGot.size(), aWant.size());
  for (size_t n = 0; n < aWant.size(); ++n)
    EXPECT_EQ(aGot[n], aWant[n]) << "line " << n + 1;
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

// The bit helpers under contention: four threads each set and clear their
// own bits many times through SetStateBits/ClearStateBits while the others do
// the same on the same word. Each helper returns the word as it was before,
// so a thread sees at once if its own bits were changed behind its back (a
// lost or resurrected update); the other bits never change through a helper
// that is given another mask; the word ends with the bits each thread left
// set, and nothing else.
TEST(ZebStateBits, ConcurrentBitChangesAreNotLost) {
  tAtomicWord lWord{ZEB_STATE_STOP};
  constexpr int nRounds = 100000;
  struct tstThreadBits {
    uint32_t lMask;   /* toggled by the thread */
    uint32_t lLeave;  /* set again at its end */
  };
  const tstThreadBits astThreads[] = {
      {ZEB_STATE_READY | ZEB_STATE_SYNC, ZEB_STATE_SYNC},
      {ZEB_STATE_TIME_VALID | ZEB_STATE_TIME_SET, ZEB_STATE_TIME_VALID | ZEB_STATE_TIME_SET},
      {CFG_CHANGED_NTP, 0},
      {ZEB_STATE_LEAP_WARN | CFG_CHANGED_UPDATE_USB, CFG_CHANGED_UPDATE_USB},
  };
  std::atomic<int> anWrong[4] = {0, 0, 0, 0};
  std::vector<std::thread> aoThreads;
  for (int t = 0; t < 4; ++t) {
    aoThreads.emplace_back([&, t] {
      const tstThreadBits &st = astThreads[t];
      for (int n = 0; n < nRounds; ++n) {
        if ((SetStateBits(lWord, st.lMask) & st.lMask) != 0)
          anWrong[t]++;
        if (!TestStateBits(lWord, st.lMask))
          anWrong[t]++;
        if ((ClearStateBits(lWord, st.lMask) & st.lMask) != st.lMask)
          anWrong[t]++;
      }
      SetStateBits(lWord, st.lLeave);
    });
  }
  for (std::thread &o : aoThreads)
    o.join();
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(anWrong[t].load(), 0) << "thread " << t << ": its bits were changed by another thread";
  // ZEB_STATE_STOP | SYNC | TIME_VALID | TIME_SET | UPDATE_USB, written out.
  EXPECT_EQ(lWord.load(), 0x02008304u);
}
