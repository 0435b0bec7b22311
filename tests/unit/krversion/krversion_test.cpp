#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "elf_fixture.h"
#include "krversion.h"

namespace {

/* read_krversion over bytes in a temporary file: the identifier of the record
 * found (its first two bytes after the magic), or -1 for none. */
int ReadIdent(const tBytes &aby, int nIndex, tBytes *pabyRec = nullptr) {
  FILE *pstFile = std::tmpfile();
  if (pstFile == nullptr)
    return -2;
  if (!aby.empty()) // an empty vector's data() may be null, which fwrite must not get
    std::fwrite(aby.data(), 1, aby.size(), pstFile);
  std::fflush(pstFile);
  std::fseek(pstFile, 5, SEEK_SET); // the reader starts from the beginning itself
  tBytes abyRec(KRVERSION_SIZE, 0xAA);
  int nRet = read_krversion(pstFile, abyRec.data(), nIndex);
  std::fclose(pstFile);
  if (pabyRec)
    *pabyRec = abyRec;
  return nRet == 1 ? abyRec[16] | abyRec[17] << 8 : (nRet == 0 ? -1 : -3);
}

tBytes Filler(size_t n, unsigned char by = 0x5A) { return tBytes(n, by); }

} // namespace

TEST(ReadKRVersion, Elf32BothByteOrdersAndIndexes) {
  for (bool bBig : {false, true}) {
    SCOPED_TRACE(bBig ? "big-endian" : "little-endian");
    tBytes abyElf = Elf32({{".text", Filler(100)},
                           {".krversion", Concat({Record(6, "first"), Record(7, "second")})},
                           {".data", Filler(30)}},
                          bBig);
    EXPECT_EQ(ReadIdent(abyElf, 0), 6);
    EXPECT_EQ(ReadIdent(abyElf, 1), 7);
    EXPECT_EQ(ReadIdent(abyElf, 2), -1);
    EXPECT_EQ(ReadIdent(abyElf, -1), -1);
  }
}

TEST(ReadKRVersion, SectionSizeNotAMultipleOfTheRecordFindsNothing) {
  tBytes abyElf = Elf32({{".krversion", Concat({Record(6, "a"), Filler(44)})}}, false);
  for (int n : {0, 1})
    EXPECT_EQ(ReadIdent(abyElf, n), -1);
}

TEST(ReadKRVersion, ElfWithoutTheSectionIsNotSearchedByteWise) {
  // The magic lies in another section: a parsed object has no record.
  tBytes abyElf = Elf32({{".rodata", Concat({Filler(8), Record(9, "stray")})}}, false);
  EXPECT_EQ(ReadIdent(abyElf, 0), -1);
  // Another name that begins like it does not count either.
  tBytes abyElf2 = Elf32({{".krversion2", Record(9, "x")}, {".krversio", Record(9, "y")}}, true);
  EXPECT_EQ(ReadIdent(abyElf2, 0), -1);
}

TEST(ReadKRVersion, FirstSectionOfTheNameCounts) {
  tBytes abyElf = Elf32({{".krversion", Record(3, "one")}, {".krversion", Record(4, "two")}}, false);
  EXPECT_EQ(ReadIdent(abyElf, 0), 3);
}

TEST(ReadKRVersion, ExtendedSectionCount) {
  tBytes abyElf = Elf32({{".krversion", Record(11, "ext")}}, true, true);
  EXPECT_EQ(ReadIdent(abyElf, 0), 11);
}

TEST(ReadKRVersion, Elf64IsSearchedByteWise) {
  tBytes abyElf = Elf32({{".data", Concat({Filler(3), Record(12, "raw")})}}, false, false, 2);
  EXPECT_EQ(ReadIdent(abyElf, 0), 12);
  // The raw search ignores the index.
  EXPECT_EQ(ReadIdent(abyElf, 5), 12);
}

TEST(ReadKRVersion, BrokenElfFallsBackToTheRawSearch) {
  tBytes abyElf = Elf32({{".data", Record(13, "in data")}}, false);
  Put(abyElf, 46, 20, 2, false); // section entries too small to be real
  EXPECT_EQ(ReadIdent(abyElf, 0), 13);
  tBytes abyCut = Elf32({{".krversion", Record(14, "cut")}}, false);
  abyCut.resize(abyCut.size() - 10); // section table runs past the end
  EXPECT_EQ(ReadIdent(abyCut, 0), 14);
}

TEST(ReadKRVersion, ElfWithoutSectionTableHasNoRecord) {
  tBytes abyElf = Elf32({{".krversion", Record(15, "x")}}, false);
  Put(abyElf, 32, 0, 4, false);
  EXPECT_EQ(ReadIdent(abyElf, 0), -1);
}

