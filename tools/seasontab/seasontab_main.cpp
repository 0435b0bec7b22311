// seasontab - list, evaluate, compile and dump season table files.
//
//   seasontab [--maker FILE] [--user FILE] list [MAKER USER]
//   seasontab [--maker FILE] [--user FILE] offset INDEX UTC_SECONDS...
//   seasontab compile SOURCE OUT
//   seasontab dump FILE
//
// Tables are read only from the paths given, or /etc/krsn.tbl and
// /etc/usersn.tbl.
#include "season.h"
#include "season_file.h"
#include "season_source.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Files over 1 MiB are refused.
constexpr long MAX_FILE_SIZE = 1 << 20;

void Usage()
{
    std::fputs("usage: seasontab [--maker FILE] [--user FILE] list [MAKER USER]\n"
               "       seasontab [--maker FILE] [--user FILE] offset INDEX UTC_SECONDS...\n"
               "       seasontab compile SOURCE OUT\n"
               "       seasontab dump FILE\n",
               stderr);
}

bool ReadWholeFile(const char *pszPath, std::string *ps)
{
    FILE *pFile = std::fopen(pszPath, "rb");
    if (!pFile) {
        std::fprintf(stderr, "seasontab: %s: %s\n", pszPath, std::strerror(errno));
        return false;
    }
    char ac[4096];
    size_t n;
    ps->clear();
    // Reading stops once the text exceeds the limit, so at most one 4096-byte chunk past it is
    // read before the size test refuses the file.
    while ((n = std::fread(ac, 1, sizeof(ac), pFile)) > 0 && (long)ps->size() <= MAX_FILE_SIZE)
        ps->append(ac, n);
    bool bErr = std::ferror(pFile);
    std::fclose(pFile);
    if (bErr || (long)ps->size() > MAX_FILE_SIZE) {
        std::fprintf(stderr, "seasontab: %s: %s\n", pszPath, bErr ? "read error" : "file too large");
        return false;
    }
    return true;
}

// Writes the file through a temporary file and a rename, so OUT is never half written.
bool WriteFileAtomic(const char *pszPath, const std::vector<uint8_t> &aby)
{
    // The temporary file sits next to OUT, so the rename stays within one file system; the pid
    // keeps concurrent runs apart.
    std::string sTmp = std::string(pszPath) + ".tmp" + std::to_string(getpid());
    FILE *pFile = std::fopen(sTmp.c_str(), "wb");
    if (!pFile) {
        std::fprintf(stderr, "seasontab: %s: %s\n", sTmp.c_str(), std::strerror(errno));
        return false;
    }
    // Every step runs even after one fails, so the file is always closed; fsync comes before the
    // rename so that the new name never points at unwritten data.
    bool bOk = std::fwrite(aby.data(), 1, aby.size(), pFile) == aby.size();
    bOk = std::fflush(pFile) == 0 && bOk;
    bOk = fsync(fileno(pFile)) == 0 && bOk;
    bOk = std::fclose(pFile) == 0 && bOk;
    if (!bOk || std::rename(sTmp.c_str(), pszPath) != 0) {
        std::fprintf(stderr, "seasontab: %s: %s\n", pszPath, std::strerror(errno));
        std::remove(sTmp.c_str());
        return false;
    }
    return true;
}

bool ParseLong(const char *psz, long long *pll)
{
    char *pEnd = nullptr;
    errno = 0;
    // The whole string must be a base-10 integer; errno reports overflow.
    long long ll = std::strtoll(psz, &pEnd, 10);
    if (*psz == '\0' || *pEnd != '\0' || errno != 0)
        return false;
    *pll = ll;
    return true;
}

// Loads the tables; complains when one cannot be opened but keeps what loaded.
bool Load(const char *pszMaker, const char *pszUser)
{
    // Only a result of 1 counts as success. Otherwise the command still runs on whatever loaded
    // and exits with 1.
    if (InitSeason(pszMaker, pszUser) == 1)
        return true;
    std::fprintf(stderr, "seasontab: cannot open %s or %s\n", pszMaker, pszUser);
    return false;
}

int CmdList(const char *pszMaker, const char *pszUser)
{
    bool bOk = Load(pszMaker, pszUser);
    for (int i = 0; i < SEASON_ENTRIES; ++i) {
        tstSeasonEntry st;
        char acName[SEASON_NAME_SIZE];
        // Only indices whose entry and name are both available are printed, as "index type name".
        if (GetSeasonEntry(i, &st) == 0 && GetSeasonName(i, acName, sizeof(acName)) == 0)
            std::printf("%d %d %s\n", i, st.byType, acName);
    }
    return bOk ? 0 : 1;
}

