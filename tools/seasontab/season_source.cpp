/*
 * Reads the text form of a season table into a tstSeasonSource, turns that into the binary file
 * image, and turns decoded entries back into text. ParseSeasonSource walks the lines: it handles
 * the table, version and title directives itself and passes every other line to ParseZone.
 * ParseZone parses the fields with ParseOffset, ParseRule and ParseMoment, checks the entry with
 * CheckSeasonEntry and stores it in the slot found by subtracting nBase. The table directive must
 * precede any zone, because it sets nBase and sizes astEntry. BuildSeasonFile lays out the header
 * and every slot through EncodeSeasonFileEntry, and FormatSeasonEntry writes an entry in source
 * notation using FormatOffset, FormatRule and FormatMoment.
 */
#include "season_source.h"
#include "season_file.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <sstream>

namespace {

// Month names map index n to month n+1; weekday names map index 0 to Sunday.
const char *const apszMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const apszWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// strtol also takes a sign and leading whitespace; empty text, text over 12 characters, trailing
// characters and values outside lMin..lMax are refused, and *pl is written only on success.
bool ParseInt(const std::string &s, long lMin, long lMax, long *pl)
{
    if (s.empty() || s.size() > 12)
        return false;
    char *pEnd = nullptr;
    long l = std::strtol(s.c_str(), &pEnd, 10);
    if (*pEnd != '\0' || l < lMin || l > lMax)
        return false;
    *pl = l;
    return true;
}

// Digits only, so "+5" or " 5" are refused here even though ParseInt would take them.
bool ParseDigits(const std::string &s, long lMin, long lMax, long *pl)
{
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return ParseInt(s, lMin, lMax, pl);
}

// "HH:MM" -> minutes, 00:00 .. 24:00
bool ParseClock(const std::string &s, int32_t *plMinutes)
{
    // Hours 0..24, minutes 0..59, and the total is capped by SEASON_MAX_RULE_MINUTES; "2:5" gives
    // 125 and "02:00" gives 120.
    size_t nColon = s.find(':');
    long lH, lM;
    if (nColon == std::string::npos || !ParseDigits(s.substr(0, nColon), 0, 24, &lH) ||
        !ParseDigits(s.substr(nColon + 1), 0, 59, &lM) || lH * 60 + lM > SEASON_MAX_RULE_MINUTES)
        return false;
    *plMinutes = (int32_t)(lH * 60 + lM);
    return true;
}

// "+H:MM", "-H:MM", "+H" -> minutes
bool ParseOffset(const std::string &s, int32_t *plMinutes)
{
    // A sign is required; "-3:30" gives -210, "+1" gives 60, and hours may be 0..23.
    if (s.size() < 2 || (s[0] != '+' && s[0] != '-'))
        return false;
    std::string sRest = s.substr(1);
    long lH, lM = 0;
    size_t nColon = sRest.find(':');
    if (nColon == std::string::npos) {
        if (!ParseDigits(sRest, 0, 23, &lH))
            return false;
    } else if (!ParseDigits(sRest.substr(0, nColon), 0, 23, &lH) || !ParseDigits(sRest.substr(nColon + 1), 0, 59, &lM)) {
        return false;
    }
    *plMinutes = (int32_t)((s[0] == '-' ? -1 : 1) * (lH * 60 + lM));
    return true;
}

// Names match without regard to case, and index n becomes n+lMin: "mar" with lMin 1 gives 3, and
// "sun" with lMin 0 gives 0. Any other text must be a number in range.
bool ParseName(const std::string &s, const char *const *apszNames, int nNames, long lMin, long lMax, long *pl)
{
    for (int n = 0; n < nNames; ++n)
        if (strcasecmp(s.c_str(), apszNames[n]) == 0) {
            *pl = n + lMin;
            return true;
        }
    return ParseInt(s, lMin, lMax, pl);
}

// "Mar/last/Sun/02:00"
bool ParseRule(const std::string &s, uint8_t *pbyMonth, int8_t *pbyWeek, uint8_t *pbyWeekday, int32_t *plMinutes)
{
    // "Mar/last/Sun/02:00" splits into four parts and gives month 3, week -1, weekday 0 and 120
    // minutes.
    std::vector<std::string> asPart;
    std::stringstream ss(s);
    std::string sPart;
    while (std::getline(ss, sPart, '/'))
        asPart.push_back(sPart);
    long lMonth, lWeek, lWeekday;
    if (asPart.size() != 4 || !ParseName(asPart[0], apszMonths, 12, 1, 12, &lMonth))
        return false;
    // "last" is stored as -1; any other week must be a number within
    // SEASON_MIN_RULE_WEEK..SEASON_MAX_RULE_WEEK.
    if (asPart[1] == "last")
        lWeek = -1;
    else if (!ParseInt(asPart[1], SEASON_MIN_RULE_WEEK, SEASON_MAX_RULE_WEEK, &lWeek))
        return false;
    if (!ParseName(asPart[2], apszWeekdays, 7, 0, SEASON_MAX_RULE_WEEKDAY, &lWeekday) || !ParseClock(asPart[3], plMinutes))
        return false;
    *pbyMonth = (uint8_t)lMonth;
    *pbyWeek = (int8_t)lWeek;
    *pbyWeekday = (uint8_t)lWeekday;
    return true;
}

// "YYYY-MM-DDTHH:MM[:SS]" -> seconds since 1993 of that wall-clock time
bool ParseMoment(const std::string &s, int32_t *plSecs)
{
    struct tm stTm = {};
    char cExtra;
    int nSec = 0;
    // The trailing %c catches extra text: a seventh converted field makes the count 7, which is
    // refused; 5 fields means no seconds were given.
    int nFields = std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &stTm.tm_year, &stTm.tm_mon, &stTm.tm_mday,
                              &stTm.tm_hour, &stTm.tm_min, &nSec, &cExtra);
    if (nFields != 5 && nFields != 6)
        return false;
    if (stTm.tm_year < 1993 || stTm.tm_year > 2099 || stTm.tm_mon < 1 || stTm.tm_mon > 12 || stTm.tm_mday < 1 ||
        stTm.tm_mday > 31 || stTm.tm_hour > 23 || stTm.tm_min > 59 || nSec < 0 || nSec > 59)
        return false;
    // Moves year and month into struct tm's conventions before timegm.
    stTm.tm_year -= 1900;
    stTm.tm_mon -= 1;
    stTm.tm_sec = nSec;
    const int nDay = stTm.tm_mday;
    // timegm normalises an impossible day into the next month, so a changed tm_mday reveals that
    // the day does not exist.
    int64_t nSecs = (int64_t)timegm(&stTm) - SEASON_EPOCH_1993;
    if (stTm.tm_mday != nDay)  // 31 April and the like
        return false;
    *plSecs = (int32_t)(uint32_t)nSecs;
    return true;
}

