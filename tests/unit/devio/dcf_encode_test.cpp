/* The DCF77 encoder, checked by decoding its telegrams with a reader of the
 * public format written here, against a table of known local times. */
#include "dcf_encode.h"
#include "dcf_signal.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Fields are filled in the order of Decode's initializer list: six numbers, then five flags.
struct tstDecoded {
    int nMinute, nHour, nDay, nWeekday, nMonth, nYear;
    bool bAnnounce, bCest, bCet, bLeap, bParityOk;
};

// Adds the BCD weights 1, 2, 4, 8, 10, 20, 40, 80 for each set bit from nFirst on. For example,
// minute 29 sets offsets 0, 3 and 5: 1 + 8 + 20 = 29.
int Bcd(uint64_t l, int nFirst, int nBits)
{
    static const int s_anWeights[] = {1, 2, 4, 8, 10, 20, 40, 80};
    int n = 0;
    for (int i = 0; i < nBits; i++)
        if ((l >> (nFirst + i)) & 1)
            n += s_anWeights[i];
    return n;
}

// The range includes its parity bit, so an even count of ones means the group checks out.
bool EvenOnes(uint64_t l, int nFirst, int nLast)
{
    int n = 0;
    for (int i = nFirst; i <= nLast; i++)
        n += (l >> i) & 1;
    return n % 2 == 0;
}

tstDecoded Decode(uint64_t l)
{
    // Layout: minute 21-27 with parity 28, hour 29-34 with parity 35, day 36-41, weekday 42-44,
    // month 45-49, year 50-57 and parity 58 over the date; bits 16-19 are the announce, summer,
    // winter and leap flags.
    return {Bcd(l, 21, 7),        Bcd(l, 29, 6),         Bcd(l, 36, 6),       Bcd(l, 42, 3),
            Bcd(l, 45, 5),        Bcd(l, 50, 8),         ((l >> 16) & 1) != 0, ((l >> 17) & 1) != 0,
            ((l >> 18) & 1) != 0, ((l >> 19) & 1) != 0,
            EvenOnes(l, 21, 28) && EvenOnes(l, 29, 35) && EvenOnes(l, 36, 58)};
}

int64_t Utc(int y, int mo, int d, int h, int mi)
{
    tm st{};
    st.tm_year = y - 1900;
    st.tm_mon = mo - 1;
    st.tm_mday = d;
    st.tm_hour = h;
    st.tm_min = mi;
    // timegm reads the fields as UTC, unlike mktime, which would apply the local zone.
    return timegm(&st);
}

TEST(DcfEncode, TelegramsCarryTheNextMinuteInLocalTime)
{
    struct tstCase {
        int64_t lSend; /* UTC start of the sending minute */
        int nY, nMo, nD, nH, nMi, nWd;
        bool bCest, bAnnounce;
    };
    // Rows give the expected next minute in local time, with a two-digit year and weekday 1 as
    // Monday through 7 as Sunday. For example, sending at 07:28 UTC describes 07:29 UTC, which is
    // 08:29 in winter time.
    const tstCase astCases[] = {
        /* winter: CET = UTC + 1; 2026-12-16 is a Wednesday */
        {Utc(2026, 12, 16, 7, 28), 26, 12, 16, 8, 29, 3, false, false},
        /* the year turns in local time first */
        {Utc(2026, 12, 31, 22, 59), 27, 1, 1, 0, 0, 5, false, false},
        /* spring switch 2026-03-29 01:00 UTC: an hour of announcements before it */
        {Utc(2026, 3, 28, 23, 59), 26, 3, 29, 1, 0, 7, false, false},
        {Utc(2026, 3, 29, 0, 0), 26, 3, 29, 1, 1, 7, false, true},
        {Utc(2026, 3, 29, 0, 59), 26, 3, 29, 3, 0, 7, true, true},
        {Utc(2026, 3, 29, 1, 0), 26, 3, 29, 3, 1, 7, true, false},
        /* autumn switch 2026-10-25 01:00 UTC */
        {Utc(2026, 10, 25, 0, 0), 26, 10, 25, 2, 1, 7, true, true},
        {Utc(2026, 10, 25, 0, 59), 26, 10, 25, 2, 0, 7, false, true},
        {Utc(2026, 10, 25, 1, 0), 26, 10, 25, 2, 1, 7, false, false},
        /* leap day, summer: CEST = UTC + 2 */
        {Utc(2028, 2, 29, 12, 0), 28, 2, 29, 13, 1, 2, false, false},
        {Utc(2024, 7, 1, 21, 58), 24, 7, 1, 23, 59, 1, true, false},
    };
    for (const tstCase &st : astCases) {
        uint64_t lTele = DcfTelegram(st.lSend, false);
        tstDecoded stD = Decode(lTele);
        SCOPED_TRACE(st.lSend);
        EXPECT_EQ(lTele & 1, 0u);                 /* start of minute: always 0 */
        EXPECT_EQ((lTele >> 20) & 1, 1u);         /* start of time: always 1 */
        EXPECT_EQ(lTele >> 59, 0u);               /* nothing beyond bit 58 */
        EXPECT_TRUE(stD.bParityOk);
        EXPECT_EQ(stD.nYear, st.nY);
        EXPECT_EQ(stD.nMonth, st.nMo);
        EXPECT_EQ(stD.nDay, st.nD);
        EXPECT_EQ(stD.nHour, st.nH);
        EXPECT_EQ(stD.nMinute, st.nMi);
        EXPECT_EQ(stD.nWeekday, st.nWd);
        EXPECT_EQ(stD.bCest, st.bCest);
        // Exactly one of the summer and winter flags is set in every telegram.
        EXPECT_NE(stD.bCest, stD.bCet);
        EXPECT_EQ(stD.bAnnounce, st.bAnnounce);
        EXPECT_FALSE(stD.bLeap);
    }
    // With the second argument true, the leap-second flag is set.
    EXPECT_TRUE(Decode(DcfTelegram(Utc(2026, 6, 30, 23, 30), true)).bLeap);
}

