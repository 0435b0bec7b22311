// The loaded season table: loading, look-ups and the module's one mutex.
#include "season.h"
#include "season_file.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The whole loaded state: maker entries at indices 0 .. SEASON_MAKER_ENTRIES - 1, user entries
// after them, plus each file's header bytes as read.
struct tstSeasonTable {
    tstSeasonEntry astEntry[SEASON_ENTRIES];
    uint8_t abyHeaderKIRO[SEASON_HEADER_SIZE];
    uint8_t abyHeaderUser[SEASON_HEADER_SIZE];
};

// Guards stSeason and bSeasonWebMode; the log hook is atomic instead, so logging needs no lock.
std::mutex mtxSeason;
tstSeasonTable stSeason;  // guarded by mtxSeason
bool bSeasonWebMode = false;

void DefaultLog(int, const char *pszText)
{
    std::fprintf(stderr, "%s\n", pszText);
}

std::atomic<tSeasonLogHook> pfnSeasonLog{DefaultLog};

void SeasonLog(int nLevel, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));
void SeasonLog(int nLevel, const char *pszFormat, ...)
{
    // vsnprintf cuts messages longer than 255 characters.
    char acText[256];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(acText, sizeof(acText), pszFormat, args);
    va_end(args);
    // The hook is loaded once per message, so a concurrent SetSeasonLogHook affects only later
    // messages.
    pfnSeasonLog.load()(nLevel, acText);
}


// Reads one table file into entries nFirst .. nFirst + nSlots - 1 of *pstTable.
// false when the file cannot be opened.
bool LoadSeasonFile(tstSeasonTable *pstTable, const char *pszPath, uint8_t *pbyHeader, int nFirst, int nSlots)
{
    FILE *pFile = std::fopen(pszPath, "rb");
    if (!pFile)
        return false;
    std::fread(pbyHeader, 1, SEASON_HEADER_SIZE, pFile);
    for (int i = 0; i < nSlots; ++i) {
        uint8_t abyEntry[SEASON_FILE_ENTRY_SIZE];
        size_t nRead = std::fread(abyEntry, 1, sizeof(abyEntry), pFile);
        // End of file on an entry boundary ends the file normally; slots not reached keep their
        // zeroes from InitSeason.
        if (nRead == 0)
            break;
        if (nRead < sizeof(abyEntry)) {
            SeasonLog(3, "InitSeason: %s: entry %d cut short, refused", pszPath, nFirst + i);
            break;
        }
        tstSeasonEntry stEntry;
        const char *pszWhy = DecodeSeasonFileEntry(abyEntry, &stEntry);
        // A refused entry only costs its own slot: later entries still load at their own indices.
        if (pszWhy) {
            SeasonLog(3, "InitSeason: %s: entry %d refused: %s", pszPath, nFirst + i, pszWhy);
            continue;
        }
        pstTable->astEntry[nFirst + i] = stEntry;
    }
    std::fclose(pFile);
    return true;
}

} // namespace

void SetSeasonLogHook(tSeasonLogHook pfnHook)
{
    // A null hook restores the stderr default, so pfnSeasonLog is never null when called.
    pfnSeasonLog = pfnHook ? pfnHook : DefaultLog;
}

void SetSeasonWebMode(bool bWeb)
{
    std::lock_guard<std::mutex> lock(mtxSeason);
    bSeasonWebMode = bWeb;
}

int InitSeason(const char *pszMakerPath, const char *pszUserPath)
{
    // Built aside and published whole under the mutex: readers never see a
    // cleared or half-filled table and wait only for the copy.
    tstSeasonTable stNew;
    std::memset(&stNew, 0, sizeof(stNew));
    // 1 only when both files open; a missing maker file skips the user file because of the
    // short-circuit.
    int nResult = 0;
    if (LoadSeasonFile(&stNew, pszMakerPath, stNew.abyHeaderKIRO, 0, SEASON_MAKER_ENTRIES) &&
        LoadSeasonFile(&stNew, pszUserPath, stNew.abyHeaderUser, SEASON_MAKER_ENTRIES, SEASON_USER_ENTRIES))
        nResult = 1;

    std::lock_guard<std::mutex> lock(mtxSeason);
    // Published even when a file could not be opened, so a missing file leaves its entries zeroed.
    stSeason = stNew;
    return nResult;
}

