/*
 * season - the time-zone (season) tables of the appliance.
 *
 * One table of 100 zones, loaded from the maker's file /etc/krsn.tbl (indices
 * 0..79) and the user's file /etc/usersn.tbl (indices 80..99). Each zone has a
 * standard offset from UTC and, where it has one, a summer-time rule: either
 * two fixed moments (SNTBLTYP_CTIME) or a yearly rule such as "last Sunday of
 * March at 02:00" (SNTBLTYP_SDATE). The file format is in season_file.h.
 *
 * The table is shared by all threads of a program: a reload and every reader
 * exclude each other through one mutex, so no reader sees a half-loaded table.
 *
 * Web backend: call SetSeasonWebMode(true) once at start. GetSeasonOffset then
 * writes its trace lines ("GetSeasonOffset: %i", "GetSeasonOffset: SNTBLTYP_...")
 * to the C library's standard output (file descriptor 1, not the FastCGI
 * stream, as this library does not use fcgi_stdio) and, for an empty entry,
 * leaves the offset out unwritten instead of setting it to 0.
 */
#ifndef SEASON_H
#define SEASON_H

#include <cstddef>
#include <cstdint>
#include <ctime>

// Entry types
enum : uint8_t {
    SNTBLTYP_NONE = 0,      // empty slot
    SNTBLTYP_CTIME = 1,     // summer time between two fixed moments
    SNTBLTYP_SDATE = 2,     // summer time by a yearly rule
    SNTBLTYP_NOSUMMER = 5,  // standard time only
};

constexpr const char *SEASON_MAKER_FILE = "/etc/krsn.tbl";
constexpr const char *SEASON_USER_FILE = "/etc/usersn.tbl";

constexpr int SEASON_ENTRIES = 100;       // indices 0..99
constexpr int SEASON_MAKER_ENTRIES = 80;  // 0..79 from the maker file
constexpr int SEASON_USER_ENTRIES = 20;   // 80..99 from the user file
constexpr int SEASON_NAME_LEN = 30;       // characters of a zone name
constexpr int SEASON_NAME_SIZE = SEASON_NAME_LEN + 1;
constexpr int SEASON_ENTRY_NAME_LEN = 26; // name characters GetSeasonEntry hands out
constexpr int SEASON_HEADER_SIZE = 42;

// 1993-01-01 00:00 UTC in seconds since 1970: the epoch of the table's times
constexpr int64_t SEASON_EPOCH_1993 = 725846400;

// Get results: bit 1 = summer time in force, bit 0 = a switch within the hour
constexpr int SEASON_STATE_ANNOUNCE = 0x1;
constexpr int SEASON_STATE_SUMMER = 0x2;

// A yearly rule as ConvertDateTime takes it
struct tstSeasonDate {
    uint8_t byMonth;    // 1..12
    int8_t byWeek;      // 1..5 = first..fifth, -1 = last, -2 = second to last, 0 = after the last
    uint8_t byWeekday;  // 0 or 7 = Sunday, 1 = Monday .. 6 = Saturday
    uint16_t wMinutes;  // minutes after midnight
};

// One zone in memory. lStart/lEnd hold minutes after midnight for
// SNTBLTYP_SDATE and seconds since 1993 for SNTBLTYP_CTIME.
struct tstSeasonEntry {
    uint8_t byType;
    uint8_t byStartMonth;
    int8_t byStartWeek;
    uint8_t byStartWeekday;
    int32_t lStart;
    int32_t lSummerDelta;   // minutes added to the standard offset in summer
    uint8_t byEndMonth;
    int8_t byEndWeek;
    uint8_t byEndWeekday;
    int32_t lEnd;
    int32_t lStdOffset;     // minutes east of UTC
    char acName[SEASON_NAME_SIZE];  // always terminated
};

// Log hook: nLevel 3 = error, 6 = info (the daemon's log levels). The default
// writes the text to standard error. nullptr restores the default.
using tSeasonLogHook = void (*)(int nLevel, const char *pszText);
void SetSeasonLogHook(tSeasonLogHook pfnHook);

// Web backend behaviour (see above); off by default.
void SetSeasonWebMode(bool bWeb);

// Clears the table and loads both files. 1 = both loaded; 0 = a file could not
// be opened (entries loaded before stay usable). Invalid entries are refused,
// logged and left empty; the other entries load.
int InitSeason(const char *pszMakerPath, const char *pszUserPath);

// Converts one 62-byte file entry into table entry nIndex (0..99).
// 0 = stored (an empty slot included), -1 = index out of range or entry refused.
int FillSeasonEntry(const uint8_t *pbyFileEntry, int nIndex);

// Copies entry nIndex; its name carries the first 26 characters, the rest of
// acName is zero. -1 for an index outside 0..99 or an empty entry.
int GetSeasonEntry(int nIndex, tstSeasonEntry *pstEntry);

// Copies the full name (at most 30 characters and the terminator, cut to
// nSize - 1). -1 for an index outside 0..99 or an empty entry.
int GetSeasonName(int nIndex, char *pszName, size_t nSize = SEASON_NAME_SIZE);

// Local-time offset of zone nIndex at UTC time tUTC, in seconds added to UTC.
// Result -1 (index outside 0..99: offset untouched; unusable entry: offset 0),
// else SEASON_STATE_SUMMER and SEASON_STATE_ANNOUNCE bits.
int GetSeasonOffset(int nIndex, time_t tUTC, long *plOffset);

// Moment of a yearly rule in the year of pstTime (tm_year), reading the date
// and time of day as UTC: seconds since 1970. A rule with month outside 1..12
// or weekday above 7, a year outside 1900..9999, or a moment time_t cannot
// hold (after 2038-01-19 03:14:07 where it has 32 bits), gives
// SEASON_EPOCH_1993.
time_t ConvertDateTime(const struct tm *pstTime, const tstSeasonDate *pstDate);

// The 42 header bytes of the maker and user file as read (zero when not read).
void GetSeasonHeaderKIRO(uint8_t *pbyHeader);
void GetSeasonHeaderUser(uint8_t *pbyHeader);

// Table version held in a header (bytes 24-25, little-endian)
uint16_t GetSeasonHeaderVersion(const uint8_t *pbyHeader);

// Pure rule evaluation on one entry (no table, no lock): what GetSeasonOffset
// does for an entry. Unusable type: offset 0 and -1.
int CalcSeasonOffset(const tstSeasonEntry *pstEntry, time_t tUTC, long *plOffset);

#endif
