/*
 * The six worker threads of the daemon: their table (start order), run flags,
 * liveness counters, start and stop operations and the liveness check.
 */
#ifndef WORKERS_H
#define WORKERS_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

/* Liveness counters: each worker stores 0 in every pass of its loop, the
 * supervisor increments all of them once per cycle. */
extern std::atomic<int32_t> nP_ConfigureWD;
extern std::atomic<int32_t> nP_TimeWD;
extern std::atomic<int32_t> nP_DCF_OUTWD;
extern std::atomic<int32_t> nP_SNMP_WD;
extern std::atomic<int32_t> nP_MailWD;
extern std::atomic<int32_t> nP_TZServerWD;

/* A counter above this means its thread is dead. */
inline constexpr int32_t WORKER_DEAD_COUNT = 150;

enum teWorker { WRK_CONFIGURE, WRK_TIME, WRK_DCF_OUT, WRK_SNMP, WRK_MAIL, WRK_TZSERVER, WRK_COUNT };

struct tstWorker {
  const char *pszBody;          /* "P_Configure" */
  void *(*pfnBody)(void *);
  std::atomic<int32_t> *pnWD;
  const char *pszStartFailure;  /* logged by the start operation */
  const char *pszStartupFailure;/* logged by Startup besides */
  const char *pszStopped;       /* printed by Shutdown */
  const char *pszDead;          /* logged by CheckThreadsRunning */
};

void *P_Configure(void *);
void *P_Time(void *);
void *P_DCF_OUT(void *);
void *P_SNMP(void *);
void *P_Mail(void *);
void *P_TZServer(void *);

extern const tstWorker astWorkers[WRK_COUNT];

/* Run flag of a worker: its loop runs while it is set. */
bool WorkerRunning(int nWorker);

bool StartConfigure();
bool StartTime();
bool StartDCF_OUT();
bool StartSNMP();
bool StartMail();
bool StartTZSrv();
bool StopConfigure();
bool StopTime();
bool StopDCF_OUT();
bool StopSNMP();
bool StopMail();
bool StopTZSrv();

/* Generic forms used by the named operations, Startup and Shutdown. */
bool StartWorker(int nWorker);
bool StopWorker(int nWorker);
/* Waits for a worker that was started and has not been waited for. A worker
 * whose flag was already clear (stopped as dead) gets a bounded wait. */
void JoinWorker(int nWorker, bool bStoppedNow);

/* Increments all liveness counters; false (after logging every dead thread)
 * when one is above WORKER_DEAD_COUNT. */
bool CheckThreadsRunning();

/* Wait helper for the worker loops: sleeps up to nMs, returning early when
 * the worker's run flag is cleared. */
void WorkerSleep(int nWorker, int nMs);

/* A debug feature of test builds: the named worker stops resetting its
 * liveness counter. Always false in product builds. */
bool WorkerFrozen(int nWorker);

#endif
