/*
 * Writes lines stamped with true time to the file EmuLogOpen opened, or to standard error until
 * then or after a failed open. Each line goes out in one write under a mutex, so threads do not
 * interleave their lines.
 */
#include "emu_log.h"
#include "truetime.h"

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

static int g_nLogFd = -1;
static std::mutex g_mtxLog;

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
    // snprintf returns the untruncated length. The cap keeps write inside the buffer, cutting an
    // overlong line and its newline.
    n = n < static_cast<int>(sizeof(szLine)) ? n : static_cast<int>(sizeof(szLine)) - 1;
    std::lock_guard<std::mutex> lock(g_mtxLog);
    int nFd = g_nLogFd >= 0 ? g_nLogFd : 2;
    if (write(nFd, szLine, static_cast<size_t>(n)) < 0) {
        /* a lost log line must not stop the emulator */
    }
}
