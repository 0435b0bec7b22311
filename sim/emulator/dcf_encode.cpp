/*
 * Builds the DCF77 minute telegram. It turns UTC seconds into day numbers and civil dates with
 * era-based integer arithmetic, and picks CET or CEST from the March and October switch instants.
 * It then packs minute, hour, day, weekday, month and two-digit year as BCD into the bit positions
 * listed in g_astDcfFields, and adds the flag bits and the even parity bits. DcfTelegram is the
 * entry point; the calendar and switch helpers are exported through the header as well.
 */
#include "dcf_encode.h"

const tstDcfField g_astDcfFields[DCFF_COUNT] = {
    {"minute", 21, 7}, {"hour", 29, 6}, {"day", 36, 6}, {"weekday", 42, 3}, {"month", 45, 5}, {"year", 50, 8},
};

/* Civil calendar <-> day numbers (proleptic Gregorian) */
int64_t DcfDaysFromCivil(int nYear, int nMonth, int nDay)
{
    // Years are counted from March so the leap day falls last, 146097 is the number of days in a
    // 400-year era, and floor division keeps negative years right. Trace for 1970-01-01: y=1969,
    // era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
    int64_t y = nYear - (nMonth <= 2 ? 1 : 0);
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (nMonth + (nMonth > 2 ? -3 : 9)) + 2) / 5 + nDay - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void DcfCivilFromDays(int64_t lDays, int *pnYear, int *pnMonth, int *pnDay)
{
    lDays += 719468;
    int64_t era = (lDays >= 0 ? lDays : lDays - 146096) / 146097;
    int64_t doe = lDays - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int nDay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int nMonth = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *pnYear = static_cast<int>(yoe + era * 400 + (nMonth <= 2 ? 1 : 0));
    *pnMonth = nMonth;
    *pnDay = nDay;
}

/* 1970-01-01 was a Thursday; 0 = Monday ... 6 = Sunday */
static int WeekdayMon0(int64_t lDays)
{
    int64_t w = (lDays + 3) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

static int64_t LastSundayAt0100(int nYear, int nMonth)
{
    int64_t lLast = DcfDaysFromCivil(nYear, nMonth + 1, 1) - 1;
    // Steps back from the month's last day to a Sunday: 2024-10-31 is a Thursday (3), so (3+1)%7 =
    // 4 days back gives the 27th. Callers pass only 3 and 10, so nMonth + 1 stays a valid month.
    lLast -= (WeekdayMon0(lLast) + 1) % 7;
    return lLast * 86400 + 3600;
}

void DcfSummerSwitches(int nYear, int64_t *plStart, int64_t *plEnd)
{
    *plStart = LastSundayAt0100(nYear, 3);
    *plEnd = LastSundayAt0100(nYear, 10);
}

static int YearOf(int64_t lUtc)
{
    // Floor division, so negative seconds land on the previous day.
    int64_t lDays = lUtc >= 0 ? lUtc / 86400 : (lUtc - 86399) / 86400;
    int nYear, nMonth, nDay;
    DcfCivilFromDays(lDays, &nYear, &nMonth, &nDay);
    return nYear;
}

bool DcfIsSummer(int64_t lUtc)
{
    int64_t lStart, lEnd;
    DcfSummerSwitches(YearOf(lUtc), &lStart, &lEnd);
    return lUtc >= lStart && lUtc < lEnd;
}

static bool SwitchWithinHour(int64_t lSendMinute)
{
    int nYear = YearOf(lSendMinute);
    for (int y = nYear; y <= nYear + 1; y++) {
        int64_t alSwitch[2];
        DcfSummerSwitches(y, &alSwitch[0], &alSwitch[1]);
        for (int64_t lSwitch : alSwitch)
            if (lSendMinute >= lSwitch - 3600 && lSendMinute < lSwitch)
                return true;
    }
    return false;
}

static void PutField(uint64_t *plTele, const tstDcfField &stField, int nValue)
{
    // Two decimal digits as BCD: 47 becomes 0x47, with 7 in bits 0..2 and 4 in bits 4..6. Only the
    // low nBits bits are written.
    int nBcd = (nValue / 10) << 4 | (nValue % 10);
    for (int i = 0; i < stField.nBits; i++)
        if (nBcd & (1 << i))
            *plTele |= 1ull << (stField.nFirstBit + i);
}

static bool OddBits(uint64_t lTele, int nFirst, int nLast)
{
    int nOnes = 0;
    for (int i = nFirst; i <= nLast; i++)
        nOnes += static_cast<int>((lTele >> i) & 1);
    return nOnes & 1;
}

uint64_t DcfTelegram(int64_t lSendMinute, bool bLeapAnnounce)
{
    // The telegram carries the minute that starts when this one ends, so zone and time come from
    // lSendMinute + 60. Local time adds one hour for CET and two for CEST.
    int64_t lTarget = lSendMinute + 60;
    bool bSummer = DcfIsSummer(lTarget);
    int64_t lLocal = lTarget + (bSummer ? 7200 : 3600);
    int64_t lDays = lLocal >= 0 ? lLocal / 86400 : (lLocal - 86399) / 86400;
    int64_t lSecOfDay = lLocal - lDays * 86400;
    int nYear, nMonth, nDay;
    DcfCivilFromDays(lDays, &nYear, &nMonth, &nDay);

    uint64_t lTele = 0;
    if (SwitchWithinHour(lSendMinute))
        lTele |= 1ull << DCFBIT_ANNOUNCE_ZONE;
    lTele |= 1ull << (bSummer ? DCFBIT_CEST : DCFBIT_CET);
    if (bLeapAnnounce)
        lTele |= 1ull << DCFBIT_ANNOUNCE_LEAP;
    lTele |= 1ull << DCFBIT_START;
    PutField(&lTele, g_astDcfFields[DCFF_MINUTE], static_cast<int>(lSecOfDay / 60 % 60));
    PutField(&lTele, g_astDcfFields[DCFF_HOUR], static_cast<int>(lSecOfDay / 3600));
    PutField(&lTele, g_astDcfFields[DCFF_DAY], nDay);
    PutField(&lTele, g_astDcfFields[DCFF_WEEKDAY], WeekdayMon0(lDays) + 1);
    PutField(&lTele, g_astDcfFields[DCFF_MONTH], nMonth);
    PutField(&lTele, g_astDcfFields[DCFF_YEAR], nYear % 100);
    // Even parity: each parity bit is set when its range holds an odd number of ones. The date
    // parity covers day through year, bits 36..57.
    if (OddBits(lTele, 21, 27))
        lTele |= 1ull << DCFBIT_PARITY_MINUTE;
    if (OddBits(lTele, 29, 34))
        lTele |= 1ull << DCFBIT_PARITY_HOUR;
    if (OddBits(lTele, 36, 57))
        lTele |= 1ull << DCFBIT_PARITY_DATE;
    return lTele;
}
