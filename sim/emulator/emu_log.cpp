#include "emu_log.h"
#include "truetime.h"

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

static int g_nLogFd = -1;

void EmuLogOpen(const std::string &strPath)
{
    g_nLogFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void EmuLog(const char *pszFmt, ...)
{
    char szMsg[512];
    va_list ap;
    va_start(ap, pszFmt);
    vsnprintf(szMsg, sizeof(szMsg), pszFmt, ap);
    va_end(ap);
    int64_t lNow = TrueTimeNs();
    char szLine[600];
    int n = snprintf(szLine, sizeof(szLine), "%lld.%06lld zeb-emulator: %s\n",
                     static_cast<long long>(lNow / 1000000000), static_cast<long long>(lNow % 1000000000 / 1000),
                     szMsg);
    n = n < static_cast<int>(sizeof(szLine)) ? n : static_cast<int>(sizeof(szLine)) - 1;
    if (g_nLogFd >= 0 && write(g_nLogFd, szLine, static_cast<size_t>(n)) < 0) {
        /* nothing more to do: standard error below still gets it */
    }
    fputs(szLine, stderr);
}
