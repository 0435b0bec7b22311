// The outside programs of the time thread: ntpd (found by its exact program,
// stopped and started), ntpdate (run without blocking the thread), the drift
// file and the check of ntpd's log for unresolvable server names.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "atomicfile.h"
#include "process.h"
#include "ptime.h"
#include "ptime_util.h"
#include "zeblog.h"

// environ is handed to posix_spawn, so ntpdate runs with the same environment as this thread.
extern char **environ;

namespace {
constexpr int STOP_POLL_MS = 50;
constexpr int KILL_WAIT_MS = 1000;
// AbortNtpdate tries at most 100 reaps, 10 ms apart, so it gives up after about one second.
constexpr int NTPDATE_REAP_TRIES = 100;
constexpr int NTPDATE_REAP_MS = 10;
constexpr const char *PEER_ERROR_TEXT = "couldn't resolve";
/* Characters of the log line that are scanned. */
constexpr size_t PEER_LINE_SCAN = 50;

// ntpdate is started with -b and may step the wall clock, so its run time is measured on the
// monotonic clock.
time_t MonotonicSeconds() {
  struct timespec st{};
  clock_gettime(CLOCK_MONOTONIC, &st);
  return st.tv_sec;
}

/* True when the command line's first word is exactly the program. */
bool IsProgram(const char *pszCmdLine, const char *pszProgram) {
  // The program must match in full, followed by the end of the string or a space. With program
  // "ntpd", both "ntpd" and "ntpd -g" match, but "ntpdate -b x" fails because its next character
  // is 'd'.
  size_t nLen = std::strlen(pszProgram);
  return std::strncmp(pszCmdLine, pszProgram, nLen) == 0 && (pszCmdLine[nLen] == '\0' || pszCmdLine[nLen] == ' ');
}

/* Waits up to nMs for ntpd to be gone, keeping the thread alive. */
bool WaitNtpdGone(const tstTimeThread *pst, int nMs) {
  // Checks every 50 ms and calls pfnAlive between checks. With nMs 1000 this makes 20 checks
  // before the final one.
  for (int nWaited = 0; nWaited < nMs; nWaited += STOP_POLL_MS) {
    if (FindNtpdPid(pst->pstProg->pszNtpdProgram) == 0)
      return true;
    pst->pstOps->pfnAlive();
    usleep(STOP_POLL_MS * 1000);
  }
  // One more check after the last sleep, so a process that ends during that sleep still counts as
  // gone.
  return FindNtpdPid(pst->pstProg->pszNtpdProgram) == 0;
}
} // namespace

// Returns the pid of the first /proc entry whose command line starts with the program, or 0 when
// there is no match or /proc can't be opened. Because 0 means "none", callers test for 0.
pid_t FindNtpdPid(const char *pszProgram) {
  DIR *pstDir = opendir("/proc");
  if (pstDir == nullptr) {
    std::perror("GetApplPID opendir");
    return 0;
  }
  pid_t nFound = 0;
  tstProcRecord stRec{};
  // stRec is reused for each entry and freed once, after the loop. Entries with no command line
  // are skipped.
  while (proc_ps_scan(true, &stRec, pstDir) != nullptr) {
    if (stRec.pszCmdLine != nullptr && IsProgram(stRec.pszCmdLine, pszProgram)) {
      nFound = stRec.nPid;
      break;
    }
  }
  ProcRecordFree(&stRec);
  closedir(pstDir);
  return nFound;
}

// Sends SIGTERM and waits NTPD_STOP_WAIT_MS, then sends SIGKILL and waits one more second. Returns
// 0 if no ntpd runs or it has ended, and -1 if one is still found.
int StopNtpd(const tstTimeThread *pst) {
  pid_t nPid = FindNtpdPid(pst->pstProg->pszNtpdProgram);
  if (nPid == 0)
    return 0;
  TimeLog(LOG_LEVEL_INFO, "StopAppl: %s Pid: %d", pst->pstProg->pszNtpdProgram, static_cast<int>(nPid));
  kill(nPid, SIGTERM);
  if (WaitNtpdGone(pst, NTPD_STOP_WAIT_MS))
    return 0;
  // The pid is looked up again, because the process may have ended since the SIGTERM wait.
  nPid = FindNtpdPid(pst->pstProg->pszNtpdProgram);
  if (nPid != 0)
    kill(nPid, SIGKILL);
  if (WaitNtpdGone(pst, KILL_WAIT_MS))
    return 0;
  PrintLogMsg(LOG_LEVEL_ERROR, "P_Time : NTP does not stop");
  return -1;
}