// -210 gives "-3:30", 60 gives "+1:00", and zero is written with '+'.
std::string FormatOffset(int32_t lMinutes)
{
    char ac[32];
    long l = lMinutes < 0 ? -(long)lMinutes : lMinutes;
    std::snprintf(ac, sizeof(ac), "%c%ld:%02ld", lMinutes < 0 ? '-' : '+', l / 60, l % 60);
    return ac;
}

// Out-of-range month or weekday values are printed as numbers, so a decoded entry is always shown;
// week -1 prints "last" and 1440 minutes print "24:00".
std::string FormatRule(uint8_t byMonth, int8_t byWeek, uint8_t byWeekday, int32_t lMinutes)
{
    char ac[64];
    std::string sWeek = byWeek == -1 ? "last" : std::to_string(byWeek);
    std::string sMonth = byMonth >= 1 && byMonth <= 12 ? apszMonths[byMonth - 1] : std::to_string(byMonth);
    std::string sDay = byWeekday < 7 ? apszWeekdays[byWeekday] : std::to_string(byWeekday);
    std::snprintf(ac, sizeof(ac), "%s/%s/%s/%02ld:%02ld", sMonth.c_str(), sWeek.c_str(), sDay.c_str(),
                  (long)lMinutes / 60, (long)lMinutes % 60);
    return ac;
}

