// Worker threads whose work is still to come: each keeps its liveness
// counter at 0 while it runs.
#include "workers.h"

namespace {
/* Pass length of an idle worker: well inside the supervisor's dead limit
 * (151 cycles of about 30 ms), few wake-ups. */
constexpr int IDLE_PASS_MS = 500;

void IdleLoop(int nWorker) {
  while (WorkerRunning(nWorker)) {
    if (!WorkerFrozen(nWorker))
      astWorkers[nWorker].pnWD->store(0);
    WorkerSleep(nWorker, IDLE_PASS_MS);
  }
}
} // namespace

void *P_DCF_OUT(void *) {
  IdleLoop(WRK_DCF_OUT);
  return nullptr;
}

void *P_SNMP(void *) {
  IdleLoop(WRK_SNMP);
  return nullptr;
}

void *P_Mail(void *) {
  IdleLoop(WRK_MAIL);
  return nullptr;
}

void *P_TZServer(void *) {
  IdleLoop(WRK_TZSERVER);
  return nullptr;
}
