/*
 * Unit tests of the daemon's self-contained logic: the log line layout, the production-data file
 * reader and writer, the CRC-16 routine, the version and firmware number strings, and which
 * software updates get run. Each test feeds fixed or seeded random input and compares the result
 * with literal text or an independent reference computation. The file tests write under the test
 * temp directory with the process id in the name and remove their files afterwards. The update
 * test hands a recorder to the runner in place of a real command runner; the recorder appends to a
 * shared vector that is cleared before each case.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "crc16.h"
#include "krversion_defs.h"
#include "proddata.h"
#include "swupdate.h"
#include "versions.h"
#include "zebglobals.h"
#include "zeblog.h"

namespace {
// The pid goes after the name, so "prod_in" with pid 1234 gives TempDir + "prod_in1234", and two
// test processes running at once never share a file.
std::string TempPath(const char *pszName) {
  return std::string(::testing::TempDir()) + pszName + std::to_string(getpid());
}
// A missing file yields an empty string, because the stream's iterator range is then empty.
std::string ReadFile(const std::string &sPath) {
  std::ifstream oIn(sPath);
  return std::string((std::istreambuf_iterator<char>(oIn)), std::istreambuf_iterator<char>());
}
} // namespace

// Only levels 3 and 6 have names; 0 and 7 both print UNKNOWN. INFO has a second space so that both
// named levels take the same width before the text.
TEST(LogLine, FormatPerLevel) {
  const time_t t = 1781595010; // 2026-06-16 07:30:10 UTC
  struct {
    int nLevel;
    const char *pszExpected;
  } astCases[] = {
      {3, "zebapp  07:30:10 16.06.26 ERROR: text\n"},
      {6, "zebapp  07:30:10 16.06.26 INFO:  text\n"},
      {0, "zebapp  07:30:10 16.06.26 UNKNOWN: text\n"},
      {7, "zebapp  07:30:10 16.06.26 UNKNOWN: text\n"},
  };
  for (const auto &st : astCases) {
    char szLine[LOG_LINE_MAX];
    size_t nLen = FormatLogLine(szLine, st.nLevel, "text", t);
    EXPECT_STREQ(szLine, st.pszExpected);
    EXPECT_EQ(nLen, std::strlen(st.pszExpected));
  }
}

// Letters cycle A..Z, so a cut one place too early or too late shows up as a different character.
TEST(LogLine, LongTextIsCutTo64Characters) {
  std::string sText(100, 'x');
  for (int n = 0; n < 100; ++n)
    sText[static_cast<size_t>(n)] = static_cast<char>('A' + n % 26);
  char szLine[LOG_LINE_MAX];
  FormatLogLine(szLine, 6, sText.c_str(), 946684800);
  EXPECT_EQ(std::string(szLine), "zebapp  00:00:00 01.01.00 INFO:  " + sText.substr(0, 64) + "\n");
  // The prefix "zebapp  00:00:00 01.01.00 ERROR: " is 33 characters, so a 64-character text gives
  // 33 + 64 + 1 for the newline = 98.
  FormatLogLine(szLine, 3, std::string(64, 'y').c_str(), 946684800);
  EXPECT_EQ(std::string(szLine).size(), 33u + 64u + 1u);
}

// The seeded instants run up to 2100, so leap years and the wrap of the two-digit year at 2000 are
// crossed; the time printed on failure replays the case.
TEST(LogLine, DateMatchesTheCLibraryOverManyTimes) {
  std::mt19937_64 oRng(4711);
  std::uniform_int_distribution<long long> oDist(0, 4102444800LL); // 1970..2100
  for (int n = 0; n < 20000; ++n) {
    time_t t = static_cast<time_t>(oDist(oRng));
    struct tm stTm;
    gmtime_r(&t, &stTm);
    char szExpected[64];
    std::snprintf(szExpected, sizeof szExpected, "zebapp  %02d:%02d:%02d %02d.%02d.%02d INFO:  x\n", stTm.tm_hour,
                  stTm.tm_min, stTm.tm_sec, stTm.tm_mday, stTm.tm_mon + 1, (stTm.tm_year + 1900) % 100);
    char szLine[LOG_LINE_MAX];
    FormatLogLine(szLine, 6, "x", t);
    ASSERT_STREQ(szLine, szExpected) << "time " << t;
  }
}

TEST(ProdData, ReadAndWriteBack) {
  std::string sIn = TempPath("prod_in"), sOut = TempPath("prod_out");
  std::ofstream(sIn) << "A1 B2 C3 5.0.0.1.0.0.0.0 D4\n";
  tstProdData st;
  ASSERT_EQ(GetProdDataFromFile(sIn.c_str(), &st), 0);
  EXPECT_STREQ(st.szProdNr, "A1");
  EXPECT_STREQ(st.szArtNr, "B2");
  EXPECT_STREQ(st.szHWVer, "C3");
  EXPECT_STREQ(st.szFifth, "D4");
  const uint8_t abyCode[8] = {5, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(st.abyHWCode, abyCode, 8), 0);
  EXPECT_EQ(ZEBTypeOfCode(st.abyHWCode), ZEB_TYPE_ZEB_IT);
  ASSERT_EQ(WriteProdDataToFile(sOut.c_str(), &st), 0);
  EXPECT_EQ(ReadFile(sOut), "A1 B2 C3 5.0.0.1.0.0.0.0 D4\n");
  EXPECT_NE(access((sOut + ".tmp").c_str(), F_OK), 0);
  std::remove(sIn.c_str());
  std::remove(sOut.c_str());
}

TEST(ProdData, MalformedLinesAreRejectedAndLeaveTheRecordZero) {
  std::string sIn = TempPath("prod_bad");
  struct {
    const char *pszLine;
    const char *pszCount;
  } astCases[] = {
      {"A1 B2 C3 5.0.0.1.0.0.0.0\n", "11\n"}, // the fifth field is missing
      {"A1 B2 C3 5.0.0\n", "6\n"},
      {"\n", "0\n"},
  };
  for (const auto &stCase : astCases) {
    std::ofstream(sIn) << stCase.pszLine;
    tstProdData st;
    // Filling the record with 0x77 first proves that the failing reader zeroes the whole record
    // rather than leaving a partial parse in it.
    std::memset(&st, 0x77, sizeof st);
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetProdDataFromFile(sIn.c_str(), &st), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), stCase.pszCount);
    tstProdData stZero{};
    EXPECT_EQ(std::memcmp(&st, &stZero, sizeof st), 0);
  }
  tstProdData st;
  EXPECT_EQ(GetProdDataFromFile("/nonexistent/ProductVersion.txt", &st), -1);
  std::remove(sIn.c_str());
}

TEST(ProdData, OverlongFieldsAreCutNotOverflowed) {
  std::string sIn = TempPath("prod_long");
  std::ofstream(sIn) << "ABCDEFGHIJKLMNOPQRSTUVWXYZ 12345678 HW 5.0.0.0.0.0.0.0 E\n";
  tstProdData st;
  // The product number is cut at 16 characters; the rest shifts into the
  // next items, which then no longer match the format.
  EXPECT_EQ(GetProdDataFromFile(sIn.c_str(), &st), -1);
  std::ofstream(sIn) << "1234567890123456 ABCDEFGH HWVER-1 5.0.0.0.0.0.0.0 E\n";
  ASSERT_EQ(GetProdDataFromFile(sIn.c_str(), &st), 0);
  EXPECT_STREQ(st.szArtNr, "ABCDEFGH");
  EXPECT_EQ(ZEBTypeOfCode(st.abyHWCode), ZEB_TYPE_ZEB);
  std::remove(sIn.c_str());
}

// A number that starts with 12345678 keeps the factory file; a different start, or the
// seven-character "1234567", does not.
TEST(ProdData, KeepPrefixOfTheFactoryFile) {
  tstProdData st{};
  std::strcpy(st.szProdNr, "12345678X");
  EXPECT_TRUE(ProdDataKeepFactoryFile(&st));
  std::strcpy(st.szProdNr, "87654321");
  EXPECT_FALSE(ProdDataKeepFactoryFile(&st));
  std::strcpy(st.szProdNr, "1234567");
  EXPECT_FALSE(ProdDataKeepFactoryFile(&st));
}

namespace {
/* Bit-by-bit reference of the same register: data enters at the low end. */
uint16_t ReferenceCRC(const uint8_t *pby, size_t nLen, uint16_t w) {
  // Bits enter MSB first, and the bit shifted out of the top decides the XOR with 0x1021. No zero
  // bits are appended, which is why the check test adds two zero bytes itself.
  for (size_t n = 0; n < nLen; ++n) {
    for (int nBit = 7; nBit >= 0; --nBit) {
      bool bTop = (w & 0x8000) != 0;
      w = static_cast<uint16_t>((w << 1) | ((pby[n] >> nBit) & 1));
      if (bTop)
        w ^= 0x1021;
    }
  }
  return w;
}
} // namespace

