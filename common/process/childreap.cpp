/*
 * Children started detached are collected by their own pid, so that the
 * SIGCHLD handler never takes the exit status of a child that another thread
 * waits for (system(), a waited fork/exec).
 */
#include <sys/wait.h>

#include <atomic>
#include <cerrno>

#include "process.h"
#include "sigsafe_atomic.h"

namespace {
/* 0 = free; a positive pid = registered; its negative = being looked at. */
std::atomic<pid_t> g_anDetached[DETACHED_CHILD_SLOTS];
static_assert(bSigSafeAtomic<pid_t>, "the table is used from a signal handler");

/* Collects the child of one slot if it has ended; true when it did. */
bool ReapSlot(std::atomic<pid_t> &nSlot) {
  pid_t nPid = nSlot.load();
  if (nPid <= 0 || !nSlot.compare_exchange_strong(nPid, -nPid))
    return false; // free, or another context looks at it
  const int nSavedErrno = errno;
  pid_t nDone;
  do
    nDone = waitpid(nPid, nullptr, WNOHANG);
  while (nDone == -1 && errno == EINTR);
  errno = nSavedErrno;
  // Ended and collected, or not our child any more: the slot is free again.
  nSlot.store(nDone == 0 ? nPid : 0);
  return nDone == nPid;
}
} // namespace

int RegisterDetachedChild(pid_t nPid) {
  if (nPid <= 0)
    return -1;
  for (int nTry = 0; nTry < 2; ++nTry) {
    for (std::atomic<pid_t> &nSlot : g_anDetached) {
      pid_t nFree = 0;
      if (nSlot.compare_exchange_strong(nFree, nPid)) {
        // It may have ended before it was registered: its SIGCHLD found no
        // entry, so look once now.
        ReapSlot(nSlot);
        return 0;
      }
    }
    ReapDetachedChildren(); // make room from ended children
  }
  return -1;
}

int ReapDetachedChildren() {
  int nCount = 0;
  for (std::atomic<pid_t> &nSlot : g_anDetached)
    if (ReapSlot(nSlot))
      ++nCount;
  return nCount;
}

int DetachedChildCount() {
  int nCount = 0;
  for (const std::atomic<pid_t> &nSlot : g_anDetached)
    if (nSlot.load() != 0)
      ++nCount;
  return nCount;
}
