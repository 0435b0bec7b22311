/*
 * Runs the six worker threads listed in astWorkers and watches their liveness. Each worker's loop
 * checks its run flag through WorkerRunning and resets its atomic counter to 0.
 * CheckThreadsRunning, called once per supervisor cycle, increments every counter and reports
 * those above WORKER_DEAD_COUNT. StopWorker clears a flag and wakes WorkerSleep, after which
 * JoinWorker waits for the thread.
 */
#include "workers.h"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zeblog.h"

std::atomic<int32_t> nP_ConfigureWD{0};
std::atomic<int32_t> nP_TimeWD{0};
std::atomic<int32_t> nP_DCF_OUTWD{0};
std::atomic<int32_t> nP_SNMP_WD{0};
std::atomic<int32_t> nP_MailWD{0};
std::atomic<int32_t> nP_TZServerWD{0};

// Indexed by teWorker, so the entries must stay in enum order.
const tstWorker astWorkers[WRK_COUNT] = {
    {"P_Configure", P_Configure, &nP_ConfigureWD, "StartConfigure: Can't create ConfigureThread",
     "Startup: ConfigureThread not started", "Shutdown: stopped P_Configure", "CheckThreadsRunning: P_Configure dead"},
    {"P_Time", P_Time, &nP_TimeWD, "StartTime: Can't create TimeThread", "Startup: TimeThread not started",
     "Shutdown: stopped P_Time", "CheckThreadsRunning: P_Time dead"},
    {"P_DCF_OUT", P_DCF_OUT, &nP_DCF_OUTWD, "StartDCF_OUT: Can't create DCF_OUTThread",
     "Startup: DCFoutThread not started", "Shutdown: stopped P_DCF_OUT", "CheckThreadsRunning: P_DCF_OUT dead"},
    {"P_SNMP", P_SNMP, &nP_SNMP_WD, "StartSNMP: Can't create SNMPThread", "Startup: SNMPThread not started",
     "Shutdown: stopped P_SNMP", "CheckThreadsRunning: P_SNMP dead"},
    {"P_Mail", P_Mail, &nP_MailWD, "StartMail: Can't create MailThread", "Startup: MailThread not started",
     "Shutdown: stopped P_Mail", "CheckThreadsRunning: P_Mail dead"},
    {"P_TZServer", P_TZServer, &nP_TZServerWD, "StartTZSrv: Can't create TZServerThread",
     "Startup: TZServerThread not started", "Shutdown: stopped P_TZServer", "CheckThreadsRunning: P_TZServer dead"},
};

namespace {
std::atomic<bool> abRun[WRK_COUNT];
pthread_t astThread[WRK_COUNT];
/* Started and not yet waited for (touched by the main thread only). */
bool abJoinable[WRK_COUNT];

/* Wakes sleeping workers when their run flag is cleared. */
std::mutex oSleepMutex;
std::condition_variable oSleepCond;

/* The order in which dead threads are reported. */
constexpr int anDeadOrder[WRK_COUNT] = {WRK_TIME, WRK_CONFIGURE, WRK_MAIL, WRK_SNMP, WRK_DCF_OUT, WRK_TZSERVER};
} // namespace

bool WorkerRunning(int nWorker) { return abRun[nWorker].load(); }

bool StartWorker(int nWorker) {
  // Set before the thread exists so that the body's first WorkerRunning check already sees it;
  // cleared again if creation fails.
  abRun[nWorker] = true;
  if (pthread_create(&astThread[nWorker], nullptr, astWorkers[nWorker].pfnBody, nullptr) != 0) {
    abRun[nWorker] = false;
    PrintLogMsg(LOG_LEVEL_ERROR, astWorkers[nWorker].pszStartFailure);
    return false;
  }
  abJoinable[nWorker] = true;
  // Named after its body, so that /proc and the tools tell the workers apart
  // (the kernel keeps 15 characters).
  char szName[16];
  // snprintf cuts a longer name to 15 characters plus the NUL; the naming result is not checked.
  std::snprintf(szName, sizeof szName, "%s", astWorkers[nWorker].pszBody);
  pthread_setname_np(astThread[nWorker], szName);
  return true;
}