// Decoding and checking run before the lock; a refused entry leaves the slot unchanged.
int FillSeasonEntry(const uint8_t *pbyFileEntry, int nIndex)
{
    if (nIndex < 0 || nIndex >= SEASON_ENTRIES)
        return -1;
    tstSeasonEntry stEntry;
    const char *pszWhy = DecodeSeasonFileEntry(pbyFileEntry, &stEntry);
    if (pszWhy) {
        SeasonLog(3, "FillSeasonEntry: entry %d refused: %s", nIndex, pszWhy);
        return -1;
    }
    std::lock_guard<std::mutex> lock(mtxSeason);
    stSeason.astEntry[nIndex] = stEntry;
    return 0;
}

int GetSeasonEntry(int nIndex, tstSeasonEntry *pstEntry)
{
    if (nIndex < 0 || nIndex >= SEASON_ENTRIES)
        return -1;
    std::lock_guard<std::mutex> lock(mtxSeason);
    const tstSeasonEntry &st = stSeason.astEntry[nIndex];
    if (st.byType == SNTBLTYP_NONE)
        return -1;
    *pstEntry = st;
    // Clears the copy's name from SEASON_ENTRY_NAME_LEN on, so the caller gets a name cut to that
    // length and terminated.
    std::memset(pstEntry->acName + SEASON_ENTRY_NAME_LEN, 0, SEASON_NAME_SIZE - SEASON_ENTRY_NAME_LEN);
    return 0;
}

int GetSeasonName(int nIndex, char *pszName, size_t nSize)
{
    if (nIndex < 0 || nIndex >= SEASON_ENTRIES || nSize == 0)
        return -1;
    std::lock_guard<std::mutex> lock(mtxSeason);
    const tstSeasonEntry &st = stSeason.astEntry[nIndex];
    if (st.byType == SNTBLTYP_NONE)
        return -1;
    // With nSize at least 1, snprintf cuts to nSize - 1 characters and terminates.
    std::snprintf(pszName, nSize, "%s", st.acName);
    return 0;
}

int GetSeasonOffset(int nIndex, time_t tUTC, long *plOffset)
{
    // Taken before the trace lines because bSeasonWebMode is guarded too.
    std::lock_guard<std::mutex> lock(mtxSeason);
    if (bSeasonWebMode)
        std::printf("GetSeasonOffset: %i\n", nIndex);
    if (nIndex < 0 || nIndex >= SEASON_ENTRIES)
        return -1;
    const tstSeasonEntry &st = stSeason.astEntry[nIndex];
    if (bSeasonWebMode) {
        const tstSeasonTypeName *pstType = FindSeasonType(st.byType);
        if (pstType)
            std::printf("GetSeasonOffset: %s\n", pstType->pszConst);
        else
            std::printf("GetSeasonOffset: type %i\n", st.byType);
        if (st.byType == SNTBLTYP_NONE)
            return -1;  // the web backend leaves the offset as it was
    }
    // Outside web mode an empty slot reaches CalcSeasonOffset, whose default case sets *plOffset
    // to 0 and returns -1.
    return CalcSeasonOffset(&st, tUTC, plOffset);
}

void GetSeasonHeaderKIRO(uint8_t *pbyHeader)
{
    std::lock_guard<std::mutex> lock(mtxSeason);
    std::memcpy(pbyHeader, stSeason.abyHeaderKIRO, SEASON_HEADER_SIZE);
}

void GetSeasonHeaderUser(uint8_t *pbyHeader)
{
    std::lock_guard<std::mutex> lock(mtxSeason);
    std::memcpy(pbyHeader, stSeason.abyHeaderUser, SEASON_HEADER_SIZE);
}

// Low byte first: bytes 0x05 0x01 give 0x0105, i.e. 261.
uint16_t GetSeasonHeaderVersion(const uint8_t *pbyHeader)
{
    return (uint16_t)(pbyHeader[SEASON_HEADER_OFS_VERSION] | pbyHeader[SEASON_HEADER_OFS_VERSION + 1] << 8);
}
