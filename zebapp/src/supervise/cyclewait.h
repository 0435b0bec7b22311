/*
 * The waits of one supervisor cycle: 10 ms after the stop check, after the
 * alarm scan and after the liveness check, 30 ms in all. While the relay
 * line toggles (no relay alarm) the three waits space its toggles, one every
 * 10 ms. While the relay is held nothing between them needs the spacing: the
 * first two are owed and slept with the third, so that the cycle still takes
 * its 30 ms but wakes the thread once instead of three times.
 */
#ifndef CYCLEWAIT_H
#define CYCLEWAIT_H

inline constexpr int CYCLE_STEP_WAIT_MS = 10;

enum teCycleWait { CYCLE_WAIT_STOP_CHECK, CYCLE_WAIT_SCAN, CYCLE_WAIT_LIVENESS };

/* The milliseconds to sleep now at the given wait of the cycle, for the
 * relay state of this cycle; *pnOwedMs carries what an earlier wait of the
 * cycle left for later (0 at the start). */
int CycleWaitMs(int nWait, unsigned char byAlarmState, int *pnOwedMs);

#endif
