/*
 * Translates season table entries between their 62-byte little-endian file layout and
 * tstSeasonEntry, and decides whether an entry may be loaded. DecodeSeasonFileEntry zeroes the
 * entry, fills only the fields its type stores, then passes it to CheckSeasonEntry, where nullptr
 * means loadable and a string names the refusal. EncodeSeasonFileEntry goes the other way,
 * starting from 62 zero bytes. FindSeasonType maps a type byte to its constant name and
 * source-file word through the four-row astSeasonTypeNames table.
 */
#include "season_file.h"

#include <cstring>

const tstSeasonTypeName astSeasonTypeNames[4] = {
    {SNTBLTYP_NONE, "SNTBLTYP_NONE", "none"},
    {SNTBLTYP_CTIME, "SNTBLTYP_CTIME", "ctime"},
    {SNTBLTYP_SDATE, "SNTBLTYP_SDATE", "sdate"},
    {SNTBLTYP_NOSUMMER, "SNTBLTYP_NOSUMMER", "nosummer"},
};

// Linear search over the four rows; any other byte yields nullptr, which CheckSeasonEntry treats
// as a type it lists but does not check.
const tstSeasonTypeName *FindSeasonType(uint8_t byType)
{
    for (const auto &st : astSeasonTypeNames)
        if (st.byType == byType)
            return &st;
    return nullptr;
}

// Assembles the bytes low first, so the result does not depend on host byte order; the final cast
// makes bit 31 the sign, e.g. FF FF FF FF reads as -1.
static int32_t ReadLE32(const uint8_t *pby)
{
    return (int32_t)((uint32_t)pby[0] | (uint32_t)pby[1] << 8 | (uint32_t)pby[2] << 16 | (uint32_t)pby[3] << 24);
}

static uint16_t ReadLE16(const uint8_t *pby)
{
    return (uint16_t)(pby[0] | pby[1] << 8);
}

static void WriteLE32(uint8_t *pby, int32_t l)
{
    uint32_t ul = (uint32_t)l;
    for (int n = 0; n < 4; ++n)
        pby[n] = (uint8_t)(ul >> (8 * n));
}

static void WriteLE16(uint8_t *pby, uint16_t w)
{
    pby[0] = (uint8_t)w;
    pby[1] = (uint8_t)(w >> 8);
}

// Symmetric bound of 1439 minutes either way; a full day, 1440, is refused.
static bool OffsetOk(int32_t lMinutes)
{
    return lMinutes >= -SEASON_MAX_OFFSET_MIN && lMinutes <= SEASON_MAX_OFFSET_MIN;
}

// Returns the first failing field's reason only, so a rule with month 0 and week 9 reports just
// the month; minutes 1440 (24:00) pass.
static const char *CheckRule(uint8_t byMonth, int8_t byWeek, uint8_t byWeekday, int32_t lMinutes)
{
    if (byMonth < 1 || byMonth > 12)
        return "month not 1..12";
    if (byWeek < SEASON_MIN_RULE_WEEK || byWeek > SEASON_MAX_RULE_WEEK)
        return "week not -5..5";
    if (byWeekday > SEASON_MAX_RULE_WEEKDAY)
        return "weekday not 0..7";
    if (lMinutes < 0 || lMinutes > SEASON_MAX_RULE_MINUTES)
        return "minutes not 0..1440";
    return nullptr;
}

// Checks stop at the first failure in a fixed order: empty slot, name characters, unknown type,
// standard offset, then delta and SDATE rules; the name must be terminated, as
// DecodeSeasonFileEntry ensures.
const char *CheckSeasonEntry(const tstSeasonEntry *pst)
{
    if (pst->byType == SNTBLTYP_NONE)
        return nullptr;
    for (const char *pc = pst->acName; *pc; ++pc)
        if ((unsigned char)*pc < 0x20 || *pc == 0x7f)
            return "control character in name";
    // A type this program has no rule for keeps its type and name: the zone
    // is listed, and its offset is refused when asked for.
    if (!FindSeasonType(pst->byType))
        return nullptr;
    if (!OffsetOk(pst->lStdOffset))
        return "standard offset out of range";
    // NOSUMMER stores no delta or rules, so those fields are not checked; CTIME start and end
    // times are never range-checked here.
    if (pst->byType == SNTBLTYP_NOSUMMER)
        return nullptr;
    if (!OffsetOk(pst->lSummerDelta))
        return "summer delta out of range";
    if (pst->byType == SNTBLTYP_SDATE) {
        const char *pszWhy = CheckRule(pst->byStartMonth, pst->byStartWeek, pst->byStartWeekday, pst->lStart);
        if (pszWhy)
            return pszWhy;
        return CheckRule(pst->byEndMonth, pst->byEndWeek, pst->byEndWeekday, pst->lEnd);
    }
    return nullptr;
}

