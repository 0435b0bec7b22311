#include "pulse_log.h"
#include "emu_api.h"
#include "truetime.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

static int g_nPulseFd = -1;
static constexpr int64_t PULSE_LOG_READ_NS = 20000; /* the reads of one stamp lie closer together */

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
    /* Both clocks first, so that formatting does not widen the gap. An edge of
     * the pulse timer happens at its tick's due time, which the host may have
     * delivered late: the stamps are both clocks at that time. Read again when
     * the thread was preempted among the reads. */
    int64_t lTrue = 0, lSys = 0;
    for (int nTry = 0; nTry < 4; nTry++) {
        int64_t lLag = emu_clock_event_lag_ns();
        lTrue = TrueTimeNs();
        lSys = SystemTimeNs();
        int64_t lLagAfter = emu_clock_event_lag_ns();
        lTrue -= lLag;
        lSys -= lLag;
        if (lLagAfter - lLag <= PULSE_LOG_READ_NS)
            break;
    }
    std::string str = PulseLogLine(nLevel, lSys, lTrue);
    if (write(g_nPulseFd, str.data(), str.size()) < 0) {
        /* an unwritable log must not stop the pulse timer */
    }
}