TEST(ReadKRVersion, RawSearchFindsTheMagicAnywhere) {
  tBytes abyRec;
  EXPECT_EQ(ReadIdent(Concat({Filler(1000), Record(21, "plain")}), 0, &abyRec), 21);
  EXPECT_STREQ(reinterpret_cast<const char *>(abyRec.data() + 90), "plain");
  // Straddling the first 64 KiB window, and one deep in a later window.
  for (size_t nAt : {65536u - 100u, 65536u - 255u, 65536u - 16u, 3u * 65536u + 17u}) {
    SCOPED_TRACE(nAt);
    EXPECT_EQ(ReadIdent(Concat({Filler(nAt), Record(22, "straddle"), Filler(10)}), 0), 22);
  }
  // The magic near the end without room for a whole record is no record.
  EXPECT_EQ(ReadIdent(Concat({Filler(70000), Record(23, "short")}), 0), 23);
  tBytes abyTail = Concat({Filler(70000), Record(23, "short")});
  abyTail.resize(abyTail.size() - 1);
  EXPECT_EQ(ReadIdent(abyTail, 0), -1);
  EXPECT_EQ(ReadIdent(Filler(200), 0), -1);
  EXPECT_EQ(ReadIdent(tBytes{}, 0), -1);
  EXPECT_EQ(ReadIdent(Filler(300000), 0), -1);
}

TEST(ReadKRVersion, ArchiveUsesTheLastMember) {
  tBytes abyAr = Archive({{"first.o", Elf32({{".krversion", Record(31, "first")}}, false)},
                          {"a_rather_long_member_name.o", Elf32({{".krversion", Record(32, "last")}}, false)}});
  // A byte-wise search would find the first member's record.
  EXPECT_EQ(ReadIdent(abyAr, 0), 32);
  tBytes abyNoRec = Archive({{"first.o", Elf32({{".krversion", Record(33, "first")}}, true)},
                             {"second.o", Elf32({{".text", Filler(7)}}, true)}});
  EXPECT_EQ(ReadIdent(abyNoRec, 0), -1);
}

TEST(ReadKRVersion, ArchiveWithABadMemberIsSearchedByteWise) {
  tBytes abyAr = Archive({{"notes.txt", Concat({Filler(9), Record(41, "raw first")})},
                          {"obj.o", Elf32({{".krversion", Record(42, "elf")}}, false)}});
  EXPECT_EQ(ReadIdent(abyAr, 0), 41);
  // A long-name reference outside the table fails the walk as well.
  tBytes abyBadName = Archive({{"a_rather_long_member_name.o", Elf32({{".krversion", Record(43, "x")}}, false)}});
  std::string s(abyBadName.begin(), abyBadName.end());
  size_t nAt = s.find("/0 ");
  ASSERT_NE(nAt, std::string::npos);
  abyBadName[nAt + 1] = '9';
  EXPECT_EQ(ReadIdent(abyBadName, 0), 43);
}

TEST(ReadKRVersion, EmptyArchiveAndNullDestination) {
  EXPECT_EQ(ReadIdent(Archive({}), 0), -1);
  FILE *pstFile = std::tmpfile();
  tBytes aby = Record(1, "x");
  if (!aby.empty()) // an empty vector's data() may be null, which fwrite must not get
    std::fwrite(aby.data(), 1, aby.size(), pstFile);
  EXPECT_EQ(read_krversion(pstFile, nullptr, 0), 0);
  std::fclose(pstFile);
}

TEST(ReadKRVersion, DamagedFilesNeverReadOutside) {
  // Random damage to valid objects and archives: every result is 0 or 1 and,
  // under the sanitizer build, no access leaves the buffers.
  std::vector<tBytes> aSeeds = {
      Elf32({{".krversion", Concat({Record(1, "a"), Record(2, "b")})}, {".data", Filler(64)}}, false),
      Elf32({{".krversion", Record(3, "c")}}, true, true),
      Archive({{"one.o", Elf32({{".krversion", Record(4, "d")}}, false)},
               {"a_rather_long_member_name.o", Elf32({{".krversion", Record(5, "e")}}, true)}}),
  };
  uint32_t lSeed = 12345;
  auto fnRand = [&lSeed] {
    lSeed = lSeed * 1103515245u + 12345u;
    return lSeed >> 8;
  };
  for (int n = 0; n < 3000; ++n) {
    tBytes aby = aSeeds[static_cast<size_t>(n) % aSeeds.size()];
    int nEdits = 1 + static_cast<int>(fnRand() % 8);
    for (int e = 0; e < nEdits; ++e) {
      size_t nAt = fnRand() % aby.size();
      switch (fnRand() % 3) {
      case 0:
        aby[nAt] = static_cast<unsigned char>(fnRand());
        break;
      case 1:
        aby[nAt] = 0xFF;
        break;
      default:
        aby.resize(nAt + 1);
        break;
      }
    }
    int nIdent = ReadIdent(aby, static_cast<int>(fnRand() % 3));
    ASSERT_GE(nIdent, -1) << "iteration " << n;
  }
}