TEST(DcfEncode, SummerSwitchesAreLastSundaysAtOneUtc)
{
    struct tstCase {
        int nYear;
        int64_t lStart, lEnd;
    };
    const tstCase astCases[] = {
        {2023, Utc(2023, 3, 26, 1, 0), Utc(2023, 10, 29, 1, 0)},
        {2026, Utc(2026, 3, 29, 1, 0), Utc(2026, 10, 25, 1, 0)},
        {2027, Utc(2027, 3, 28, 1, 0), Utc(2027, 10, 31, 1, 0)},
    };
    for (const tstCase &st : astCases) {
        int64_t lStart, lEnd;
        DcfSummerSwitches(st.nYear, &lStart, &lEnd);
        EXPECT_EQ(lStart, st.lStart) << st.nYear;
        EXPECT_EQ(lEnd, st.lEnd) << st.nYear;
        // Summer time is the half-open span from start to end: the start second counts, and the
        // end second does not.
        EXPECT_FALSE(DcfIsSummer(st.lStart - 1));
        EXPECT_TRUE(DcfIsSummer(st.lStart));
        EXPECT_TRUE(DcfIsSummer(st.lEnd - 1));
        EXPECT_FALSE(DcfIsSummer(st.lEnd));
    }
}

TEST(DcfSignal, MarksAreLowFor100Or200Ms)
{
    // A fixed seed keeps any random draw repeatable.
    std::mt19937_64 rng(1);
    uint64_t lTele = DcfTelegram(Utc(2026, 12, 16, 7, 28), false);
    tstDcfOpts stClean;
    int64_t lMinute = Utc(2026, 12, 16, 7, 28);
    for (int nSec = 0; nSec < 60; nSec++) {
        auto ast = DcfSecondEdges(lMinute + nSec, lTele, stClean, false, &rng);
        // The last second of the minute carries no mark, which leaves the gap before the next
        // minute.
        if (nSec == 59) {
            EXPECT_TRUE(ast.empty()) << "second 59 carries no mark";
            continue;
        }
        ASSERT_EQ(ast.size(), 2u) << nSec;
        EXPECT_EQ(ast[0].nLevel, DCF_LEVEL_MARK);
        // With clean options, the mark starts exactly on the second.
        EXPECT_EQ(ast[0].lNs, (lMinute + nSec) * 1000000000LL);
        EXPECT_EQ(ast[1].nLevel, DCF_LEVEL_IDLE);
        int64_t lLenMs = (ast[1].lNs - ast[0].lNs) / 1000000;
        // A 1 bit lasts 200 ms and a 0 bit lasts 100 ms.
        EXPECT_EQ(lLenMs, ((lTele >> nSec) & 1) ? 200 : 100) << nSec;
    }
}

