// CDataBuffer's accessors over a plain array: bounds and byte order.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "databuffer.h"
#include "shmconst.h"

namespace {

class BoundsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The whole array is filled first and only the usable part is zeroed afterwards, so just the
    // 16 trailing bytes keep 0xEE.
    abyMem.fill(0xEE); // guard bytes beyond the usable length
    oBuf.pbyData = abyMem.data();
    // The buffer is given CONFIG_BUFFER_SIZE as its length, so no accessor may reach the extra 16
    // bytes.
    oBuf.nSize = CONFIG_BUFFER_SIZE;
    std::memset(abyMem.data(), 0, CONFIG_BUFFER_SIZE);
  }
  bool GuardIntact() const {
    for (size_t n = CONFIG_BUFFER_SIZE; n < abyMem.size(); ++n)
      if (abyMem[n] != 0xEE)
        return false;
    return true;
  }
  std::array<unsigned char, CONFIG_BUFFER_SIZE + 16> abyMem{};
  CDataBuffer oBuf;
};

} // namespace

TEST_F(BoundsTest, ValuesAreLittleEndianByteByByte) {
  oBuf.SetDWordAt(320, 0x11223344UL);
  // With little-endian order, 0x11223344 at 320 puts 0x44 at 320 and 0x11 at 323.
  EXPECT_EQ(abyMem[320], 0x44);
  EXPECT_EQ(abyMem[323], 0x11);
  EXPECT_EQ(oBuf.GetDWordAt(320), 0x11223344UL);
  // A word read at the same position gives the low two bytes.
  EXPECT_EQ(oBuf.GetWordAt(320), 0x3344);
  oBuf.SetWordAt(2722, 0xBEEF);
  EXPECT_EQ(abyMem[2722], 0xEF);
  EXPECT_EQ(abyMem[2723], 0xBE);
  // Only the low 32 bits of a long are stored.
  oBuf.SetDWordAt(100, static_cast<unsigned long>(0xFFFFFFFFFFFFFFFFULL));
  EXPECT_EQ(oBuf.GetDWordAt(100), 0xFFFFFFFFUL);
  EXPECT_EQ(static_cast<int32_t>(oBuf.GetDWordAt(100)), -1);
  // Byte 104 follows the four stored bytes, so it stays 0 even though a long may be 8 bytes wide.
  EXPECT_EQ(abyMem[104], 0);
}

TEST_F(BoundsTest, ByteFieldReadWithWiderAccessGivesTheByte) {
  oBuf.SetByteAt(1844, 7);
  // The neighbouring bytes are zero from SetUp, so the wider reads give 7.
  EXPECT_EQ(oBuf.GetWordAt(1844), 7);
  EXPECT_EQ(oBuf.GetDWordAt(1844), 7UL);
}

TEST_F(BoundsTest, ReadsAtTheEnd) {
  // Each byte holds the low byte of its position, so 5516 holds 0x8C. Reads that run past the end
  // at 5520 return 0 as a whole rather than a partial value.
  for (int n = 5510; n < CONFIG_BUFFER_SIZE; ++n)
    abyMem[static_cast<size_t>(n)] = static_cast<unsigned char>(n & 0xFF);
  struct {
    int nPos;
    unsigned long lByte, lWord, lDWord;
  } astCases[] = {
      {5516, 5516 & 0xFF, 0x8D8C, 0x8F8E8D8CUL},
      {5517, 0x8D, 0x8E8D, 0},
      {5518, 0x8E, 0x8F8E, 0},
      {5519, 0x8F, 0, 0},
      {5520, 0, 0, 0},
      {-1, 0, 0, 0},
  };
  for (const auto &st : astCases) {
    SCOPED_TRACE(st.nPos);
    EXPECT_EQ(oBuf.GetByteAt(st.nPos), st.lByte);
    EXPECT_EQ(oBuf.GetWordAt(st.nPos), st.lWord);
    EXPECT_EQ(oBuf.GetDWordAt(st.nPos), st.lDWord);
  }
}

