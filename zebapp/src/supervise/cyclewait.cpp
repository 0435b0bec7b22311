/*
 * Defers each wait but the liveness one while the relay state is set; liveness sleeps everything
 * owed.
 */
#include "supervise/cyclewait.h"

int CycleWaitMs(int nWait, unsigned char byAlarmState, int *pnOwedMs) {
  if (byAlarmState != 0 && nWait != CYCLE_WAIT_LIVENESS) {
    *pnOwedMs += CYCLE_STEP_WAIT_MS;
    return 0;
  }
  const int nMs = *pnOwedMs + CYCLE_STEP_WAIT_MS;
  *pnOwedMs = 0;
  return nMs;
}
