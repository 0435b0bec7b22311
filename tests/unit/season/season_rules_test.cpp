// Rule evaluation: the moment of a yearly rule and the offset of one entry.
#include "season.h"
#include "season_test_util.h"

#include <gtest/gtest.h>

namespace {

struct tstDateCase {
    int nYear;
    tstSeasonDate stDate;
    const char *pszWant;  // UTC reading of the rule's moment
};

TEST(ConvertDateTime, FindsTheRuleDay)
{
    const tstDateCase astCases[] = {
        {2026, {3, -1, 0, 120}, "2026-03-29 02:00"},   // last Sunday
        {2026, {10, -1, 0, 180}, "2026-10-25 03:00"},
        {2026, {3, -1, 7, 120}, "2026-03-29 02:00"},   // weekday 7 is Sunday
        {2026, {3, -2, 0, 120}, "2026-03-22 02:00"},   // second to last
        {2026, {3, 0, 0, 120}, "2026-04-05 02:00"},    // week 0: the one after the last
        {2026, {3, 2, 0, 120}, "2026-03-08 02:00"},    // second Sunday
        {2026, {11, 1, 0, 120}, "2026-11-01 02:00"},   // first Sunday on the 1st
        {2026, {3, 5, 0, 0}, "2026-03-29 00:00"},      // fifth Sunday exists in March 2026
        {2026, {2, 5, 0, 0}, "2026-03-01 00:00"},      // February 2026 has four: rolls into March
        {2026, {9, 1, 6, 1440}, "2026-09-06 00:00"},   // 24:00 on the first Saturday
        {2026, {10, -1, 4, 1440}, "2026-10-30 00:00"}, // end of the last Thursday
        {2024, {2, -1, 4, 0}, "2024-02-29 00:00"},     // leap year
        {2000, {2, -1, 2, 0}, "2000-02-29 00:00"},     // divisible by 400: leap
        {2100, {2, -1, 1, 0}, "2100-02-22 00:00"},     // divisible by 100 only: not leap
        {1993, {1, 1, 5, 0}, "1993-01-01 00:00"},
        {2035, {12, -1, 3, 1439}, "2035-12-26 23:59"},
    };
    for (const auto &st : astCases) {
        if (sizeof(time_t) < 8 && st.nYear > 2037)
            continue; // beyond a 32-bit time_t: see MomentBeyondTimeTIsUnusable
        struct tm stYear = {};
        stYear.tm_year = st.nYear - 1900;
        time_t t = ConvertDateTime(&stYear, &st.stDate);
        EXPECT_EQ(UtcText(t), st.pszWant) << st.nYear << " month " << (int)st.stDate.byMonth << " week "
                                          << (int)st.stDate.byWeek << " weekday " << (int)st.stDate.byWeekday;
    }
}

// Where time_t has 32 bits (the board), its last moment is 2038-01-19
// 03:14:07 UTC: a later rule moment gives the epoch of 1993 like an unusable
// year, never a date wrapped round into the past.
TEST(ConvertDateTime, MomentBeyondTimeTIsUnusable)
{
    struct tstLimitCase {
        int nYear;
        tstSeasonDate stDate;
        const char *pszWant32, *pszWant64;
    };
    const tstLimitCase astCases[] = {
        {2037, {12, -1, 0, 120}, "2037-12-27 02:00", "2037-12-27 02:00"}, // last Sunday of 2037
        {2038, {1, 3, 2, 180}, "2038-01-19 03:00", "2038-01-19 03:00"},   // third Tuesday, 3:00: still inside
        {2038, {1, 3, 2, 195}, "1993-01-01 00:00", "2038-01-19 03:15"},   // 3:15: past the last second
        {2038, {3, -1, 0, 120}, "1993-01-01 00:00", "2038-03-28 02:00"},
        {2100, {2, -1, 1, 0}, "1993-01-01 00:00", "2100-02-22 00:00"},
    };
    for (const auto &st : astCases) {
        struct tm stYear = {};
        stYear.tm_year = st.nYear - 1900;
        EXPECT_EQ(UtcText(ConvertDateTime(&stYear, &st.stDate)), sizeof(time_t) < 8 ? st.pszWant32 : st.pszWant64)
            << st.nYear << " month " << (int)st.stDate.byMonth;
    }
}

TEST(ConvertDateTime, UnusableRuleOrYearGivesTheEpochOf1993)
{
    const tstSeasonDate astDates[] = {{0, 1, 0, 0}, {13, 1, 0, 0}, {255, -1, 0, 0}, {3, -1, 8, 0}};
    struct tm stYear = {};
    stYear.tm_year = 126;
    for (const auto &stDate : astDates)
        EXPECT_EQ(ConvertDateTime(&stYear, &stDate), SEASON_EPOCH_1993) << (int)stDate.byMonth;
    const tstSeasonDate stOk = {3, -1, 0, 120};
    stYear.tm_year = 10000 - 1900;
    EXPECT_EQ(ConvertDateTime(&stYear, &stOk), SEASON_EPOCH_1993);
    stYear.tm_year = -2000;
    EXPECT_EQ(ConvertDateTime(&stYear, &stOk), SEASON_EPOCH_1993);
}

struct tstOffsetCase {
    const char *pszUtc;
    int nResult;
    long lOffset;
};

void ExpectOffsets(const tstSeasonEntry &stEntry, const std::vector<tstOffsetCase> &astCases)
{
    for (const auto &st : astCases) {
        long lOffset = 12345;
        EXPECT_EQ(CalcSeasonOffset(&stEntry, Utc(st.pszUtc), &lOffset), st.nResult) << stEntry.acName << " " << st.pszUtc;
        EXPECT_EQ(lOffset, st.lOffset) << stEntry.acName << " " << st.pszUtc;
    }
}

TEST(CalcSeasonOffset, EuropeanRuleSwitchesAndAnnounces)
{
    ExpectOffsets(EuropeEntry(), {
                                     {"2026-01-15 12:00", 0, 3600},
                                     {"2026-03-28 23:59:59", 0, 3600},
                                     {"2026-03-29 00:00", 1, 3600},  // an hour ahead: announced
                                     {"2026-03-29 00:30", 1, 3600},
                                     {"2026-03-29 00:59:59", 1, 3600},
                                     {"2026-03-29 01:00", 2, 7200},  // summer from 02:00 standard time
                                     {"2026-07-01 12:00", 2, 7200},
                                     {"2026-10-24 23:59:59", 2, 7200},
                                     {"2026-10-25 00:00", 3, 7200},  // summer, end announced
                                     {"2026-10-25 00:30", 3, 7200},
                                     {"2026-10-25 00:59:59", 3, 7200},
                                     {"2026-10-25 01:00", 0, 3600},  // back at 03:00 summer time
                                     {"2026-12-31 23:59:59", 0, 3600},
                                 });
}

TEST(CalcSeasonOffset, SouthernRuleRunsOverTheTurnOfTheYear)
{
    // Sydney: first Sunday of October 02:00 standard to first Sunday of April 03:00 summer
    tstSeasonEntry st = RuleEntry(600, 60, {10, 1, 0, 120}, {4, 1, 0, 180}, "AEST/AEDT Australia/Sydney");
    ExpectOffsets(st, {
                          {"2026-01-15 00:00", 2, 39600},
                          {"2025-12-31 13:30", 2, 39600},  // local new year 2026 while UTC is still 2025
                          {"2026-07-15 00:00", 0, 36000},
                          {"2026-04-04 15:00", 3, 39600},  // 02:00 summer time, an hour before the end
                          {"2026-04-04 16:00", 0, 36000},
                          {"2026-10-03 15:00", 1, 36000},  // 01:00 standard time, an hour before the start
                          {"2026-10-03 16:00", 2, 39600},
                      });
}

TEST(CalcSeasonOffset, FixedAndUnusableEntries)
{
    tstSeasonEntry stFixed = FixedEntry(-300, "EST");
    ExpectOffsets(stFixed, {{"2026-01-01 00:00", 0, -18000}, {"2026-07-01 00:00", 0, -18000},
                            {"2026-03-08 06:30", 0, -18000}});
    tstSeasonEntry stBad = EuropeEntry();
    for (uint8_t byType : {0, 3, 4, 6, 255}) {
        stBad.byType = byType;
        long lOffset = 99;
        EXPECT_EQ(CalcSeasonOffset(&stBad, Utc("2026-07-01 00:00"), &lOffset), -1) << (int)byType;
        EXPECT_EQ(lOffset, 0);
    }
}

TEST(CalcSeasonOffset, FixedSwitchTimesCountFrom1993InLocalTime)
{
    // Summer 2026 as two fixed moments: start 2026-03-29 02:00 standard, end 2026-10-25 03:00 summer time
    tstSeasonEntry st = EuropeEntry("fixed");
    st.byType = SNTBLTYP_CTIME;
    st.lStart = (int32_t)(Utc("2026-03-29 02:00") - SEASON_EPOCH_1993);
    st.lEnd = (int32_t)(Utc("2026-10-25 03:00") - SEASON_EPOCH_1993);
    ExpectOffsets(st, {
                          {"2026-03-29 00:30", 1, 3600},
                          {"2026-03-29 01:00", 2, 7200},
                          {"2026-10-25 00:30", 3, 7200},
                          {"2026-10-25 01:00", 0, 3600},
                          {"2027-07-01 00:00", 0, 3600},  // one summer only
                      });
    // Start after end: summer over the turn of the year
    std::swap(st.lStart, st.lEnd);
    ExpectOffsets(st, {{"2026-07-01 00:00", 0, 3600}, {"2026-01-01 00:00", 2, 7200}, {"2027-01-01 00:00", 2, 7200}});
}

TEST(CalcSeasonOffset, HalfHourDeltaAndMidnightRules)
{
    // Lord Howe: +10:30 with 30 minutes of summer time, both switches at 02:00 wall clock
    tstSeasonEntry stLh = RuleEntry(630, 30, {10, 1, 0, 120}, {4, 1, 0, 120}, "Lord_Howe");
    ExpectOffsets(stLh, {{"2026-04-04 13:59:59", 2, 39600}, {"2026-04-04 14:59:59", 3, 39600},
                         {"2026-04-04 15:00", 0, 37800}, {"2026-07-01 00:00", 0, 37800},
                         {"2026-10-03 15:29:59", 1, 37800}, {"2026-10-03 15:30", 2, 39600}});
    // Chile: midnight after the first Saturday; UTC year differs from the local year at new year
    tstSeasonEntry stCl = RuleEntry(-240, 60, {9, 1, 6, 1440}, {4, 1, 6, 1440}, "Santiago");
    ExpectOffsets(stCl, {{"2026-04-05 02:59:59", 3, -10800}, {"2026-04-05 03:00", 0, -14400},
                         {"2026-09-06 03:59:59", 1, -14400}, {"2026-09-06 04:00", 2, -10800},
                         {"2027-01-01 02:00", 2, -10800}});
}

} // namespace