// Seconds are printed only when nonzero, matching the optional seconds ParseMoment accepts.
std::string FormatMoment(int32_t lSecs)
{
    time_t t = (time_t)((int64_t)(uint32_t)lSecs + SEASON_EPOCH_1993);
    struct tm stTm;
    gmtime_r(&t, &stTm);
    char ac[64];
    std::strftime(ac, sizeof(ac), stTm.tm_sec ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%dT%H:%M", &stTm);
    return ac;
}

const tstSeasonTypeName *FindTypeWord(const std::string &s)
{
    // An entry whose type is SNTBLTYP_NONE is never matched, so no zone line can create an empty
    // slot.
    for (const auto &st : astSeasonTypeNames)
        if (s == st.pszWord && st.byType != SNTBLTYP_NONE)
            return &st;
    return nullptr;
}

// One zone line; nullptr = ok, else the reason.
const char *ParseZone(std::istringstream &ss, const std::string &sIndex, tstSeasonSource *pst, int *pnSlot)
{
    std::string sType, sStd, sDelta, sStart, sEnd, sName;
    long lIndex;
    // This test comes first, so any first word that is neither a directive nor a number is
    // reported as an unknown directive.
    if (!ParseDigits(sIndex, 0, SEASON_ENTRIES - 1, &lIndex))
        return "unknown directive or bad index";
    if (pst->nSlots == 0)
        return "zone before the table directive";
    // Indices are absolute: with "table user", index 85 lands in slot 5.
    if (lIndex < pst->nBase || lIndex >= pst->nBase + pst->nSlots)
        return "index outside this table";
    // Five whitespace-separated fields; NAME is the trimmed rest of the line and may be empty or
    // contain spaces.
    if (!(ss >> sType >> sStd >> sDelta >> sStart >> sEnd))
        return "too few fields";
    std::getline(ss, sName);
    sName.erase(0, sName.find_first_not_of(" \t"));
    sName.erase(sName.find_last_not_of(" \t\r") + 1);
    if (sName.size() > SEASON_NAME_LEN)
        return "name longer than 30 characters";

    tstSeasonEntry st = {};
    const tstSeasonTypeName *pstType = FindTypeWord(sType);
    if (!pstType)
        return "type is not nosummer, sdate or ctime";
    st.byType = pstType->byType;
    if (!ParseOffset(sStd, &st.lStdOffset))
        return "bad standard offset";
    // nosummer requires a literal "-" in all three fields, and its delta, rules and times stay
    // zero.
    if (st.byType == SNTBLTYP_NOSUMMER) {
        if (sDelta != "-" || sStart != "-" || sEnd != "-")
            return "nosummer takes - for delta, start and end";
    } else {
        if (!ParseOffset(sDelta, &st.lSummerDelta))
            return "bad summer delta";
        if (st.byType == SNTBLTYP_SDATE) {
            if (!ParseRule(sStart, &st.byStartMonth, &st.byStartWeek, &st.byStartWeekday, &st.lStart))
                return "bad start rule";
            if (!ParseRule(sEnd, &st.byEndMonth, &st.byEndWeek, &st.byEndWeekday, &st.lEnd))
                return "bad end rule";
        } else {
            if (!ParseMoment(sStart, &st.lStart))
                return "bad start time";
            if (!ParseMoment(sEnd, &st.lEnd))
                return "bad end time";
        }
    }
    // acName was zeroed along with st, so the bytes after the name stay zero.
    std::memcpy(st.acName, sName.data(), sName.size());
    if (const char *pszWhy = CheckSeasonEntry(&st))
        return pszWhy;
    *pnSlot = (int)lIndex - pst->nBase;
    // Empty slots come from tstSeasonEntry{}, whose type is 0, the empty type, so a nonzero type
    // means the index was already filled.
    if (pst->astEntry[*pnSlot].byType != SNTBLTYP_NONE)
        return "index used twice";
    pst->astEntry[*pnSlot] = st;
    return nullptr;
}

} // namespace

