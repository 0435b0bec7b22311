/*
 * Table-driven checks of the menu's pure helpers. They cover parsing numbers, keys and ports, poll
 * exponents and 64-bit mask toggling. They also check the texts that end up in files or key
 * scripts, validate static IPv4 settings, format values for display, compute the default leap time
 * and assemble terminal input into lines. Only tstInputLine carries state from one call to the
 * next, and ClearInput resets it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "menuformat.h"
#include "menuloop.h"
#include "menuparse.h"

namespace {

// One CheckNumber case: the input text, the bad-character flag, the inclusive range, and the
// expected result and value.
struct tstNumberCase {
  const char *pszText;
  int nBad;
  long lMin, lMax;
  int nResult;
  long lValue;
};

TEST(MenuParse, CheckNumberTable) {
  // A leading blank or '+' is accepted, but trailing blanks or letters are refused. The range is
  // inclusive (16 passes for 1..16, 0 does not). A set nBad, an empty text, ESC and a value that
  // overflows long are all refused.
  const tstNumberCase astCases[] = {
      {"5", 0, 1, 99, 1, 5},         {" 5", 0, 1, 99, 1, 5},      {"+7", 0, 1, 99, 1, 7},
      {"5x", 0, 1, 99, 0, 0},        {"100", 0, 1, 99, 0, 0},     {"5", 1, 1, 99, 0, 0},
      {"", 0, 0, 99, 0, 0},          {"-500", 0, -500, 500, 1, -500}, {"-501", 0, -500, 500, 0, 0},
      {"0", 0, 1, 16, 0, 0},         {"16", 0, 1, 16, 1, 16},     {"5 ", 0, 1, 99, 0, 0},
      {"99999999999999999999", 0, 0, 65535, 0, 0}, {"\x1b", 0, 0, 9, 0, 0},
  };
  for (const tstNumberCase &st : astCases) {
    // l starts at -1, so an expected value of 0 for refused cases shows that CheckNumber writes 0
    // on failure.
    long l = -1;
    EXPECT_EQ(CheckNumber(st.pszText, st.nBad, st.lMin, st.lMax, &l), st.nResult) << '"' << st.pszText << '"';
    EXPECT_EQ(l, st.lValue) << '"' << st.pszText << '"';
  }
}

// "a" and "Auto" give 0xFFFF; numbers are allowed from 0 to 65534, because 65535 is refused.
TEST(MenuParse, KeyNumbers) {
  struct {
    const char *pszText;
    int nBad;
    int nResult;
    unsigned short wKey;
  } astCases[] = {
      {"a", 0, 1, 0xFFFF}, {"Auto", 0, 1, 0xFFFF}, {"0", 0, 1, 0}, {"65534", 0, 1, 65534},
      {"65535", 0, 0, 0},  {"-1", 0, 0, 0},        {"x", 0, 0, 0}, {"12", 1, 0, 0},
  };
  for (const auto &st : astCases) {
    unsigned short w = 0;
    EXPECT_EQ(ParseKeyNumber(st.pszText, st.nBad, &w), st.nResult) << st.pszText;
    if (st.nResult == 1) {
      EXPECT_EQ(w, st.wKey) << st.pszText;
    }
  }
}

TEST(MenuParse, BroadcastPollExponent) {
  // The exponent is the floor of log2: 1000 lies between 512 (2^9) and 1024, so it gives 9; 3
  // gives 1 and 65535 gives 15.
  const long alSeconds[] = {1, 2, 3, 4, 63, 64, 1000, 65535};
  const int anExp[] = {0, 1, 1, 2, 5, 6, 9, 15};
  for (size_t n = 0; n < sizeof alSeconds / sizeof alSeconds[0]; ++n)
    EXPECT_EQ(PollExponent(alSeconds[n]), anExp[n]) << alSeconds[n];
}

TEST(MenuParse, PortPrefix) {
  struct {
    const char *pszText;
    int nBad;
    int nResult;
    long lPort;
  } astCases[] = {{"123", 0, 1, 123}, {"65535", 0, 1, 65535}, {"65536", 0, 0, 0},
                  {"", 0, 0, 0},      {"80x", 0, 1, 80},     {"1", 1, 0, 0}};
  for (const auto &st : astCases) {
    long l = -1;
    EXPECT_EQ(ParsePortPrefix(st.pszText, st.nBad, &l), st.nResult) << st.pszText;
    if (st.nResult == 1) {
      EXPECT_EQ(l, st.lPort);
    }
  }
}

TEST(MenuParse, MaskBits) {
  unsigned char aby[8] = {};
  // Bit n lands in byte n/8 at bit n%8: bit 3 gives 0x08 in byte 0, and bit 17 gives 0x02 in byte
  // 2.
  ToggleMaskBit(aby, 3);
  EXPECT_EQ(aby[0], 0x08);
  ToggleMaskBit(aby, 63);
  EXPECT_EQ(aby[7], 0x80);
  ToggleMaskBit(aby, 3);
  EXPECT_EQ(aby[0], 0x00);
  ToggleMaskBit(aby, 17);
  EXPECT_EQ(aby[2], 0x02);
  // Bit 64 is past the 8 bytes and changes nothing, as the final memcmp shows.
  ToggleMaskBit(aby, 64); /* outside: nothing */
  const unsigned char abyWant[8] = {0, 0, 2, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(std::memcmp(aby, abyWant, 8), 0);
}