const char *DecodeSeasonFileEntry(const uint8_t *pby, tstSeasonEntry *pst)
{
    // Zeroing first makes every field the type does not read zero.
    std::memset(pst, 0, sizeof(*pst));
    pst->byType = pby[SNFILE_OFS_TYPE];
    if (pst->byType == SNTBLTYP_NONE)
        return nullptr;
    // Copied whole and terminated at SEASON_NAME_LEN, so a name that fills the field is still a
    // terminated string.
    std::memcpy(pst->acName, pby + SNFILE_OFS_NAME, SEASON_NAME_LEN);
    pst->acName[SEASON_NAME_LEN] = '\0';
    switch (pst->byType) {
    case SNTBLTYP_CTIME:
        pst->lStart = ReadLE32(pby + SNFILE_OFS_START_TIME);
        pst->lEnd = ReadLE32(pby + SNFILE_OFS_END_TIME);
        pst->lSummerDelta = ReadLE32(pby + SNFILE_OFS_DELTA);
        pst->lStdOffset = ReadLE32(pby + SNFILE_OFS_STD);
        break;
    case SNTBLTYP_SDATE:
        pst->byStartMonth = pby[SNFILE_OFS_START_MONTH];
        // The week byte is signed: 0xFF reads as -1, inside the accepted -5..5.
        pst->byStartWeek = (int8_t)pby[SNFILE_OFS_START_WEEK];
        pst->byStartWeekday = pby[SNFILE_OFS_START_WEEKDAY];
        // 16-bit unsigned in the file, so minutes can exceed 1440 but never be negative.
        pst->lStart = ReadLE16(pby + SNFILE_OFS_START_MINUTES);
        pst->byEndMonth = pby[SNFILE_OFS_END_MONTH];
        pst->byEndWeek = (int8_t)pby[SNFILE_OFS_END_WEEK];
        pst->byEndWeekday = pby[SNFILE_OFS_END_WEEKDAY];
        pst->lEnd = ReadLE16(pby + SNFILE_OFS_END_MINUTES);
        pst->lSummerDelta = ReadLE32(pby + SNFILE_OFS_DELTA);
        pst->lStdOffset = ReadLE32(pby + SNFILE_OFS_STD);
        break;
    case SNTBLTYP_NOSUMMER:
        pst->lStdOffset = ReadLE32(pby + SNFILE_OFS_STD);
        break;
    default:
        break;
    }
    // A refused entry still leaves *pst filled with what was decoded.
    return CheckSeasonEntry(pst);
}

void EncodeSeasonFileEntry(const tstSeasonEntry *pst, uint8_t *pby)
{
    std::memset(pby, 0, SEASON_FILE_ENTRY_SIZE);
    pby[SNFILE_OFS_TYPE] = pst->byType;
    if (pst->byType == SNTBLTYP_NONE)
        return;
    // Delta and standard offset are written for every non-empty type, NOSUMMER and unknown types
    // included.
    WriteLE32(pby + SNFILE_OFS_DELTA, pst->lSummerDelta);
    WriteLE32(pby + SNFILE_OFS_STD, pst->lStdOffset);
    if (pst->byType == SNTBLTYP_CTIME) {
        WriteLE32(pby + SNFILE_OFS_START_TIME, pst->lStart);
        WriteLE32(pby + SNFILE_OFS_END_TIME, pst->lEnd);
    } else if (pst->byType == SNTBLTYP_SDATE) {
        pby[SNFILE_OFS_START_MONTH] = pst->byStartMonth;
        pby[SNFILE_OFS_START_WEEK] = (uint8_t)pst->byStartWeek;
        pby[SNFILE_OFS_START_WEEKDAY] = pst->byStartWeekday;
        WriteLE16(pby + SNFILE_OFS_START_MINUTES, (uint16_t)pst->lStart);
        pby[SNFILE_OFS_END_MONTH] = pst->byEndMonth;
        pby[SNFILE_OFS_END_WEEK] = (uint8_t)pst->byEndWeek;
        pby[SNFILE_OFS_END_WEEKDAY] = pst->byEndWeekday;
        WriteLE16(pby + SNFILE_OFS_END_MINUTES, (uint16_t)pst->lEnd);
    }
    // strnlen caps the copy at SEASON_NAME_LEN, so an unterminated name stays inside its field;
    // the remaining bytes stay zero padding.
    size_t nLen = strnlen(pst->acName, SEASON_NAME_LEN);
    std::memcpy(pby + SNFILE_OFS_NAME, pst->acName, nLen);
}
