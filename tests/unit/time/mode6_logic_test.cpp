// The control protocol pieces: request bytes, header checks, reassembly of
// fragments, the variable text and the value decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_mode6_server.h"
#include "mode6.h"

namespace {

/* A response datagram (the scripted server's builder). */
std::vector<uint8_t> Response(uint8_t byOp, uint16_t wSeq, uint16_t wAssoc, uint16_t wOffset, const std::string &strData,
                              bool bMore, bool bError = false) {
  // Status is fixed at 0, so these tests vary only the error and more bits; the bytes come from
  // the same builder the scripted server uses.
  return FakeResponse(tstFakeRequest{byOp, wSeq, wAssoc}, wOffset, strData, bMore, 0, bError);
}

int Add(tstMode6Reassembly *pst, const std::vector<uint8_t> &aby) { return Mode6AddDatagram(pst, aby.data(), aby.size()); }

TEST(Mode6, RequestBytes) {
  uint8_t aby[MODE6_HEADER_LEN];
  BuildMode6Request(MODE6_OP_READVAR, 0x1234, 0xBEEF, aby);
  // LI 0, version 2, mode 6 = 00 010 110; opcode 2; sequence; status 0; association; offset 0; count 0
  const uint8_t abyExpected[] = {0x16, 0x02, 0x12, 0x34, 0x00, 0x00, 0xBE, 0xEF, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(aby, abyExpected, sizeof(aby)), 0);
}

TEST(Mode6, FragmentsInAnyOrderMakeOneResponse) {
  tstMode6Reassembly st;
  // The start fixes what a datagram must match: opcode, sequence 7 and association 0. A datagram
  // differing in any of these is ignored, not a failure, as the next lines show.
  Mode6Start(&st, MODE6_OP_READVAR, 7, 0);
  EXPECT_EQ(Add(&st, Response(2, 7, 0, 10, "stratum=2,", true)), MODE6_PENDING);
  EXPECT_EQ(Add(&st, Response(2, 7, 0, 20, " leap=0", false)), MODE6_PENDING);
  EXPECT_EQ(Add(&st, Response(2, 7, 0, 20, " leap=0", false)), MODE6_PENDING) << "a repeated fragment is taken once";
  EXPECT_EQ(Add(&st, Response(2, 8, 0, 0, "offset=9.9,", true)), MODE6_IGNORED) << "other sequence";
  EXPECT_EQ(Add(&st, Response(1, 7, 0, 0, "offset=9.9,", true)), MODE6_IGNORED) << "other opcode";
  EXPECT_EQ(Add(&st, Response(2, 7, 5, 0, "offset=9.9,", true)), MODE6_IGNORED) << "other association";
  // The fragments at 10 and 20 leave bytes 0-9 open, and the one without the more bit fixes the
  // end at 20 + 7 = 27. Only this 10-byte fragment at offset 0 closes the gap, and the data is
  // then joined by offset, not by arrival order.
  EXPECT_EQ(Add(&st, Response(2, 7, 0, 0, "offset=15,", true)), MODE6_COMPLETE);
  EXPECT_EQ(Mode6Data(&st), "offset=15,stratum=2, leap=0");
}

TEST(Mode6, InconsistentOrBadResponsesFail) {
  struct {
    const char *pszWhy;
    std::vector<std::vector<uint8_t>> aaby;
    int nLast;
  } const astCases[] = {
      {"error bit", {Response(2, 1, 0, 0, "", false, true)}, MODE6_FAILED},
      {"overlapping fragments", {Response(2, 1, 0, 0, "abcdef", true), Response(2, 1, 0, 4, "xyz", false)}, MODE6_FAILED},
      {"fragment beyond the end", {Response(2, 1, 0, 0, "ab", false), Response(2, 1, 0, 4, "xyz", true)}, MODE6_FAILED},
      {"two different ends", {Response(2, 1, 0, 0, "ab", false), Response(2, 1, 0, 2, "cd", false)}, MODE6_FAILED},
      {"gap stays open", {Response(2, 1, 0, 4, "ef", false)}, MODE6_PENDING},
      {"shorter than a header", {std::vector<uint8_t>{0x16, 0x82, 0, 1}}, MODE6_IGNORED},
      {"a request, not a response", {std::vector<uint8_t>{0x16, 0x02, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}, MODE6_IGNORED},
      {"mode 4", {std::vector<uint8_t>{0x14, 0x82, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}, MODE6_IGNORED},
  };
  // Each case starts a fresh reassembly for sequence 1, and only the last datagram's result is
  // checked, so earlier ones may be pending.
  for (const auto &stCase : astCases) {
    tstMode6Reassembly st;
    Mode6Start(&st, MODE6_OP_READVAR, 1, 0);
    int nResult = MODE6_IGNORED;
    for (const auto &aby : stCase.aaby)
      nResult = Add(&st, aby);
    EXPECT_EQ(nResult, stCase.nLast) << stCase.pszWhy;
  }
  // A count that reaches beyond the datagram: the header is refused.
  std::vector<uint8_t> aby = Response(2, 1, 0, 0, "abcd", false);
  // The count is bytes 10-11; 200 data bytes cannot follow the 12-byte header in this 16-byte
  // datagram.
  aby[11] = 200;
  tstMode6Header stHeader;
  EXPECT_FALSE(ParseMode6Header(aby.data(), aby.size(), &stHeader));
  aby[11] = 4;
  EXPECT_TRUE(ParseMode6Header(aby.data(), aby.size(), &stHeader));
  EXPECT_EQ(stHeader.wCount, 4);
}

TEST(Mode6, VariableTextWithQuotesAndOddSpacing) {
  const std::string str = "version=\"ntpd 4.2, a=b\", offset=-0.123,\r\n stratum = 2,flag,,leap=00,  empty=,"
                          "srcadr=127.127.250.3,unterminated=\"abc";
  // The cursor holds text, length and a position from 0; each call moves the position on and
  // returns false once nothing is left.
  tstMode6VarCursor st = {str.data(), str.size(), 0};
  std::vector<std::pair<std::string, std::string>> astVars;
  std::string strName;
  std::string strValue;
  while (Mode6NextVar(&st, &strName, &strValue))
    astVars.emplace_back(strName, strValue);
  // Names and values lose surrounding spaces and CR/LF, a quoted value keeps its comma, the empty
  // item between ",," yields nothing, a name without '=' gets an empty value, and an unclosed
  // quote runs to the end.
  const std::vector<std::pair<std::string, std::string>> astExpected = {
      {"version", "ntpd 4.2, a=b"}, {"offset", "-0.123"}, {"stratum", "2"}, {"flag", ""}, {"leap", "00"},
      {"empty", ""}, {"srcadr", "127.127.250.3"}, {"unterminated", "abc"}};
  EXPECT_EQ(astVars, astExpected);
  // The walk never reads past the given length, even without a terminator.
  const char acNoTerm[] = {'a', '=', '1', ',', 'b', '='};
  tstMode6VarCursor stShort = {acNoTerm, sizeof(acNoTerm), 0};
  ASSERT_TRUE(Mode6NextVar(&stShort, &strName, &strValue));
  EXPECT_EQ(strName + "|" + strValue, "a|1");
  ASSERT_TRUE(Mode6NextVar(&stShort, &strName, &strValue));
  EXPECT_EQ(strName + "|" + strValue, "b|");
  EXPECT_FALSE(Mode6NextVar(&stShort, &strName, &strValue));
}

// Values are times 1000 truncated toward zero: "-0.0019" gives -1.9 and so -1, "0.0009" gives 0.
// "123456789" times 1000 is past the int32 range and ends at INT32_MAX, and trailing text such as
// "ms" fails.
TEST(Mode6, MilliValuesTimesThousandTruncated) {
  struct {
    const char *psz;
    bool bOk;
    int32_t lExpected;
  } const astCases[] = {
      {"-0.123", true, -123}, {"1.500", true, 1500},   {"12.345", true, 12345}, {"0.0", true, 0},
      {"0.0009", true, 0},    {"-0.0019", true, -1},   {"5.6e-05", true, 0},    {"1.2e+01", true, 12000},
      {"1e6", true, 1000000000}, {"-40.5", true, -40500}, {"123456789", true, INT32_MAX}, {"+2", true, 2000},
      {"", false, 0},         {"abc", false, 0},       {"1.2.3", false, 0},     {"1e", false, 0},
      {"-", false, 0},        {"12ms", false, 0},
  };
  for (const auto &st : astCases) {
    // 77 is a marker: failing rows expect 0, so a failed decode must still write 0 to the output.
    int32_t l = 77;
    EXPECT_EQ(Mode6DecodeMilli(st.psz, &l), st.bOk) << st.psz;
    EXPECT_EQ(l, st.lExpected) << st.psz;
  }
}

// A leading 0 means octal and 0x or 0X hex; an invalid digit, a sign, a bare "0x" or a value past
// 32 bits gives 0, so 0 also stands for failure.
TEST(Mode6, UnsignedDecimalOctalHex) {
  struct {
    const char *psz;
    uint32_t lExpected;
  } const astCases[] = {
      {"20", 20}, {"0377", 255}, {"0xff", 255}, {"0XFF", 255}, {"0", 0}, {"00", 0}, {"01", 1},
      {"", 0},    {"08", 0},     {"12a", 0},    {"-1", 0},     {"0x", 0}, {"99999999999", 0},
  };
  for (const auto &st : astCases)
    EXPECT_EQ(Mode6DecodeUnsigned(st.psz), st.lExpected) << st.psz;
}

TEST(Mode6, AddressesAndAssociationList) {
  uint8_t aby[16];
  // Addresses fill 16 bytes: IPv4 takes the first four and leaves the rest zero, as the expected
  // arrays show.
  ASSERT_TRUE(Mode6DecodeAddress("127.127.250.3", aby));
  const uint8_t abyV4[16] = {127, 127, 250, 3};
  EXPECT_EQ(std::memcmp(aby, abyV4, 16), 0);
  ASSERT_TRUE(Mode6DecodeAddress("[2001:db8::1]", aby));
  const uint8_t abyV6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(aby, abyV6, 16), 0);
  // A zone suffix after '%' is accepted here, and so are brackets around IPv6 above; host names
  // and five-part dotted forms are not.
  ASSERT_TRUE(Mode6DecodeAddress("fe80::1%eth0", aby));
  EXPECT_EQ(aby[0], 0xfe);
  EXPECT_FALSE(Mode6DecodeAddress("ntp.example.org", aby));
  EXPECT_FALSE(Mode6DecodeAddress("1.2.3.4.5", aby));

  const std::string strList("\x00\x01\x96\x14\xbe\xef\x14\x24\x00", 9); // two pairs and a stray byte
  std::vector<std::pair<uint16_t, uint16_t>> ast;
  // The list is read as four-byte records of big-endian id then status; the trailing single byte
  // is no whole record and is dropped.
  Mode6ParseAssocList(strList, &ast);
  const std::vector<std::pair<uint16_t, uint16_t>> astExpected = {{1, 0x9614}, {0xbeef, 0x1424}};
  EXPECT_EQ(ast, astExpected);
}

} // namespace
