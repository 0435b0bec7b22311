#include "pulse_log.h"
#include "truetime.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

static int g_nPulseFd = -1;

int PulseLogOpen(const std::string &strPath)
{
    g_nPulseFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return g_nPulseFd < 0 ? -1 : 0;
}

static void FormatTime(char *psz, size_t n, int64_t lNs)
{
    int64_t lUs = lNs / 1000;
    snprintf(psz, n, "%lld.%06lld", static_cast<long long>(lUs / 1000000), static_cast<long long>(lUs % 1000000));
}

std::string PulseLogLine(int nLevel, int64_t lSystemNs, int64_t lTrueNs)
{
    char szSys[40], szTrue[40], szLine[100];
    FormatTime(szSys, sizeof(szSys), lSystemNs);
    FormatTime(szTrue, sizeof(szTrue), lTrueNs);
    snprintf(szLine, sizeof(szLine), "%d %s %s\n", nLevel ? 1 : 0, szSys, szTrue);
    return szLine;
}

void PulseLogObserver(unsigned nLine, int nLevel, void *)
{
    if (nLine != PULSE_OUTPUT_LINE || g_nPulseFd < 0)
        return;
    /* both clocks first, so that formatting does not widen the gap */
    int64_t lTrue = TrueTimeNs();
    int64_t lSys = SystemTimeNs();
    std::string str = PulseLogLine(nLevel, lSys, lTrue);
    if (write(g_nPulseFd, str.data(), str.size()) < 0) {
        /* an unwritable log must not stop the pulse timer */
    }
}