TEST(CRC16, MatchesTheBitwiseRegisterAndTheKnownCheckValue) {
  // With two zero bytes appended the register holds the common XMODEM check.
  const uint8_t abyCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 0};
  EXPECT_EQ(CalcCRC16(abyCheck, sizeof abyCheck, 0), 0x31C3);
  std::mt19937 oRng(7);
  for (int n = 0; n < 200; ++n) {
    uint8_t aby[64];
    // Lengths run 0..63; length 0 must return the start value unchanged.
    size_t nLen = oRng() % sizeof aby;
    for (size_t i = 0; i < nLen; ++i)
      aby[i] = static_cast<uint8_t>(oRng());
    uint16_t wStart = static_cast<uint16_t>(oRng());
    ASSERT_EQ(CalcCRC16(aby, nLen, wStart), ReferenceCRC(aby, nLen, wStart));
  }
}

TEST(VersionLines, ComponentLineOfTheOwnRecord) {
  // The compiler-style date "Aug  7 2025" appears in the line as 07.08.2025, after the version and
  // the software number.
  tstKRVersion st = MakeKRVersion(astKRVersionDefs[KRV_ZEBAPP], "Aug  7 2025", "11:24:07");
  char szLine[61];
  ComposeComponentLine(&st, szLine, sizeof szLine);
  EXPECT_STREQ(szLine, "V1.04.0000    SWNbr 710020    Date 07.08.2025");
  EXPECT_EQ(std::strlen(szLine), 45u);
  EXPECT_EQ(pstKRVersion->wIdent, 6);
}