int ParseSeasonSource(const std::string &sText, tstSeasonSource *pst, std::string *psError)
{
    *pst = tstSeasonSource{};
    std::istringstream ssText(sText);
    std::string sLine;
    int nLine = 0;
    // Blank and comment lines are counted too, so "line N" in an error matches the text line. A
    // comment may be indented, since only the first word is tested.
    while (std::getline(ssText, sLine)) {
        ++nLine;
        std::istringstream ss(sLine);
        std::string sWord;
        if (!(ss >> sWord) || sWord[0] == '#')
            continue;
        const char *pszWhy = nullptr;
        if (sWord == "table") {
            std::string sKind, sMore;
            ss >> sKind;
            // A refused table line still reaches the assign below, but the parse then ends with an
            // error.
            if (pst->nSlots != 0)
                pszWhy = "second table directive";
            else if (ss >> sMore)
                pszWhy = "table takes one word";
            else if (sKind == "maker")
                pst->nBase = 0, pst->nSlots = SEASON_MAKER_ENTRIES;
            else if (sKind == "user")
                pst->nBase = SEASON_MAKER_ENTRIES, pst->nSlots = SEASON_USER_ENTRIES;
            else
                pszWhy = "table is maker or user";
            // Fills the table with nSlots empty entries, which is what ParseZone's duplicate test
            // relies on.
            pst->astEntry.assign(pst->nSlots, tstSeasonEntry{});
        } else if (sWord == "version") {
            std::string sValue, sMore;
            long l;
            ss >> sValue;
            // Exactly one word of digits in 0..65535.
            if ((ss >> sMore) || !ParseDigits(sValue, 0, 65535, &l))
                pszWhy = "version is a number 0..65535";
            else
                pst->wVersion = (uint16_t)l;
        } else if (sWord == "title") {
            // A later title line replaces an earlier one; trailing '\r' is trimmed so CR LF
            // sources work.
            std::getline(ss, pst->sTitle);
            pst->sTitle.erase(0, pst->sTitle.find_first_not_of(" \t"));
            pst->sTitle.erase(pst->sTitle.find_last_not_of(" \t\r") + 1);
            if (pst->sTitle.size() > SEASON_TITLE_LEN)
                pszWhy = "title longer than 24 characters";
        } else {
            int nSlot;
            pszWhy = ParseZone(ss, sWord, pst, &nSlot);
        }
        if (pszWhy) {
            *psError = "line " + std::to_string(nLine) + ": " + pszWhy;
            return -1;
        }
    }
    // A source with no table line is refused even when it holds nothing else.
    if (pst->nSlots == 0) {
        *psError = "no table directive";
        return -1;
    }
    return 0;
}

std::vector<uint8_t> BuildSeasonFile(const tstSeasonSource &st)
{
    // The image starts zero-filled, so unused title bytes stay zero; each slot record follows the
    // header at a fixed stride.
    std::vector<uint8_t> aby(SEASON_HEADER_SIZE + st.astEntry.size() * SEASON_FILE_ENTRY_SIZE, 0);
    std::memcpy(aby.data(), st.sTitle.data(), std::min<size_t>(st.sTitle.size(), SEASON_TITLE_LEN));
    // The version is stored low byte first: 258 gives bytes 2, 1.
    aby[SEASON_HEADER_OFS_VERSION] = (uint8_t)st.wVersion;
    aby[SEASON_HEADER_OFS_VERSION + 1] = (uint8_t)(st.wVersion >> 8);
    for (size_t n = 0; n < st.astEntry.size(); ++n)
        EncodeSeasonFileEntry(&st.astEntry[n], aby.data() + SEASON_HEADER_SIZE + n * SEASON_FILE_ENTRY_SIZE);
    return aby;
}

std::string FormatSeasonEntry(const tstSeasonEntry &st)
{
    const tstSeasonTypeName *pstType = FindSeasonType(st.byType);
    // A type FindSeasonType does not know is printed as its number.
    std::string s = pstType ? pstType->pszWord : std::to_string(st.byType);
    s += " " + FormatOffset(st.lStdOffset);
    switch (st.byType) {
    case SNTBLTYP_SDATE:
        s += " " + FormatOffset(st.lSummerDelta) + " " +
             FormatRule(st.byStartMonth, st.byStartWeek, st.byStartWeekday, st.lStart) + " " +
             FormatRule(st.byEndMonth, st.byEndWeek, st.byEndWeekday, st.lEnd);
        break;
    case SNTBLTYP_CTIME:
        s += " " + FormatOffset(st.lSummerDelta) + " " + FormatMoment(st.lStart) + " " + FormatMoment(st.lEnd);
        break;
    default:
        // Covers nosummer and any unknown type alike.
        s += " - - -";
        break;
    }
    return s + " " + st.acName;
}