TEST(DcfSignal, ImpairmentsShapeTheEdges)
{
    std::mt19937_64 rng(7);
    // An all-zero telegram makes every mark a 100 ms one.
    uint64_t lTele = 0;
    int64_t lSec = 1700000000;
    tstDcfOpts st;
    st.nDelayMs = 30;
    auto ast = DcfSecondEdges(lSec, lTele, st, false, &rng);
    ASSERT_EQ(ast.size(), 2u);
    // The 30 ms delay moves the first edge 30000000 ns past the second.
    EXPECT_EQ(ast[0].lNs, lSec * 1000000000LL + 30000000);

    st = {};
    st.nJitterUs = 500;
    // Over 200 draws, the first edge never strays more than 500 us from the second.
    for (int i = 0; i < 200; i++) {
        ast = DcfSecondEdges(lSec, lTele, st, false, &rng);
        ASSERT_EQ(ast.size(), 2u);
        EXPECT_LE(std::llabs(ast[0].lNs - lSec * 1000000000LL), 500000);
    }

    st = {};
    st.nLossPct = 100;
    // With loss at 100 percent, every second is dropped.
    EXPECT_TRUE(DcfSecondEdges(lSec, lTele, st, false, &rng).empty());
    // The outage argument alone removes the second, even with default options.
    EXPECT_TRUE(DcfSecondEdges(lSec, lTele, tstDcfOpts{}, true, &rng).empty()) << "outage";

    st = {};
    st.nNoisePerMin = 120; /* two spikes every second */
    ast = DcfSecondEdges(lSec, lTele, st, false, &rng);
    // The mark's two edges plus two edges for each of the two spikes give six, returned in time
    // order.
    ASSERT_EQ(ast.size(), 6u);
    for (size_t i = 1; i < ast.size(); i++)
        EXPECT_LE(ast[i - 1].lNs, ast[i].lNs);
}

TEST(DcfSignal, OptionsAndEdgeLinesAreChecked)
{
    struct tstOptCase {
        std::vector<std::string> astr;
        bool bOk;
    };
    // Options are key=value. The table refuses a negative delay, a loss above 100, a leap other
    // than 0 or 1, an unknown key, a missing "=" and trailing characters.
    const tstOptCase astOpt[] = {
        {{}, true},
        {{"delay=40", "jitter=300", "loss=5", "noise=3", "outage=60", "leap=1"}, true},
        {{"delay=-1"}, false},
        {{"loss=101"}, false},
        {{"leap=2"}, false},
        {{"speed=3"}, false},
        {{"delay"}, false},
        {{"delay=4x"}, false},
    };
    for (const tstOptCase &stCase : astOpt) {
        tstDcfOpts st;
        std::string strErr;
        EXPECT_EQ(DcfParseOpts(stCase.astr, &st, &strErr), stCase.bOk) << (stCase.astr.empty() ? "" : stCase.astr[0]);
        if (!stCase.bOk) {
            EXPECT_FALSE(strErr.empty());
        }
    }

    struct tstLineCase {
        const char *psz;
        bool bOk;
        int nLevel;
        int64_t lNs;
    };
    // A line is a level of 0 or 1 and seconds with exactly six fraction digits, and may have
    // spaces around it. For example, "1 1700000000.100250" gives 1700000000 * 1e9 + 100250 * 1000
    // ns.
    const tstLineCase astLine[] = {
        {"0 1700000000.000000", true, 0, 1700000000000000000LL},
        {"1 1700000000.100250", true, 1, 1700000000100250000LL},
        {"  1   5.000001  ", true, 1, 5000001000LL},
        {"2 1700000000.000000", false, 0, 0},
        {"0 1700000000.5", false, 0, 0},
        {"0 1700000000", false, 0, 0},
        {"0 -1.000000", false, 0, 0},
        {"0 1700000000.000000 extra", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const tstLineCase &stCase : astLine) {
        tstDcfEdge st{};
        EXPECT_EQ(DcfParseEdgeLine(stCase.psz, &st), stCase.bOk) << stCase.psz;
        if (stCase.bOk) {
            EXPECT_EQ(st.nLevel, stCase.nLevel) << stCase.psz;
            EXPECT_EQ(st.lNs, stCase.lNs);
        }
    }
}

} // namespace