int CmdOffset(const char *pszMaker, const char *pszUser, int argc, char **argv)
{
    long long llIndex;
    if (argc < 2 || !ParseLong(argv[0], &llIndex)) {
        Usage();
        return 2;
    }
    bool bOk = Load(pszMaker, pszUser);
    // Indices outside -1..SEASON_ENTRIES become SEASON_ENTRIES, so a huge value is not narrowed
    // into an unrelated int. GetSeasonOffset then decides what an out-of-range index yields.
    int nIndex = llIndex < -1 || llIndex > SEASON_ENTRIES ? SEASON_ENTRIES : (int)llIndex;
    for (int n = 1; n < argc; ++n) {
        long long llT;
        // A bad time stops with exit 2 after the lines already printed.
        if (!ParseLong(argv[n], &llT)) {
            std::fprintf(stderr, "seasontab: not a number of seconds: %s\n", argv[n]);
            return 2;
        }
        long lOffset = 0;
        int nResult = GetSeasonOffset(nIndex, (time_t)llT, &lOffset);
        std::printf("%lld %d %ld\n", llT, nResult, lOffset);
    }
    return bOk ? 0 : 1;
}

int CmdCompile(const char *pszSource, const char *pszOut)
{
    std::string sText, sError;
    tstSeasonSource stSource;
    if (!ReadWholeFile(pszSource, &sText))
        return 1;
    // OUT is touched only after the whole source has parsed.
    if (ParseSeasonSource(sText, &stSource, &sError) != 0) {
        std::fprintf(stderr, "seasontab: %s: %s\n", pszSource, sError.c_str());
        return 1;
    }
    return WriteFileAtomic(pszOut, BuildSeasonFile(stSource)) ? 0 : 1;
}

int CmdDump(const char *pszFile)
{
    std::string sData;
    if (!ReadWholeFile(pszFile, &sData))
        return 1;
    const auto *pby = reinterpret_cast<const uint8_t *>(sData.data());
    if (sData.size() < SEASON_HEADER_SIZE) {
        std::printf("# %s: %zu bytes, shorter than the header\n", pszFile, sData.size());
        return 1;
    }
    std::string sTitle;
    // The title ends at the first zero byte or after 24 bytes; non-printable bytes are shown as
    // '?'.
    for (int n = 0; n < SEASON_TITLE_LEN && pby[n]; ++n)
        sTitle += (pby[n] >= 0x20 && pby[n] < 0x7f) ? (char)pby[n] : '?';
    std::printf("# %s: %zu bytes; slots count from the file's first entry (user table: add 80)\n", pszFile,
                sData.size());
    std::printf("version %u\ntitle %s\n", GetSeasonHeaderVersion(pby), sTitle.c_str());
    // Only whole records count as slots; refused slots are shown as comments, and empty slots are
    // skipped.
    size_t nSlots = (sData.size() - SEASON_HEADER_SIZE) / SEASON_FILE_ENTRY_SIZE;
    for (size_t n = 0; n < nSlots; ++n) {
        tstSeasonEntry st;
        const char *pszWhy = DecodeSeasonFileEntry(pby + SEASON_HEADER_SIZE + n * SEASON_FILE_ENTRY_SIZE, &st);
        if (pszWhy)
            std::printf("# %zu refused: %s\n", n, pszWhy);
        else if (st.byType != SNTBLTYP_NONE)
            std::printf("%zu %s\n", n, FormatSeasonEntry(st).c_str());
    }
    if ((sData.size() - SEASON_HEADER_SIZE) % SEASON_FILE_ENTRY_SIZE)
        std::printf("# %zu trailing bytes\n", (sData.size() - SEASON_HEADER_SIZE) % SEASON_FILE_ENTRY_SIZE);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *pszMaker = SEASON_MAKER_FILE;
    const char *pszUser = SEASON_USER_FILE;
    int n = 1;
    // Options come in pairs before the command; the first word that is not --maker or --user is
    // the command.
    for (; n + 1 < argc; n += 2) {
        if (std::strcmp(argv[n], "--maker") == 0)
            pszMaker = argv[n + 1];
        else if (std::strcmp(argv[n], "--user") == 0)
            pszUser = argv[n + 1];
        else
            break;
    }
    if (n >= argc) {
        Usage();
        return 2;
    }
    std::string sCmd = argv[n];
    int nArgs = argc - n - 1;
    char **apszArgs = argv + n + 1;
    if (sCmd == "list" && (nArgs == 0 || nArgs == 2))
        return nArgs ? CmdList(apszArgs[0], apszArgs[1]) : CmdList(pszMaker, pszUser);
    if (sCmd == "offset")
        return CmdOffset(pszMaker, pszUser, nArgs, apszArgs);
    if (sCmd == "compile" && nArgs == 2)
        return CmdCompile(apszArgs[0], apszArgs[1]);
    if (sCmd == "dump" && nArgs == 1)
        return CmdDump(apszArgs[0]);
    Usage();
    return 2;
}