// Any ntpd already running is stopped first. The result of StopNtpd is not checked, so the start
// goes ahead in every case.
int StartNtpd(const tstTimeThread *pst) {
  StopNtpd(pst);
  TimeLog(LOG_LEVEL_INFO, "StartAppl: %s", pst->pstProg->pszNtpdCommand);
  return StartDisconnectedAppl(pst->pstProg->pszNtpdCommand);
}

// Returns the pid as soon as ntpd appears. Otherwise returns the result of the final check, which
// is 0 if it never showed up.
pid_t WaitNtpdStarted(const tstTimeThread *pst, int nMs) {
  for (int nWaited = 0; nWaited < nMs; nWaited += STOP_POLL_MS) {
    pid_t nPid = FindNtpdPid(pst->pstProg->pszNtpdProgram);
    if (nPid != 0)
      return nPid;
    pst->pstOps->pfnAlive();
    usleep(STOP_POLL_MS * 1000);
  }
  return FindNtpdPid(pst->pstProg->pszNtpdProgram);
}

int StartNtpdate(tstTimeThread *pst, const char *pszServer) {
  if (pszServer == nullptr || pszServer[0] == '\0')
    return -1;
  // ntpdate would read a server name starting with '-' as an option, so such names are refused.
  if (pszServer[0] == '-') {
    TimeLog(LOG_LEVEL_ERROR, "SetFirstTimeNTP: bad server name %.32s", pszServer);
    return -1;
  }
  // Any earlier ntpdate is killed and reaped first, so stNtpdate only ever tracks one child.
  AbortNtpdate(pst);
  // argv needs writable char pointers. These strings own the copies and must outlive the
  // posix_spawn call.
  std::string strProgram = pst->pstProg->pszNtpdateProgram;
  std::string strServer = pszServer;
  std::string strStep = "-b";
  std::string strSamples = "-p2";
  char *apszArgv[] = {strProgram.data(), strStep.data(), strSamples.data(), strServer.data(), nullptr};

  posix_spawn_file_actions_t stActions;
  posix_spawnattr_t stAttr;
  posix_spawn_file_actions_init(&stActions);
  posix_spawnattr_init(&stAttr);
  // The child's descriptors 0, 1 and 2 are all opened on /dev/null.
  for (int nFd = 0; nFd < 3; ++nFd)
    posix_spawn_file_actions_addopen(&stActions, nFd, "/dev/null", O_RDWR, 0);
  // In the child these signals go back to default handling and its mask is cleared, so
  // dispositions or blocks set in this process are not passed on. SETSID gives the child its own
  // session.
  sigset_t stDefault;
  sigemptyset(&stDefault);
  sigaddset(&stDefault, SIGCHLD);
  sigaddset(&stDefault, SIGTERM);
  sigaddset(&stDefault, SIGINT);
  sigaddset(&stDefault, SIGHUP);
  sigaddset(&stDefault, SIGPIPE);
  sigset_t stEmpty;
  sigemptyset(&stEmpty);
  posix_spawnattr_setsigdefault(&stAttr, &stDefault);
  posix_spawnattr_setsigmask(&stAttr, &stEmpty);
  posix_spawnattr_setflags(&stAttr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  pid_t nPid = 0;
  // posix_spawn does no PATH search, so pszNtpdateProgram must be a path that works as given.
  // Failure comes back as the return value, not through errno.
  int nErr = posix_spawn(&nPid, apszArgv[0], &stActions, &stAttr, apszArgv, environ);
  posix_spawn_file_actions_destroy(&stActions);
  posix_spawnattr_destroy(&stAttr);
  if (nErr != 0) {
    TimeLog(LOG_LEVEL_ERROR, "SetFirstTimeNTP: can't start %s", apszArgv[0]);
    return -1;
  }
  pst->stNtpdate.nPid = nPid;
  pst->stNtpdate.tStarted = MonotonicSeconds();
  TimeLog(LOG_LEVEL_INFO, "... SetFirstTimeNTP! %s", pszServer);
  return 0;
}

// Returns 1 while ntpdate runs and is younger than NTPDATE_MAX_SECONDS. Returns 0 when no run is
// recorded, the child was reaped, or it was killed for taking too long. The exit status is not
// looked at.
int PollNtpdate(tstTimeThread *pst) {
  if (pst->stNtpdate.nPid == 0)
    return 0;
  int nStatus = 0;
  // With WNOHANG the call gives 0 while the child runs. A pid or -1 both end up clearing the
  // record below.
  pid_t nDone = waitpid(pst->stNtpdate.nPid, &nStatus, WNOHANG);
  if (nDone == 0 && MonotonicSeconds() - pst->stNtpdate.tStarted <= NTPDATE_MAX_SECONDS)
    return 1;
  if (nDone == 0) {
    PrintLogMsg(LOG_LEVEL_ERROR, "SetFirstTimeNTP: ntpdate takes too long");
    AbortNtpdate(pst);
    return 0;
  }
  pst->stNtpdate.nPid = 0;
  return 0;
}

void AbortNtpdate(tstTimeThread *pst) {
  if (pst->stNtpdate.nPid == 0)
    return;
  // The pid is cleared even if the child was not reaped within the tries.
  kill(pst->stNtpdate.nPid, SIGKILL);
  for (int n = 0; n < NTPDATE_REAP_TRIES; ++n) {
    if (waitpid(pst->stNtpdate.nPid, nullptr, WNOHANG) != 0)
      break;
    usleep(NTPDATE_REAP_MS * 1000);
  }
  pst->stNtpdate.nPid = 0;
}

// Writes NTP_DRIFT_INIT plus a newline through WriteFileAtomic with mode 0644. Returns -1 on
// failure.
int InitNTPDriftFile(const char *pszPath) {
  std::string strText = std::string(NTP_DRIFT_INIT) + "\n";
  if (WriteFileAtomic(pszPath, strText.data(), strText.size(), 0644) != 0) {
    std::perror("NTP_DRIFT_FILE open");
    return -1;
  }
  return 0;
}

// Looks at the last log line that contains PEER_ERROR_TEXT. Returns 0 when that entry is more than
// nDelay and less than nWindow seconds older than tNow. Returns 1 when there is no log, no such
// line, or the entry falls outside that range. Returns -1 when the start of the line does not
// parse.
int CheckNTPPeers(const tstTimePrograms *pstProg, time_t tNow, int nWindow, int nDelay) {
  FILE *pFile = std::fopen(pstProg->pszNtpLog, "r");
  if (pFile == nullptr)
    return 1; // no log: nothing to complain about
  std::string strLast;
  char szLine[512];
  while (std::fgets(szLine, sizeof szLine, pFile) != nullptr) {
    bool bWholeLine = std::strchr(szLine, '\n') != nullptr;
    if (std::strstr(szLine, PEER_ERROR_TEXT) != nullptr)
      strLast = szLine;
    // The rest of an overlong line is skipped.
    while (!bWholeLine && std::fgets(szLine, sizeof szLine, pFile) != nullptr)
      bWholeLine = std::strchr(szLine, '\n') != nullptr;
  }
  std::fclose(pFile);
  if (strLast.empty())
    return 1;
  // Only the first 50 characters are parsed, and colons become spaces. So "12 Mar 08:15:30 ntpd"
  // reads as day 12, month "Mar", 8, 15, 30 and the word "ntpd". The month is parsed but the month
  // and year of tNow are used instead.
  char szScan[PEER_LINE_SCAN + 1] = {0};
  std::strncpy(szScan, strLast.c_str(), PEER_LINE_SCAN);
  for (char *pch = szScan; *pch != '\0'; ++pch)
    if (*pch == ':')
      *pch = ' ';
  int nDay = 0, nHour = 0, nMin = 0, nSec = 0;
  char szMonth[4] = {0};
  char szWord[50] = {0};
  // Decimal fields: a leading zero ("08") is no octal number here.
  if (std::sscanf(szScan, "%d %3s %d %d %d %49s", &nDay, szMonth, &nHour, &nMin, &nSec, szWord) < 6)
    return -1;
  struct tm stNow{};
  gmtime_r(&tNow, &stNow);
  time_t tEntry = 0;
  // Only entries dated today or the day before by day of month get a time. Otherwise tEntry stays
  // 0, the second test below is true, and the result is 1.
  if (stNow.tm_mday == nDay || stNow.tm_mday == nDay + 1) {
    struct tm stEntry{};
    stEntry.tm_mday = nDay;
    stEntry.tm_mon = stNow.tm_mon;
    stEntry.tm_year = stNow.tm_year;
    stEntry.tm_hour = nHour;
    stEntry.tm_min = nMin;
    stEntry.tm_sec = nSec;
    stEntry.tm_isdst = -1;
    tEntry = mktime(&stEntry);
  }
  // With nDelay 60 and nWindow 3600: an entry 300 s old gives 0, while one 30 s old or 2 h old
  // gives 1.
  if (tEntry + nDelay >= tNow || tNow >= tEntry + nWindow)
    return 1;
  return 0;
}
