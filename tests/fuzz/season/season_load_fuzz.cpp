// Fuzz target: the season table loader and the table source parser.
//
// Every input is loaded as both table files (maker and user) and parsed as a
// table source. Whatever the bytes, loading never reads out of bounds, every
// entry that loads keeps to the bounds the loader checks, look-ups give only
// the documented results, and a source that compiles yields only entries the
// loader accepts.
#include "season.h"
#include "season_file.h"
#include "season_source.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

int TableFd()
{
    static int nFd = memfd_create("season_fuzz", 0);
    return nFd;
}

void NoLog(int, const char *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t nSize)
{
    SetSeasonLogHook(NoLog);
    int nFd = TableFd();
    Check(nFd >= 0);
    Check(ftruncate(nFd, 0) == 0);
    Check(pwrite(nFd, pbyData, nSize, 0) == (ssize_t)nSize);
    const std::string sPath = "/proc/self/fd/" + std::to_string(nFd);
    Check(InitSeason(sPath.c_str(), sPath.c_str()) == 1);

    // instants from the input's first bytes, plus fixed ones around the epoch edges
    int64_t anTimes[4] = {0, 1792888200, (int64_t)SEASON_EPOCH_1993 - 1, 4294967295LL + SEASON_EPOCH_1993};
    if (nSize >= 8) {
        int64_t n;
        std::memcpy(&n, pbyData, sizeof(n));
        anTimes[0] = n >> 8;  // keep the year within what the calendar converts
    }
    for (int i = -1; i <= SEASON_ENTRIES; ++i) {
        tstSeasonEntry st;
        char acName[SEASON_NAME_SIZE];
        const bool bEntry = GetSeasonEntry(i, &st) == 0;
        Check(bEntry == (GetSeasonName(i, acName) == 0));
        if (bEntry) {
            Check(std::strlen(acName) <= SEASON_NAME_LEN);
            Check(CheckSeasonEntry(&st) == nullptr);
        }
        for (int64_t t : anTimes) {
            long lOffset = -1;
            int nResult = GetSeasonOffset(i, (time_t)t, &lOffset);
            Check(nResult >= -1 && nResult <= 3);
            // an entry of a type without a rule is listed but has no offset
            Check(bEntry && FindSeasonType(st.byType) != nullptr ? nResult >= 0 : nResult == -1);
            Check(lOffset >= -2L * SEASON_MAX_OFFSET_MIN * 60 && lOffset <= 2L * SEASON_MAX_OFFSET_MIN * 60);
        }
    }

    tstSeasonSource stSource;
    std::string sError;
    if (ParseSeasonSource(std::string((const char *)pbyData, nSize), &stSource, &sError) == 0) {
        std::vector<uint8_t> aby = BuildSeasonFile(stSource);
        for (size_t n = 0; n < stSource.astEntry.size(); ++n) {
            tstSeasonEntry st;
            Check(DecodeSeasonFileEntry(aby.data() + SEASON_HEADER_SIZE + n * SEASON_FILE_ENTRY_SIZE, &st) == nullptr);
        }
    }
    return 0;
}