TEST(MenuParse, SafeTexts) {
  struct {
    const char *pszText;
    bool bNoBlank;
    // A leading '-' is always refused, and a blank is refused only when bNoBlank is set. Tab, ESC
    // and DEL are refused in both modes, while an empty text passes.
    int nResult;
  } astCases[] = {
      {"ntp.example.org", true, 1}, {"192.168.46.1", true, 1}, {"", true, 1},
      {"-c /etc/passwd", true, 0},  {"a b", true, 0},          {"a b", false, 1},
      {"x\ty", false, 0},           {"x\x1by", false, 0},      {"-", false, 0},
      {"host\x7f", true, 0},
  };
  for (const auto &st : astCases)
    EXPECT_EQ(CheckSafeText(st.pszText, st.bNoBlank), st.nResult) << st.pszText;
}

TEST(MenuParse, KeygenWords) {
  // Words must match whole and case-sensitively; a trailing blank, an appended command or an
  // uppercase word fails.
  for (const char *psz : {"gen_iff", "import_mv", "clear_ram", "clear_keys", "update_server"})
    EXPECT_EQ(CheckKeygenWord(psz), 1) << psz;
  for (const char *psz : {"", "gen", "gen_iff; reboot", "gen_iff ", "rm -rf /", "GEN_IFF", "import_iffx"})
    EXPECT_EQ(CheckKeygenWord(psz), 0) << psz;
}

TEST(MenuParse, StaticIPv4Settings) {
  struct {
    unsigned char byDhcp;
    const char *pszIP, *pszMask, *pszGW, *pszHost;
    int nResult;
  } astCases[] = {
      {1, "10.1.0.5", "255.0.255.0", "", "", 0},
      {0, "0.0.0.0", "", "", "", 0},
      {0, "", "", "", "", 0},
      {0, "ten", "255.0.0.0", "10.0.0.1", "zeb", 1},
      {0, "10.1.0.5", "255.0.255.0", "10.1.0.1", "zeb", 2},
      {0, "10.1.0.5", "0.0.0.0", "10.1.0.1", "zeb", 2},
      {0, "10.1.0.5", "", "10.1.0.1", "zeb", 2},
      {0, "10.1.0.5", "255.255.0.0", "10.2.0.1", "zeb", 3},
      {0, "10.1.0.5", "255.255.0.0", "", "zeb", 3},
      {0, "10.1.0.5", "255.255.0.0", "10.1.200.1", "", 5},
      {0, "10.1.0.5", "255.255.0.0", "10.1.200.1", "zeb", 0},
      {0, "192.168.46.46", "255.255.255.255", "192.168.46.46", "zeb", 0},
  };
  for (const auto &st : astCases)
    EXPECT_EQ(CheckNWConfigValues(st.byDhcp, st.pszIP, st.pszMask, st.pszGW, st.pszHost), st.nResult)
        << st.pszIP << " " << st.pszMask << " " << st.pszGW;
}

