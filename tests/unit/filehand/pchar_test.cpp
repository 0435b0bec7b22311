/*
 * Tests the C string helpers of filehand: searching, cutting, trimming, case conversion,
 * replacing, number and date conversion, line reading and a one-shot ini lookup. Helpers that
 * return a new string hand back heap memory that the caller releases with free, which tOwned and
 * EXPECT_PCHAR take over. The Do-prefixed trims instead change the buffer passed in and return it.
 * ReplaceAll is checked on 3000 random inputs against a simple reference.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "filehand/pchar.h"
#include "filehand/pcutils.h"
#include "tempdir.h"

namespace {

// Owns a heap string returned by the helpers.
struct tOwned {
  char* psz;
  explicit tOwned(char* p) : psz(p) {}
  // Helper results are released with std::free.
  ~tOwned() { std::free(psz); }
};

// Takes ownership of the result even when a check fails; if a string is expected, a null result
// stops the test at ASSERT_NE before the string compare.
#define EXPECT_PCHAR(expr, expected)                  \
  do {                                                \
    tOwned o(expr);                                   \
    const char* pszExp = (expected);                  \
    if (pszExp == nullptr) {                          \
      EXPECT_EQ(o.psz, nullptr) << #expr;             \
    } else {                                          \
      ASSERT_NE(o.psz, nullptr) << #expr;             \
      EXPECT_STREQ(o.psz, pszExp) << #expr;           \
    }                                                 \
  } while (0)

TEST(PChar, SearchAndCut) {
  // Indices are 0-based: in a=b=c the first '=' is at 1, the last at 3.
  EXPECT_EQ(IndexOf('=', "a=b=c"), 1);
  EXPECT_EQ(IndexOfLast('=', "a=b=c"), 3);
  EXPECT_EQ(IndexOf('x', "abc"), -1);
  // An empty needle is not found, while an empty prefix or suffix always matches.
  EXPECT_EQ(IndexOfPChar("", "abc"), -1);
  EXPECT_EQ(IndexOfPChar("bc", "abcbc"), 1);
  EXPECT_TRUE(StartsWith("abc", ""));
  EXPECT_TRUE(EndsWith("abc", ""));
  EXPECT_TRUE(EndsWith("abc", "bc"));
  EXPECT_FALSE(EndsWith("c", "bc"));
  EXPECT_PCHAR(LeftOf('=', "key=va=l"), "key");
  EXPECT_PCHAR(RightOf('=', "key=va=l"), "va=l");
  // Without the separator LeftOf gives null, not the whole string.
  EXPECT_PCHAR(LeftOf('=', "novalue"), nullptr);
  // Copy takes a start and a count: from 2, three chars of abcdef give cde; a count past the end
  // is cut, a count of 0 gives an empty string, and a start at the length 6 gives null.
  EXPECT_PCHAR(Copy("abcdef", 2, 3), "cde");
  EXPECT_PCHAR(Copy("abcdef", 4, 10), "ef");
  EXPECT_PCHAR(Copy("abcdef", 1, 0), "");
  EXPECT_PCHAR(Copy("abcdef", 6, 1), nullptr);
  EXPECT_PCHAR(Delete("abcdef", 1, 2), "adef");
  // Delete also clamps its count: from 4, a count of 99 removes only ef.
  EXPECT_PCHAR(Delete("abcdef", 4, 99), "abcd");
  char szGrab[] = "hello world";
  // Grab ends the caller's buffer at 5 and returns the 6-char tail as a new string.
  EXPECT_PCHAR(Grab(szGrab, 5, 6), " world");
  EXPECT_STREQ(szGrab, "hello");
  EXPECT_PCHAR(EnsureEndsWith("dir", '/'), "dir/");
  EXPECT_PCHAR(EnsureEndsWith("dir/", '/'), "dir/");
  // Null arguments are skipped; a result that would be empty comes back as null.
  EXPECT_PCHAR(ConcatenatedStrings(3, "a", nullptr, "bc"), "abc");
  EXPECT_PCHAR(ConcatenatedStrings(2, "", nullptr), nullptr);
  EXPECT_PCHAR(ConcatenatedStrings(0), nullptr);
}

TEST(PCharDeathTest, NegativeIndexNamesTheCondition) {
  // A negative start aborts with the text of the failed condition.
  EXPECT_DEATH(Copy("abc", -1, 1), "startIndex >= 0");
}

TEST(PChar, TrimSets) {
  char sz1[] = " \t\f x y \r\n";
  // Whitespace here includes tab, form feed, CR and LF.
  EXPECT_STREQ(DoTrim(sz1), "x y");
  char sz2[] = "--a-b--";
  // All three run on sz2 in turn: the trailing trim gives a-b, not --a-b, so the leading trim
  // moved the text to the start of the buffer; the embedded trim then leaves ab.
  EXPECT_STREQ(DoTrimLeadingChars("-", sz2), "a-b--");
  EXPECT_STREQ(DoTrimTrailingChars("-", sz2), "a-b");
  EXPECT_STREQ(DoTrimEmbeddedChars("-", sz2), "ab");
  // Any char of the set is removed at both ends: xyaxy gives a.
  EXPECT_PCHAR(TrimChars("xy", "xyaxy"), "a");
}

// The case tables: every listed Latin-1 capital maps to the byte 0x20
// higher and back; the gaps (0xC2, 0xCA, 0xD0, 0xD4, 0xD7, 0xD8, 0xDB, 0xDE)
// never change.
TEST(PChar, CaseConversionFollowsTheLatin1Table) {
  // Each listed capital goes down 0x20 and back up.
  for (int n = 0; n < g_nLatin1CapitalCount; n++) {
    char szUp[] = {static_cast<char>(g_abyLatin1Capitals[n]), 0};
    tOwned lower(LowerCase(szUp));
    EXPECT_EQ(static_cast<unsigned char>(lower.psz[0]), g_abyLatin1Capitals[n] + 0x20);
    tOwned upper(UpperCase(lower.psz));
    EXPECT_EQ(static_cast<unsigned char>(upper.psz[0]), g_abyLatin1Capitals[n]);
  }
  // Besides the gaps, the string holds more bytes that neither direction changes, plus a space, a
  // digit and an underscore.
  const char szStays[] = "\xC2\xCA\xD0\xD4\xD7\xD8\xDB\xDE\xE2\xF7\xDF 1_";
  EXPECT_PCHAR(LowerCase(szStays), szStays);
  EXPECT_PCHAR(UpperCase(szStays), szStays);
  EXPECT_PCHAR(LowerCase("Telnet_MODE"), "telnet_mode");
  EXPECT_PCHAR(UpperCase("telnet_mode"), "TELNET_MODE");
}

// Reference: searches left to right, replaces, and resumes after the match, so matches never
// overlap; an empty strFind would loop forever here.
std::string NaiveReplaceAll(const std::string& strFind, const std::string& strRepl, const std::string& s) {
  std::string strOut;
  size_t nPos = 0;
  while (true) {
    size_t nAt = s.find(strFind, nPos);
    if (nAt == std::string::npos) break;
    strOut += s.substr(nPos, nAt - nPos) + strRepl;
    nPos = nAt + strFind.size();
  }
  return strOut + s.substr(nPos);
}

TEST(PChar, ReplaceAllMatchesAPlainLeftToRightSearch) {
  // Matches at 0 and 2 of aaaaa; the fifth a is left over: bba.
  EXPECT_PCHAR(ReplaceAll("aa", "b", "aaaaa"), "bba");
  EXPECT_PCHAR(ReplaceAll("xyz", "Q", "abc"), "abc");
  // An empty search text returns the input unchanged.
  EXPECT_PCHAR(ReplaceAll("", "Q", "abc"), "abc");
  // The fixed seed makes every failing input reproducible.
  std::mt19937 rng(4711);
  auto RandomText = [&](size_t nMax) {
    std::string s(rng() % (nMax + 1), ' ');
    // A small alphabet with a and b repeated makes matches frequent; one byte lies above 0x7F.
    for (char& c : s) c = "abcab\xE4"[rng() % 6];
    return s;
  };
  for (int n = 0; n < 3000; n++) {
    std::string strFind = RandomText(4);
    // The reference cannot take an empty search text.
    if (strFind.empty()) strFind = "a";
    const std::string strRepl = RandomText(3);
    const std::string s = RandomText(40);
    tOwned result(ReplaceAll(strFind.c_str(), strRepl.c_str(), s.c_str()));
    ASSERT_EQ(std::string(result.psz), NaiveReplaceAll(strFind, strRepl, s))
        << "find '" << strFind << "' in '" << s << "'";
  }
}

TEST(PCUtils, Numbers) {
  EXPECT_EQ(PCharToIntDef("123", -1), 123);
  EXPECT_EQ(PCharToIntDef("12a", -1), -1);
  // Only digits count, so a minus sign gives the default.
  EXPECT_EQ(PCharToIntDef("-5", -1), -1);
  EXPECT_EQ(PCharToIntDef("", 7), 7);
  EXPECT_EQ(PCharToIntDef(nullptr, 7), 7);
  // A value out of int range gives the default.
  EXPECT_EQ(PCharToIntDef("99999999999", 7), 7);
  EXPECT_PCHAR(IntToPChar(-42), "-42");
  struct tm stTime = {};
  // tm_year counts from 1900 and tm_mon from 0, so 113 and 11 give 2013-12.
  stTime.tm_year = 113;
  stTime.tm_mon = 11;
  stTime.tm_mday = 31;
  stTime.tm_hour = 12;
  EXPECT_PCHAR(DateTime(&stTime), "2013-12-31 12:00:00");
}

TEST(PCUtils, ReadStringReturnsWholeLinesOfAnyLength) {
  tTempDir dir;
  const std::string strLong(1000, 'x');
  WriteText(dir.File("lines"), "a\n" + strLong + "\n\nlast");
  FILE* pFile = std::fopen(dir.File("lines").c_str(), "r");
  // Lines keep their newline; the 1000-char line comes back whole, and the last line, which has
  // none, gets one added.
  for (const std::string& strExp : {std::string("a\n"), strLong + "\n", std::string("\n"), std::string("last\n")}) {
    tOwned line(ReadString(pFile));
    ASSERT_NE(line.psz, nullptr);
    EXPECT_EQ(std::string(line.psz), strExp);
  }
  // At end of file the result is null.
  EXPECT_EQ(ReadString(pFile), nullptr);
  std::fclose(pFile);
  // A last line without its newline that fills the buffer to its end (8,
  // then 7 more at a time) gets its newline all the same.
  for (size_t nLen : {6u, 7u, 8u, 14u, 15u, 21u}) {
    const std::string strLine(nLen, 'y');
    WriteText(dir.File("last"), strLine);
    pFile = std::fopen(dir.File("last").c_str(), "r");
    tOwned line(ReadString(pFile));
    ASSERT_NE(line.psz, nullptr);
    EXPECT_EQ(std::string(line.psz), strLine + "\n") << nLen;
    EXPECT_EQ(ReadString(pFile), nullptr);
    std::fclose(pFile);
  }
}

TEST(PCUtils, GetINIMatchesTrimmedUpperCasedNames) {
  tTempDir dir;
  const std::string strFile = dir.File("x.ini");
  WriteText(strFile, "top = 0\n[ First ]\n  Key = one=1 \r\n[second]\nkey=two\n");
  // Section and key names are trimmed and compared upper-cased; the value keeps its spaces and
  // inner '=', and the CR is dropped.
  EXPECT_PCHAR(GetINI(strFile.c_str(), "FIRST", "KEY"), " one=1 ");
  EXPECT_PCHAR(GetINI(strFile.c_str(), "second", " key "), "two");
  // With a null section the first key of that name in the file is returned, here the one in [
  // First ].
  EXPECT_PCHAR(GetINI(strFile.c_str(), nullptr, "key"), " one=1 ");
  // top stands before any header, so no named section holds it.
  EXPECT_PCHAR(GetINI(strFile.c_str(), "second", "top"), nullptr);
  EXPECT_PCHAR(GetINI(strFile.c_str(), nullptr, "top"), " 0");
  EXPECT_PCHAR(GetINI(dir.File("missing").c_str(), nullptr, "top"), nullptr);
}

}  // namespace
