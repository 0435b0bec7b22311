/*
 * Unit tests for the address, name, mask, date and socket helpers from validate.h. Each test runs
 * a table of inputs and checks the return value, and checks the text afterwards where the helper
 * edits its buffer in place. PrintLogMsg is defined here at global scope, so messages logged by
 * the code under test collect in aLog. Tests clear aLog before a call and compare LastLog with the
 * expected text. The IPv6 helper is also checked against astIPv6OracleCases. The DateText fixture
 * sets TZ for each test and unsets it in TearDown, so a zone change never reaches later tests.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ipv6_oracle_cases.h"
#include "validate.h"

namespace {
// Every message PrintLogMsg receives, oldest first. Nothing clears it automatically, so each test
// that checks logging clears it first.
std::vector<std::string> aLog;
}

// Stores the level as decimal digits, a space, then the text. A level-6 message "no prefix" is
// kept as "6 no prefix", the form the expected strings below use.
void PrintLogMsg(int nLevel, const char *pszText) { aLog.push_back(std::to_string(nLevel) + " " + pszText); }

namespace {

// Returns the newest message, or an empty string when nothing was logged, so a comparison fails
// cleanly instead of reading from an empty vector.
std::string LastLog() { return aLog.empty() ? std::string() : aLog.back(); }

TEST(IPv4, NormalFormOrRefusal) {
  struct {
    const char *pszIn;
    int nResult;
    const char *pszOut;
  } const aCases[] = {
      {"010.001.002.003", 1, "10.1.2.3"}, {"1.2.3.4 trailing", 1, "1.2.3.4"}, {"255.255.255.255", 1, "255.255.255.255"},
      {"0.0.0.0", 1, "0.0.0.0"},          {"256.1.1.1", 0, "256.1.1.1"},      {"1.2.3", 0, "1.2.3"},
      {"1.2.3.999", 0, "1.2.3.999"},      {"a.b.c.d", 0, "a.b.c.d"},          {"", 0, ""},
  };
  for (const auto &stCase : aCases) {
    // A writable copy is needed because the helper changes its argument.
    std::string strText = stCase.pszIn;
    EXPECT_EQ(CheckIPV4AdrType(strText.data()), stCase.nResult) << stCase.pszIn;
    EXPECT_STREQ(strText.c_str(), stCase.pszOut) << stCase.pszIn;
  }
}

// With bPrefixRequired set, an accepted "/len" is cut from the text. Without it the text keeps the
// suffix, yet the length is still read, as the fe80::1/64 case shows. A length above 255 wraps in
// the unsigned char, so "/300" yields 44.
TEST(IPv6, CasesWithTheirLogTexts) {
  struct {
    const char *pszIn;
    bool bPrefixRequired;
    int nResult;
    const char *pszOut;  // text afterwards
    int nPrefix;         // -1: untouched
    const char *pszLog;  // null: nothing logged
  } const aCases[] = {
      {"2001:db8::1/64", true, 1, "2001:db8::1", 64, nullptr},
      {"2001:db8::1", true, 0, "2001:db8::1", -1, "no prefix"},
      {"2001:db8::1::2/64", true, 0, "2001:db8::1::2/64", -1, "twice ::"},
      {"2001:db8::g/64", true, 0, "2001:db8::g/64", -1, "wrong char"},
      {"1:2:3:4:5:6:7:8:9", false, 0, "1:2:3:4:5:6:7:8:9", -1, "too much values"},
      {"1:2:3:4:5:6:7:12345", false, 0, "1:2:3:4:5:6:7:12345", -1, "invalid value"},
      {"fe80::1/64", false, 1, "fe80::1/64", 64, nullptr},
      {"fe80::1/6x", false, 0, "fe80::1/6x", -1, "wrong char prefix"},
      {"fe80::1/", false, 0, "fe80::1/", -1, "wrong char prefix"},
      {"::/300", true, 1, "::", 300 % 256, nullptr},
      {"1:2", false, 0, "1:2", -1, "too few values"},
      {"1:2:3:4:5:6:7:8::", false, 0, "1:2:3:4:5:6:7:8::", -1, "too much values"},
      {"::1:2:3:4:5:6:7:8", false, 0, "::1:2:3:4:5:6:7:8", -1, "too much values"},
      {"1:2:3:4:5:6:7::1:2", false, 0, "1:2:3:4:5:6:7::1:2", -1, "too much values"},
      {"fe80::1%eth0", false, 0, "fe80::1%eth0", -1, "wrong char"},
  };
  for (const auto &stCase : aCases) {
    aLog.clear();
    std::string strText = stCase.pszIn;
    // 0xEE marks an unwritten prefix. In a case that expects a prefix, a value still at 0xEE shows
    // the helper never stored one.
    unsigned char byPrefix = 0xEE;
    EXPECT_EQ(CheckIPV6AdrType(strText.data(), stCase.bPrefixRequired, &byPrefix), stCase.nResult) << stCase.pszIn;
    EXPECT_STREQ(strText.c_str(), stCase.pszOut) << stCase.pszIn;
    if (stCase.nPrefix >= 0) {
      EXPECT_EQ(byPrefix, stCase.nPrefix) << stCase.pszIn;
    }
    if (stCase.pszLog == nullptr) {
      EXPECT_TRUE(aLog.empty()) << stCase.pszIn;
    } else {
      // Only the newest message is compared, so earlier messages from the same call go unchecked.
      EXPECT_EQ(LastLog(), std::string("6 ") + stCase.pszLog) << stCase.pszIn;
    }
  }
}

// Every address text of the generated table is judged as Python's
// ipaddress module judges it, bare and with a prefix.
TEST(IPv6, AgreesWithThePythonOracle) {
  // Each text is judged twice, bare with no prefix required and with "/48" appended and a prefix
  // required, and both must match the table's verdict. For a valid address the suffix must be
  // removed again and 48 reported.
  for (const tIPv6OracleCase &stCase : astIPv6OracleCases) {
    std::string strBare = stCase.pszText;
    unsigned char byPrefix = 0;
    EXPECT_EQ(CheckIPV6AdrType(strBare.data(), false, &byPrefix), stCase.nValid) << "'" << stCase.pszText << "'";
    std::string strWithPrefix = std::string(stCase.pszText) + "/48";
    EXPECT_EQ(CheckIPV6AdrType(strWithPrefix.data(), true, &byPrefix), stCase.nValid) << stCase.pszText;
    if (stCase.nValid) {
      EXPECT_STREQ(strWithPrefix.c_str(), stCase.pszText);
      EXPECT_EQ(byPrefix, 48);
    }
  }
}

// Hostnames allow at most 12 characters ("abcdefghijkl" passes, one more letter fails), so
// "host.example" passes but "sub.example.com" only passes as a domain. Both checks refuse leading
// or trailing hyphens, underscores, empty labels and control characters.
TEST(Names, HostAndDomain) {
  struct {
    const char *pszText;
    int nHost;
    int nDomain;
  } const aCases[] = {
      {"a-1", 1, 1},          {"host.example", 1, 1},   {"ZEB3D4E5F", 1, 1},      {"a", 1, 1},
      {"-a", 0, 0},           {"a-", 0, 0},             {"a_b", 0, 0},            {"abcdefghijklm", 0, 1},
      {"abcdefghijkl", 1, 1}, {"a..b", 0, 0},           {"a.", 0, 0},             {".a", 0, 0},
      {"sub.example.com", 0, 1}, {"good\nevil", 0, 0}, {"a\tb", 0, 0},           {"", 0, 0},
  };
  for (const auto &stCase : aCases) {
    EXPECT_EQ(ValidateNetworkHostname(stCase.pszText), stCase.nHost) << stCase.pszText;
    EXPECT_EQ(ValidateNetworkDomainname(stCase.pszText, false), stCase.nDomain) << stCase.pszText;
  }
  aLog.clear();
  EXPECT_EQ(ValidateNetworkHostname("a_b"), 0);
  EXPECT_EQ(LastLog(), std::string("6 ValidateNetworkHostname No more matches"));
  // The second argument lets an empty domain name pass; with false the empty case in the table is
  // refused.
  EXPECT_EQ(ValidateNetworkDomainname("", true), 1);
  // 60 letters plus ".com" make 64 characters, which is accepted; 61 make 65, which is refused
  // even though empty names are allowed in that call.
  const std::string str64 = std::string(60, 'a') + ".com";
  const std::string str65 = std::string(61, 'a') + ".com";
  EXPECT_EQ(ValidateNetworkDomainname(str64.c_str(), false), 1);
  EXPECT_EQ(ValidateNetworkDomainname(str65.c_str(), true), 0);
}

// CalcPrefix counts the leading one bits of the mask and consumes the whole text. For
// "FFFF:FFF8::", FFFF gives 16 bits and FFF8 (1111111111111000) gives 13, 29 in all.
TEST(Prefix, CountsMaskBitsAndUsesUpTheText) {
  struct {
    const char *pszMask;
    int nBits;
  } const aCases[] = {{"ffff:ffff:ffff:ffff::", 64}, {"ffff:ffff:ffff:ff00::", 56}, {"FFFF:FFF8::", 29}, {"::", 0}};
  for (const auto &stCase : aCases) {
    std::string strMask = stCase.pszMask;
    EXPECT_EQ(CalcPrefix(strMask.data()), stCase.nBits) << stCase.pszMask;
    // The buffer must be empty afterwards, not just partly read.
    EXPECT_STREQ(strMask.c_str(), "");
  }
}

// The result is the socket family of the numeric text, or -1 when the text is neither kind of
// address.
TEST(Family, NumericAddresses) {
  EXPECT_EQ(getaddrfamily("192.168.46.46", true), AF_INET);
  EXPECT_EQ(getaddrfamily("2001:db8::1", true), AF_INET6);
  EXPECT_EQ(getaddrfamily("not-an-address", true), -1);
}

// tzset follows every change of TZ because the C library keeps the zone it read earlier until told
// to reread it.
class DateText : public ::testing::Test {
protected:
  void SetZone(const char *pszZone) {
    setenv("TZ", pszZone, 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

// The text is "HH:MM:SS DD.MM.YY". Hour 24, minute or second 60, day 0, month 0 or 13, day 32, 31
// April, 29 February 2013 and a missing seconds field all give -1. 29.02.16 is accepted.
TEST_F(DateText, MomentsInUtcAndWithoutDaylightSaving) {
  SetZone("UTC0");
  struct {
    const char *pszText;
    int nResult;
    long long llSeconds;
  } const aCases[] = {
      {"12:00:00 31.12.13", 0, 1388491200L}, {"12:00:00 01.01.99", 0, 915192000L},  {"00:00:00 01.01.92", 0, 3849984000L},
      {"23:59:59 29.02.16", 0, 1456790399L}, {"24:00:00 01.01.13", -1, 0},         {"12:60:00 01.01.13", -1, 0},
      {"12:00:60 01.01.13", -1, 0},          {"12:00:00 00.01.13", -1, 0},          {"12:00:00 01.00.13", -1, 0},
      {"12:00:00 01.13.13", -1, 0},          {"12:00:00 32.01.13", -1, 0},          {"12:00:00 31.04.13", -1, 0},
      {"12:00:00 29.02.13", -1, 0},          {"12:00 01.01.13", -1, 0},             {"", -1, 0},
  };
  for (const auto &stCase : aCases) {
    // A moment past 2038 is refused where time_t has 32 bits (the board).
    const bool bFits = static_cast<long long>(static_cast<time_t>(stCase.llSeconds)) == stCase.llSeconds;
    const int nResult = bFits ? stCase.nResult : -1;
    // Both fields start at -7, so a success that leaves the struct untouched fails the checks
    // below.
    struct timeval stTime = {-7, -7};
    EXPECT_EQ(CalcTimeDateToSec(stCase.pszText, &stTime), nResult) << stCase.pszText;
    if (nResult == 0) {
      EXPECT_EQ(stTime.tv_sec, stCase.llSeconds) << stCase.pszText;
      EXPECT_EQ(stTime.tv_usec, 0);
    }
  }
  // Local time as standard time even in summer: noon in July in Central
  // Europe is 11:00 UTC, not 10:00.
  SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct timeval stTime;
  ASSERT_EQ(CalcTimeDateToSec("12:00:00 01.07.13", &stTime), 0);
  // 1372676400 is 3600 below the UTC reading checked next: one hour for CET standard time, where
  // summer time would give two.
  EXPECT_EQ(stTime.tv_sec, 1372676400L);
  // The UTC reading ignores the zone, with the same checks.
  ASSERT_EQ(CalcUtcDateToSec("12:00:00 01.07.13", &stTime), 0);
  EXPECT_EQ(stTime.tv_sec, 1372680000L);
  // The UTC reading refuses 31 June just as the local reading refuses 31 April.
  EXPECT_EQ(CalcUtcDateToSec("12:00:00 31.06.13", &stTime), -1);
}

TEST_F(DateText, ManualDifferenceToTheClock) {
  SetZone("UTC0");
  struct timeval stDiff;
  // The text must be exactly 17 characters; the trailing space makes 18.
  EXPECT_EQ(CalcTimeDiffManual("12:00:00 01.01.13 ", &stDiff), -1);  // 18 characters
  EXPECT_EQ(CalcTimeDiffManual("12:00:00 01.13.13", &stDiff), -1);
  ASSERT_EQ(CalcTimeDiffManual("12:00:00 01.01.13", &stDiff), 0);
  // tv_usec stays within 0..999999, so the negative difference expected here carries its sign in
  // tv_sec alone.
  EXPECT_GE(stDiff.tv_usec, 0);
  EXPECT_LT(stDiff.tv_usec, 1000000);
  // The expected value is the target moment minus now, negative because the moment lies in the
  // past. Two seconds of slack cover the gap between the helper reading the clock and this line.
  const long lExpected = 1357041600L - static_cast<long>(time(nullptr));
  EXPECT_NEAR(static_cast<double>(stDiff.tv_sec), static_cast<double>(lExpected), 2.0);
}

TEST(Socket, DualStackNonBlocking) {
  // Expects IPV6_V6ONLY off, so IPv4 peers are accepted on the same socket, and O_NONBLOCK set.
  // The descriptor is closed so it does not leak into later tests.
  const int nSocket = InitOpenSocketv6v4(0);
  ASSERT_GE(nSocket, 0);
  int nV6Only = 1;
  socklen_t nLen = sizeof(nV6Only);
  ASSERT_EQ(getsockopt(nSocket, IPPROTO_IPV6, IPV6_V6ONLY, &nV6Only, &nLen), 0);
  EXPECT_EQ(nV6Only, 0);
  EXPECT_TRUE(fcntl(nSocket, F_GETFL, 0) & O_NONBLOCK);
  close(nSocket);
}

} // namespace
