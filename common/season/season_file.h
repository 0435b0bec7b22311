/*
 * season_file - the binary format of the season table files, shared by the
 * loader and the table tool.
 *
 * Little-endian. A 42-byte header (bytes 24-25: table version, the other bytes
 * are kept as read), then 62-byte entries: up to 80 in the maker file, up to
 * 20 in the user file.
 */
#ifndef SEASON_FILE_H
#define SEASON_FILE_H

#include "season.h"

constexpr int SEASON_FILE_ENTRY_SIZE = 62;
constexpr int SEASON_HEADER_OFS_VERSION = 24;

// Byte offsets inside one file entry
enum : int {
    SNFILE_OFS_DELTA = 0,          // int32 summer delta, minutes
    SNFILE_OFS_STD = 4,            // int32 standard offset, minutes
    SNFILE_OFS_START_TIME = 8,     // int32 seconds since 1993, local standard time (CTIME)
    SNFILE_OFS_END_TIME = 12,      // int32 seconds since 1993, local summer time (CTIME)
    SNFILE_OFS_START_MONTH = 16,   // uint8
    SNFILE_OFS_START_WEEK = 17,    // int8
    SNFILE_OFS_START_WEEKDAY = 18, // uint8
    SNFILE_OFS_START_MINUTES = 20, // uint16, local standard time
    SNFILE_OFS_END_MONTH = 22,
    SNFILE_OFS_END_WEEK = 23,
    SNFILE_OFS_END_WEEKDAY = 24,
    SNFILE_OFS_END_MINUTES = 26,   // uint16, local summer time
    SNFILE_OFS_TYPE = 28,          // uint8
    SNFILE_OFS_NAME = 31,          // char[30], zero-padded
};

// Bounds an entry must keep to be loaded
constexpr int32_t SEASON_MAX_OFFSET_MIN = 24 * 60 - 1;  // |standard offset|, |summer delta|
constexpr int SEASON_MAX_RULE_MINUTES = 24 * 60;        // 24:00 = midnight at the day's end
constexpr int SEASON_MIN_RULE_WEEK = -5;
constexpr int SEASON_MAX_RULE_WEEK = 5;
constexpr int SEASON_MAX_RULE_WEEKDAY = 7;

// The entry types: constant name (trace lines) and source-file word
struct tstSeasonTypeName {
    uint8_t byType;
    const char *pszConst;
    const char *pszWord;
};
extern const tstSeasonTypeName astSeasonTypeNames[4];
const tstSeasonTypeName *FindSeasonType(uint8_t byType);

// Decodes a file entry: only the fields of the entry's own type are filled,
// the rest of *pstEntry is zero (an entry of another type than the known ones
// keeps only its type and name). Returns nullptr when the entry may be loaded
// (empty slots included), else the reason it is refused.
const char *DecodeSeasonFileEntry(const uint8_t *pbyFileEntry, tstSeasonEntry *pstEntry);

// Checks a decoded entry; nullptr = valid.
const char *CheckSeasonEntry(const tstSeasonEntry *pstEntry);

// Writes the 62 bytes of an entry (bytes the format leaves unread are zero).
void EncodeSeasonFileEntry(const tstSeasonEntry *pstEntry, uint8_t *pbyFileEntry);

#endif
