/* The pulse/time-code output line (GPIO 84): every level change as
 * "LEVEL SYSTEM_TIME TRUE_TIME" (seconds.microseconds) in the pulse log. */
#ifndef PULSE_LOG_H
#define PULSE_LOG_H

#include <string>

constexpr unsigned PULSE_OUTPUT_LINE = 84;

int PulseLogOpen(const std::string &strPath);
/* Observer for the emulated kernel's output lines */
void PulseLogObserver(unsigned nLine, int nLevel, void *pCtx);
/* The line as written (exposed for tests) */
std::string PulseLogLine(int nLevel, int64_t lSystemNs, int64_t lTrueNs);

#endif