TEST(VersionLines, UnterminatedRecordFieldsAreBounded) {
  tstKRVersion st;
  // No field has a terminator, so the expected line shows each field cut at its fixed width
  // instead of running into the next field.
  std::memset(&st, 'Z', sizeof st);
  char szLine[61];
  ComposeComponentLine(&st, szLine, sizeof szLine);
  EXPECT_STREQ(szLine, "VZZZZZZZZZZZZ SWNbr ZZZZZZZZZ Date ZZZZZZZZZZ");
}

TEST(VersionLines, FirmwareNumber) {
  struct {
    tstFirmwareIds stIds;
    const char *pszExpected;
  } astCases[4];
  // Layout: kernel (2 digits) + file-system text, then module (2), then subagent, ntpd and zebapp
  // (2 each). Case 2, for example: 03 + 123456, 00, then 00 12 06. Case 3 shows that a short
  // file-system text is not padded.
  astCases[0].stIds.nModule = 1;
  astCases[0].stIds.nSubagent = 4;
  astCases[0].stIds.nZebapp = 6;
  astCases[0].pszExpected = "00000000.01.040006";
  astCases[1].stIds.nZebapp = 6;
  astCases[1].pszExpected = "00000000.00.000006";
  astCases[2].stIds.nKernel = 3;
  astCases[2].stIds.nNtpd = 12;
  astCases[2].stIds.nZebapp = 6;
  astCases[2].stIds.bFileSys = true;
  std::strcpy(astCases[2].stIds.szFileSys, "123456");
  astCases[2].pszExpected = "03123456.00.001206";
  astCases[3].stIds.nZebapp = 6;
  astCases[3].stIds.bFileSys = true;
  std::strcpy(astCases[3].stIds.szFileSys, "12");
  astCases[3].pszExpected = "0012.00.000006";
  for (const auto &st : astCases) {
    char sz[FIRMW_VER_SIZE];
    ComposeFirmwareNumber(st.stIds, sz);
    EXPECT_STREQ(sz, st.pszExpected);
  }
}

namespace {
std::vector<std::string> aUpdatesRun;
void RecordUpdate(const char *pszLog, const char *pszCommand) {
  aUpdatesRun.push_back(std::string(pszLog) + "|" + pszCommand);
}
} // namespace

// Every requested update runs at the end of the run: both when both are set.
TEST(SoftwareUpdates, EachRequestedUpdateRuns) {
  // Bit 0x4000 asks for FTP and 0x8000 for USB, with FTP first when both are set. 0xFFFF3FFF sets
  // every other bit and starts nothing. The return value is the number of updates run.
  const std::string strFtp = "main: Software update FTP|/zebapp/bin/zebupdate.sh ftp";
  const std::string strUsb = "main: Software update USB|/zebapp/bin/zebupdate.sh usb";
  struct {
    uint32_t lChanged;
    std::vector<std::string> aExpected;
  } const aCases[] = {
      {0, {}},
      {0x00004000, {strFtp}},
      {0x00008000, {strUsb}},
      {0x0000C000, {strFtp, strUsb}},
      {0xFFFF3FFF, {}},
  };
  for (const auto &stCase : aCases) {
    aUpdatesRun.clear();
    EXPECT_EQ(RunRequestedUpdates(stCase.lChanged, RecordUpdate), static_cast<int>(stCase.aExpected.size()));
    EXPECT_EQ(aUpdatesRun, stCase.aExpected) << std::hex << stCase.lChanged;
  }
}
