#include <signal.h>

#include <cerrno>

#include "daemon.h"
#include "process.h"
#include "zebglobals.h"
#include "zeblog.h"

namespace {
void StopCycle(const char *pszText) {
  if (!bRunning.load())
    return; // during preparation a stop signal is ignored
  PrintLogMsg(LOG_LEVEL_INFO, pszText);
  bTerminate = true;
  bRunning = false;
}

void SignalEntry(int nSignal) { ZEBSigHandler(static_cast<unsigned>(nSignal)); }
} // namespace

void ZEBSigHandler(unsigned nSignal) {
  int nSavedErrno = errno;
  switch (nSignal) {
  case SIGINT:
  case SIGQUIT:
    StopCycle("ZEBSigHandler: Quit-Signal detected");
    break;
  case SIGTERM:
    StopCycle("ZEBSigHandler: Term-Signal detected");
    break;
  case SIGPIPE:
    PrintLogMsg(LOG_LEVEL_INFO, "ZEBSigHandler: Signal Network trouble");
    break;
  case SIGCHLD:
    // Only children started detached: a child that another thread waits
    // for (system(), a waited program) keeps its exit status for it.
    ReapDetachedChildren();
    break;
  case 0:
    WriteText(1, "ZEBSigHandler: 0\n");
    break;
  default:
    PrintLogMsg(LOG_LEVEL_INFO, "ZEBSigHandler: Quit-Signal detected");
    break;
  }
  errno = nSavedErrno;
}

void InstallSignalHandlers() {
  struct sigaction stAct {};
  stAct.sa_handler = SignalEntry;
  sigemptyset(&stAct.sa_mask);
  stAct.sa_flags = SA_RESTART;
  for (int nSignal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD})
    sigaction(nSignal, &stAct, nullptr);
}