bool StopWorker(int nWorker) {
  bool bWasRunning;
  {
    // Clearing the flag under the sleep mutex keeps a worker from testing its predicate, missing
    // the change and then waiting out its whole pass; the result tells whether the worker was
    // running.
    std::lock_guard<std::mutex> oLock(oSleepMutex);
    bWasRunning = abRun[nWorker].exchange(false);
  }
  oSleepCond.notify_all();
  return bWasRunning;
}

void JoinWorker(int nWorker, bool bStoppedNow) {
  if (!abJoinable[nWorker])
    return;
  // A worker stopped just now is expected to leave its loop, so it gets an unbounded join.
  if (bStoppedNow) {
    pthread_join(astThread[nWorker], nullptr);
    abJoinable[nWorker] = false;
    return;
  }
  // Its flag was cleared earlier (a dead thread): it may never come back.
  timespec stUntil{};
  clock_gettime(CLOCK_REALTIME, &stUntil);
  // pthread_timedjoin_np takes an absolute CLOCK_REALTIME deadline, here 5 s ahead; after a
  // time-out the thread stays marked joinable.
  stUntil.tv_sec += 5;
  if (pthread_timedjoin_np(astThread[nWorker], nullptr, &stUntil) == 0)
    abJoinable[nWorker] = false;
}

bool StartConfigure() { return StartWorker(WRK_CONFIGURE); }
bool StartTime() { return StartWorker(WRK_TIME); }
bool StartDCF_OUT() { return StartWorker(WRK_DCF_OUT); }
bool StartSNMP() { return StartWorker(WRK_SNMP); }
bool StartMail() { return StartWorker(WRK_MAIL); }
bool StartTZSrv() { return StartWorker(WRK_TZSERVER); }
bool StopConfigure() { return StopWorker(WRK_CONFIGURE); }
bool StopTime() { return StopWorker(WRK_TIME); }
bool StopDCF_OUT() { return StopWorker(WRK_DCF_OUT); }
bool StopSNMP() { return StopWorker(WRK_SNMP); }
bool StopMail() { return StopWorker(WRK_MAIL); }
bool StopTZSrv() { return StopWorker(WRK_TZSERVER); }

bool CheckThreadsRunning() {
  // Each call raises every counter by one; a worker that resets its counter each pass keeps it
  // near 0, while one that stops resetting is reported on the 151st call without a reset.
  for (const tstWorker &st : astWorkers)
    st.pnWD->fetch_add(1);
  bool bAllAlive = true;
  for (int nWorker : anDeadOrder) {
    if (astWorkers[nWorker].pnWD->load() <= WORKER_DEAD_COUNT)
      continue;
    PrintLogMsg(LOG_LEVEL_ERROR, astWorkers[nWorker].pszDead);
    // Only the time and configure workers are stopped here; the others are reported again on every
    // call while their counters stay above the limit.
    if (nWorker == WRK_TIME || nWorker == WRK_CONFIGURE)
      StopWorker(nWorker);
    bAllAlive = false;
  }
  return bAllAlive;
}

void WorkerSleep(int nWorker, int nMs) {
  // One wake-up per pass; a stop ends the wait at once.
  std::unique_lock<std::mutex> oLock(oSleepMutex);
  // The predicate guards against spurious wake-ups and returns at once when the flag is already
  // clear.
  oSleepCond.wait_for(oLock, std::chrono::milliseconds(nMs), [nWorker] { return !abRun[nWorker].load(); });
}

bool WorkerFrozen(int nWorker) {
#ifdef ZEB_TEST_HOOKS
  // Test builds only: ZEB_TEST_FREEZE_WORKER=P_Mail makes that worker stop
  // resetting its liveness counter, as a hung thread would.
  static const char *pszFrozen = std::getenv("ZEB_TEST_FREEZE_WORKER");
  return pszFrozen != nullptr && std::strcmp(pszFrozen, astWorkers[nWorker].pszBody) == 0;
#else
  (void)nWorker;
  return false;
#endif
}
