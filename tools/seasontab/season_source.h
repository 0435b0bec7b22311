/*
 * season_source - the readable source of a season table and its translation
 * into the binary table file.
 *
 * One line per zone; '#' starts a comment line. Directives:
 *   table maker|user      which file this is (indices 0..79 or 80..99); first
 *   version N             table version 0..65535 (header bytes 24-25)
 *   title TEXT            up to 24 characters kept in header bytes 0..23
 * Zone lines:
 *   INDEX TYPE STD DELTA START END NAME
 *   TYPE   nosummer | sdate | ctime
 *   STD    standard offset from UTC, east positive: +1:00, -3:30, +0:00
 *   DELTA  summer delta (+1:00) or - for nosummer
 *   START, END
 *          sdate: MONTH/WEEK/WEEKDAY/HH:MM, e.g. Mar/last/Sun/02:00
 *                 WEEK 1..5, last (= -1), -2..-5, 0 (the one after the last)
 *                 START in local standard time, END in local summer time;
 *                 24:00 is midnight at the end of the day
 *          ctime: YYYY-MM-DDTHH:MM, START in local standard time, END in
 *                 local summer time
 *          nosummer: -
 *   NAME   the rest of the line, at most 30 characters
 */
#ifndef SEASON_SOURCE_H
#define SEASON_SOURCE_H

#include "season.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int SEASON_TITLE_LEN = 24;

struct tstSeasonSource {
    int nBase;     // first index: 0 maker, 80 user
    int nSlots;    // 80 maker, 20 user
    uint16_t wVersion;
    std::string sTitle;
    std::vector<tstSeasonEntry> astEntry;  // nSlots entries, type 0 = empty
};

// Parses a source text. 0 = ok; -1 = error, *psError holds "line N: reason".
int ParseSeasonSource(const std::string &sText, tstSeasonSource *pstSource, std::string *psError);

// The binary file: header and every slot.
std::vector<uint8_t> BuildSeasonFile(const tstSeasonSource &stSource);

// The fields TYPE STD DELTA START END NAME of an entry in source notation.
std::string FormatSeasonEntry(const tstSeasonEntry &stEntry);

#endif