TEST_F(BoundsTest, WritesAtTheEndAreCut) {
  oBuf.SetWordAt(5519, 0xA1B2);
  EXPECT_EQ(abyMem[5519], 0xB2); // low byte only
  oBuf.SetDWordAt(5516, 0x01020304UL);
  EXPECT_EQ(oBuf.GetDWordAt(5516), 0x01020304UL);
  oBuf.SetDWordAt(5517, 0xAABBCCDDUL);
  // pos+1 is inside: low half written; pos+3 is outside: high half dropped.
  EXPECT_EQ(abyMem[5517], 0xDD);
  EXPECT_EQ(abyMem[5518], 0xCC);
  // 0x01 is the top byte left at 5519 by the earlier 0x01020304 write at 5516.
  EXPECT_EQ(abyMem[5519], 0x01);
  oBuf.SetDWordAt(5519, 0xFFFFFFFFUL); // nothing fits
  EXPECT_EQ(abyMem[5519], 0x01);
  oBuf.SetByteAt(5520, 0x55);
  oBuf.SetByteAt(-1, 0x55);
  oBuf.SetWordAt(-1, 0x5555);
  // The writes at 5520 and -1 touched neither the guard bytes nor byte 0.
  EXPECT_TRUE(GuardIntact());
  EXPECT_EQ(abyMem[0], 0);
}

TEST_F(BoundsTest, BlockCopiesStopAtTheEnd) {
  unsigned char abySrc[32];
  for (int n = 0; n < 32; ++n)
    abySrc[n] = static_cast<unsigned char>(0x40 + n);
  unsigned char abyDst[32];
  struct {
    int nPos, nLen, nExpected;
  } astCases[] = {
      {5510, 20, 10}, {5500, 20, 20}, {5519, 1, 1}, {5520, 4, 0}, {0, 0, 0}, {0, -5, 0}, {-2, 4, 0},
  };
  for (const auto &st : astCases) {
    SCOPED_TRACE(st.nPos);
    // The 0xCC fill marks uncopied bytes, which the check of abyDst[nExpected] relies on.
    std::memset(abyDst, 0xCC, sizeof abyDst);
    EXPECT_EQ(oBuf.SetBufferAt(st.nPos, abySrc, st.nLen), st.nExpected);
    EXPECT_EQ(oBuf.GetBufferAt(st.nPos, abyDst, st.nLen), st.nExpected);
    EXPECT_EQ(std::memcmp(abyDst, abySrc, static_cast<size_t>(st.nExpected)), 0);
    EXPECT_EQ(abyDst[st.nExpected], 0xCC); // nothing beyond the copied count
  }
  EXPECT_TRUE(GuardIntact());
}

TEST_F(BoundsTest, CopiesDoNotStopAtNul) {
  const unsigned char abySrc[8] = {'A', 0, 'B', 0, 0, 'C', 0, 'D'};
  // All 8 bytes are counted and copied, including those after the embedded zeros.
  EXPECT_EQ(oBuf.SetBufferAt(84, abySrc, 8), 8);
  EXPECT_EQ(std::memcmp(abyMem.data() + 84, abySrc, 8), 0);
}

TEST(DataBufferEmpty, NothingAttachedReadsZeroAndDropsWrites) {
  // A default-constructed buffer has no memory attached.
  CDataBuffer oBuf;
  EXPECT_EQ(oBuf.GetBufferAddr(), nullptr);
  EXPECT_EQ(oBuf.GetBufferSize(), 0);
  oBuf.SetByteAt(0, 1);
  oBuf.SetDWordAt(0, 1);
  unsigned char by = 9;
  EXPECT_EQ(oBuf.SetBufferAt(0, &by, 1), 0);
  EXPECT_EQ(oBuf.GetByteAt(0), 0);
  EXPECT_EQ(oBuf.GetDWordAt(0), 0UL);
  EXPECT_TRUE(oBuf.DestroyDataBuffer()); // not the owner: nothing to do
}
