// Rule evaluation: the moment of a yearly rule and the offset of one entry.
#include "season.h"

namespace {

constexpr int64_t SECS_PER_DAY = 86400;

bool IsLeapYear(int64_t nYear)
{
    return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
}

int DaysInMonth(int64_t nYear, int nMonth)
{
    static const uint8_t abyDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return nMonth == 2 && IsLeapYear(nYear) ? 29 : abyDays[nMonth - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date
int64_t DaysFromCivil(int64_t nYear, int nMonth, int nDay)
{
    nYear -= nMonth <= 2;
    const int64_t nEra = (nYear >= 0 ? nYear : nYear - 399) / 400;
    const int64_t nYoe = nYear - nEra * 400;
    const int64_t nDoy = (153 * (nMonth + (nMonth > 2 ? -3 : 9)) + 2) / 5 + nDay - 1;
    const int64_t nDoe = nYoe * 365 + nYoe / 4 - nYoe / 100 + nDoy;
    return nEra * 146097 + nDoe - 719468;
}

// Year of a day count since 1970-01-01
int64_t YearFromDays(int64_t nDays)
{
    nDays += 719468;
    const int64_t nEra = (nDays >= 0 ? nDays : nDays - 146096) / 146097;
    const int64_t nDoe = nDays - nEra * 146097;
    const int64_t nYoe = (nDoe - nDoe / 1460 + nDoe / 36524 - nDoe / 146096) / 365;
    const int64_t nDoy = nDoe - (365 * nYoe + nYoe / 4 - nYoe / 100);
    const int64_t nMp = (5 * nDoy + 2) / 153;
    return nYoe + nEra * 400 + (nMp >= 10 ? 1 : 0);
}

// 0 = Sunday .. 6 = Saturday
int WeekdayOfDays(int64_t nDays)
{
    int64_t n = (nDays + 4) % 7;
    return (int)(n < 0 ? n + 7 : n);
}

int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The rule's moment as seconds since 1970, date and time read as UTC
int64_t RuleMoment(int64_t nYear, const tstSeasonDate &stDate)
{
    const int nMonth = stDate.byMonth;
    const int nWeekday = stDate.byWeekday == 7 ? 0 : stDate.byWeekday;
    int64_t nDay;
    if (stDate.byWeek <= 0) {
        const int64_t nLast = DaysFromCivil(nYear, nMonth, DaysInMonth(nYear, nMonth));
        nDay = nLast - (WeekdayOfDays(nLast) - nWeekday + 7) % 7 + 7 * (stDate.byWeek + 1);
    } else {
        const int64_t nFirst = DaysFromCivil(nYear, nMonth, 1);
        nDay = nFirst + (nWeekday - WeekdayOfDays(nFirst) + 7) % 7 + 7 * (stDate.byWeek - 1);
    }
    return nDay * SECS_PER_DAY + (int64_t)stDate.wMinutes * 60;
}

bool RuleOk(const tstSeasonDate &stDate)
{
    return stDate.byMonth >= 1 && stDate.byMonth <= 12 && stDate.byWeekday <= 7;
}

} // namespace

time_t ConvertDateTime(const struct tm *pstTime, const tstSeasonDate *pstDate)
{
    const int64_t nYear = (int64_t)pstTime->tm_year + 1900;
    if (!RuleOk(*pstDate) || nYear < 1900 || nYear > 9999)
        return (time_t)SEASON_EPOCH_1993;
    // A moment that time_t cannot hold (beyond 2038 where it has 32 bits, as
    // on the board) is unusable too, not a wrapped-round date.
    const int64_t nMoment = RuleMoment(nYear, *pstDate);
    if (nMoment != (int64_t)(time_t)nMoment)
        return (time_t)SEASON_EPOCH_1993;
    return (time_t)nMoment;
}

int CalcSeasonOffset(const tstSeasonEntry *pst, time_t tUTC, long *plOffset)
{
    const int64_t nStd = (int64_t)pst->lStdOffset * 60;
    const int64_t nDst = nStd + (int64_t)pst->lSummerDelta * 60;

    // Seconds since 1993 and the comparisons in unsigned 32 bits, as the
    // table's times are stored.
    const uint32_t t = (uint32_t)((int64_t)tUTC - SEASON_EPOCH_1993);
    const uint32_t tS = t + (uint32_t)nStd;
    const uint32_t tD = t + (uint32_t)nDst;
    uint32_t S, E;

    switch (pst->byType) {
    case SNTBLTYP_NOSUMMER:
        *plOffset = (long)nStd;
        return 0;
    case SNTBLTYP_CTIME:
        S = (uint32_t)pst->lStart;
        E = (uint32_t)pst->lEnd;
        break;
    case SNTBLTYP_SDATE: {
        const int64_t nYear = YearFromDays(FloorDiv((int64_t)tUTC, SECS_PER_DAY));
        const tstSeasonDate stStart = {pst->byStartMonth, pst->byStartWeek, pst->byStartWeekday, (uint16_t)pst->lStart};
        const tstSeasonDate stEnd = {pst->byEndMonth, pst->byEndWeek, pst->byEndWeekday, (uint16_t)pst->lEnd};
        struct tm stYear = {};
        // a year the calendar cannot convert makes both moments fail alike
        stYear.tm_year = (nYear < 1900 || nYear > 9999) ? -1 : (int)(nYear - 1900);
        E = (uint32_t)((int64_t)ConvertDateTime(&stYear, &stEnd) - SEASON_EPOCH_1993);
        S = (uint32_t)((int64_t)ConvertDateTime(&stYear, &stStart) - SEASON_EPOCH_1993);
        break;
    }
    default:
        *plOffset = 0;
        return -1;
    }

    const bool bSummer = S < E ? (tS >= S && tD < E) : (tS >= S || tD < E);
    const int64_t nOffset = bSummer ? nDst : nStd;
    *plOffset = (long)nOffset;
    int nState = bSummer ? SEASON_STATE_SUMMER : 0;

    const uint32_t L = t + (uint32_t)nOffset;
    if ((bSummer && L >= E - 3600 && L < E) || (L >= S - 3600 && L < S))
        nState |= SEASON_STATE_ANNOUNCE;
    return nState;
}