TEST(MenuFormat, Values) {
  char sz[96];
  // Key 0xFFFF prints "auto", 0 prints the caller's off text and any other number prints itself.
  FormatKeyNumber(0xFFFF, "off", sz, sizeof sz);
  EXPECT_STREQ(sz, "auto");
  FormatKeyNumber(0, "off", sz, sizeof sz);
  EXPECT_STREQ(sz, "off");
  FormatKeyNumber(17, "off", sz, sizeof sz);
  EXPECT_STREQ(sz, "17");
  // Exponent 6 shows as 2^6 = 64 seconds; with the auto flag, exponent 0 shows as "auto".
  FormatPoll(6, false, sz, sizeof sz);
  EXPECT_STREQ(sz, "64sec (6)");
  FormatPoll(0, true, sz, sizeof sz);
  EXPECT_STREQ(sz, "auto (0)");
  FormatPoll(0, false, sz, sizeof sz);
  EXPECT_STREQ(sz, "1sec (0)");
  EXPECT_STREQ(LinkModeText(0x83), "auto");
  EXPECT_STREQ(LinkModeText(0x03), "100Mbit/full");
  EXPECT_STREQ(LinkModeText(0x05), "no info");
  FormatLinkState(0x87, sz, sizeof sz);
  EXPECT_STREQ(sz, "auto, 100Mbit/full");
  FormatLinkState(0x03, sz, sizeof sz);
  EXPECT_STREQ(sz, "no link");
  FormatLinkState(0x04, sz, sizeof sz);
  EXPECT_STREQ(sz, "10Mbit/half");
  // Reach is the count of set bits out of 8 as a truncated percentage, followed by the octal
  // value: 0x0F has 4 bits, giving 50% and octal 17, and 0x01 gives 12%.
  FormatReach(0xFF, sz, sizeof sz);
  EXPECT_STREQ(sz, "100% (377)    ");
  FormatReach(0x01, sz, sizeof sz);
  EXPECT_STREQ(sz, "12% (1)    ");
  FormatReach(0x0F, sz, sizeof sz);
  EXPECT_STREQ(sz, "50% (17)    ");
  // The second value is shown in thousandths (12345 as 12.345); a first value of 600 gives dashes
  // instead of a ppm figure.
  FormatDrift(600, 12345, sz, sizeof sz);
  EXPECT_STREQ(sz, "-.---ppm  (12.345)        ");
  FormatDrift(-250, -1000, sz, sizeof sz);
  EXPECT_STREQ(sz, "-0.250ppm  (-1.000)        ");
  FormatDrift(0, static_cast<int32_t>(0x80000000u), sz, sizeof sz);
  EXPECT_STREQ(sz, "0.000ppm  (0.000)        ");
  const unsigned char abyMask[8] = {0x01, 0xff, 0, 0x10, 0, 0, 0, 0x80};
  // Each byte is printed in hex without leading zeros, separated by blanks.
  FormatMask(abyMask, sz, sizeof sz);
  EXPECT_STREQ(sz, "1 ff 0 10 0 0 0 80");
}

TEST(MenuFormat, LeapDefaultIsNextHalfYear) {
  /* 2013-08-15 12:00 UTC: 1 January 2014; 2013-03-01: 1 July 2013 */
  char sz[32];
  // The result is in "hh:mm:ss dd.mm.yy" form, always at midnight on the first day of the next
  // half year.
  NextLeapDefault(1376568000, sz, sizeof sz);
  EXPECT_STREQ(sz, "00:00:00 01.01.14");
  NextLeapDefault(1362139200, sz, sizeof sz);
  EXPECT_STREQ(sz, "00:00:00 01.07.13");
}

TEST(MenuInput, LineAssembly) {
  tstInputLine st {};
  AddInput(&st, "1", 1);
  EXPECT_FALSE(st.bComplete);
  // A carriage return completes the line and is not kept in it.
  AddInput(&st, "\r", 1);
  EXPECT_TRUE(st.bComplete);
  EXPECT_STREQ(st.szLine, "1");

  ClearInput(&st);
  // '~' is dropped and counted in nBad, and the newline completes the line.
  AddInput(&st, "5~\n", 3);
  EXPECT_TRUE(st.bComplete);
  EXPECT_STREQ(st.szLine, "5");
  EXPECT_EQ(st.nBad, 1);

  ClearInput(&st);
  // '{' and 0x04 are dropped too; with nothing kept, the line stays incomplete.
  AddInput(&st, "{\x04", 2); /* only dropped characters */
  EXPECT_EQ(st.nLen, 0);
  EXPECT_EQ(st.nBad, 1);
  EXPECT_FALSE(st.bComplete);

  ClearInput(&st);
  const std::string str70(70, 'x');
  // 70 characters complete the line on their own, cut to 65.
  AddInput(&st, str70.c_str(), 70);
  EXPECT_TRUE(st.bComplete);
  EXPECT_EQ(std::strlen(st.szLine), 65u);

  ClearInput(&st);
  // ESC stays in the line, and input after the first newline is not taken into it.
  AddInput(&st, "12\x1b\n99\n", 7);
  EXPECT_STREQ(st.szLine, "12\x1b");
}

} // namespace
