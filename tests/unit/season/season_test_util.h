// Helpers of the season tests: UTC instants from text and file entries.
#ifndef SEASON_TEST_UTIL_H
#define SEASON_TEST_UTIL_H

#include "season.h"
#include "season_file.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// "2026-03-29 01:00" (UTC) -> seconds since 1970
inline time_t Utc(const char *psz)
{
    // Zero-initialised so that tm_isdst and any field the text leaves out stay 0.
    struct tm st = {};
    int nSec = 0;
    // The seconds are optional: "2026-03-29 01:00" fills only five fields, so sscanf leaves nSec
    // at 0.
    std::sscanf(psz, "%d-%d-%d %d:%d:%d", &st.tm_year, &st.tm_mon, &st.tm_mday, &st.tm_hour, &st.tm_min, &nSec);
    // struct tm counts years from 1900 and months from 0, so "2026-03" becomes tm_year 126 and
    // tm_mon 2.
    st.tm_year -= 1900;
    st.tm_mon -= 1;
    st.tm_sec = nSec;
    // timegm reads the fields as UTC, so the result does not depend on the time zone of the test
    // machine.
    return timegm(&st);
}

inline std::string UtcText(time_t t)
{
    struct tm st;
    gmtime_r(&t, &st);
    char ac[32];
    // Formats to the minute only, the same form Utc accepts, so seconds are dropped.
    std::strftime(ac, sizeof(ac), "%Y-%m-%d %H:%M", &st);
    return ac;
}

// The start and end dates are copied field by field, and their wMinutes values become lStart and
// lEnd.
inline tstSeasonEntry RuleEntry(int nStd, int nDelta, tstSeasonDate stStart, tstSeasonDate stEnd, const char *pszName)
{
    tstSeasonEntry st = {};
    st.byType = SNTBLTYP_SDATE;
    st.lStdOffset = nStd;
    st.lSummerDelta = nDelta;
    st.byStartMonth = stStart.byMonth;
    st.byStartWeek = stStart.byWeek;
    st.byStartWeekday = stStart.byWeekday;
    st.lStart = stStart.wMinutes;
    st.byEndMonth = stEnd.byMonth;
    st.byEndWeek = stEnd.byWeek;
    st.byEndWeekday = stEnd.byWeekday;
    st.lEnd = stEnd.wMinutes;
    // snprintf cuts a long name to fit acName and always terminates it.
    std::snprintf(st.acName, sizeof(st.acName), "%s", pszName);
    return st;
}

inline tstSeasonEntry FixedEntry(int nStd, const char *pszName)
{
    tstSeasonEntry st = {};
    // With no summer time, the delta and all date fields stay zero from the initialiser.
    st.byType = SNTBLTYP_NOSUMMER;
    st.lStdOffset = nStd;
    std::snprintf(st.acName, sizeof(st.acName), "%s", pszName);
    return st;
}

// The European rule: last Sunday of March 02:00 to last Sunday of October 03:00
inline tstSeasonEntry EuropeEntry(const char *pszName = "CET/CEST Europe/Berlin")
{
    // Offsets are in minutes (60 standard, 60 summer). Week -1 with weekday 0 is the last Sunday,
    // and 120 and 180 minutes are 02:00 and 03:00.
    return RuleEntry(60, 60, {3, -1, 0, 120}, {10, -1, 0, 180}, pszName);
}

using tFileEntry = std::array<uint8_t, SEASON_FILE_ENTRY_SIZE>;

inline tFileEntry Encode(const tstSeasonEntry &st)
{
    tFileEntry aby;
    EncodeSeasonFileEntry(&st, aby.data());
    return aby;
}

// A table file: 42-byte header with the version, then the entries
inline std::vector<uint8_t> TableFile(uint16_t wVersion, const std::vector<tFileEntry> &aEntries)
{
    std::vector<uint8_t> aby(SEASON_HEADER_SIZE, 0);
    // Ten bytes are copied without the NUL, and the rest of the header stays zero.
    std::memcpy(aby.data(), "test table", 10);
    // The version is stored low byte first, so 0x0102 becomes the bytes 0x02, 0x01.
    aby[SEASON_HEADER_OFS_VERSION] = (uint8_t)wVersion;
    aby[SEASON_HEADER_OFS_VERSION + 1] = (uint8_t)(wVersion >> 8);
    for (const auto &e : aEntries)
        aby.insert(aby.end(), e.begin(), e.end());
    return aby;
}

#endif
