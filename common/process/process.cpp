/*
 * Starts shell commands as detached children and finds, stops or checks processes by scanning
 * /proc. proc_ps_scan walks a /proc directory one numeric entry at a time and fills a reused
 * record, whose heap command line it frees on the next call or in ProcRecordFree. GetApplPID
 * builds on it to match the start of a command line, and StopAppl and StartAppl use that pid.
 * StartDisconnectedAppl forks, registers the child in the reap table and then execs through
 * /bin/sh.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
/* The command-line buffer of proc_ps_scan. */
constexpr size_t CMDLINE_MAX = 1023;
/* Longest program name StartAppl looks for. */
constexpr size_t PROGNAME_MAX = 100;
/* File creation mask of started programs: no world-writable files. */
constexpr mode_t CHILD_UMASK = 022;

void CloseAllDescriptors() {
  // Closes every descriptor in one call; where close_range fails, the loop closes them one by one,
  // capped at 65536 when sysconf fails or reports more.
  if (close_range(0, ~0U, 0) == 0)
    return;
  long lMax = sysconf(_SC_OPEN_MAX);
  if (lMax < 0 || lMax > 65536)
    lMax = 65536;
  for (long l = lMax - 1; l >= 0; --l)
    close(static_cast<int>(l));
}
} // namespace

void ProcRecordFree(tstProcRecord *pstRec) {
  if (pstRec == nullptr)
    return;
  std::free(pstRec->pszCmdLine);
  pstRec->pszCmdLine = nullptr;
}

tstProcRecord *proc_ps_scan(bool bWithCmdLine, tstProcRecord *pstRec, DIR *pstDir) {
  if (pstRec == nullptr || pstDir == nullptr)
    return nullptr;
  for (;;) {
    struct dirent *pstEnt = readdir(pstDir);
    if (pstEnt == nullptr)
      return nullptr;
    // Skips entries that are not process directories, such as "self".
    if (pstEnt->d_name[0] < '0' || pstEnt->d_name[0] > '9')
      continue;
    // Frees the previous command line before the record is reused, so the record must start
    // zeroed, as GetApplPID's does.
    ProcRecordFree(pstRec);
    pstRec->nPid = static_cast<pid_t>(std::strtol(pstEnt->d_name, nullptr, 10));
    if (!bWithCmdLine)
      return pstRec;
    char szPath[64];
    std::snprintf(szPath, sizeof szPath, "/proc/%d/cmdline", static_cast<int>(pstRec->nPid));
    int nFd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (nFd == -1)
      continue; // the process ended in the meantime
    char szBuf[CMDLINE_MAX + 1];
    size_t nLen = 0;
    // read may return less than asked, so it loops until end of file or 1023 bytes; anything
    // longer is cut.
    while (nLen < CMDLINE_MAX) {
      ssize_t n = read(nFd, szBuf + nLen, CMDLINE_MAX - nLen);
      if (n <= 0)
        break;
      nLen += static_cast<size_t>(n);
    }
    close(nFd);
    if (nLen > 0 && szBuf[nLen - 1] == '\n')
      --nLen;
    // The zero bytes between the arguments become blanks too.
    for (size_t n = 0; n < nLen; ++n)
      if (static_cast<unsigned char>(szBuf[n]) < ' ')
        szBuf[n] = ' ';
    szBuf[nLen] = '\0';
    // An empty command line, as kernel threads have, leaves pszCmdLine null, and callers must test
    // for that.
    if (nLen > 0)
      pstRec->pszCmdLine = strdup(szBuf);
    return pstRec;
  }
}

pid_t GetApplPID(const char *pszName) {
  if (pszName == nullptr || pszName[0] == '\0')
    return 0;
  // The last character is not compared: for "zebapp" only "zebap" must match the start of the
  // command line.
  size_t nCompare = std::strlen(pszName) - 1;
  DIR *pstDir = opendir("/proc");
  if (pstDir == nullptr) {
    std::perror("GetApplPID opendir");
    std::printf("GetApplPID: can't open /proc\n");
    return 0;
  }
  pid_t nFound = 0;
  tstProcRecord stRec{};
  // Stops at the first match in directory order, so with several matching processes only one pid
  // is returned.
  while (proc_ps_scan(true, &stRec, pstDir) != nullptr) {
    if (stRec.pszCmdLine != nullptr && std::strncmp(stRec.pszCmdLine, pszName, nCompare) == 0) {
      nFound = stRec.nPid;
      break;
    }
  }
  ProcRecordFree(&stRec);
  if (closedir(pstDir) != 0)
    std::perror("GetApplPID closedir");
  return nFound;
}

int CheckPIDrunning(pid_t nPid) {
  char szPath[64];
  std::snprintf(szPath, sizeof szPath, "/proc/%i", static_cast<int>(nPid));
  DIR *pstDir = opendir(szPath);
  // Any failure to open the directory counts as not running, not only a missing process.
  if (pstDir == nullptr) {
    std::perror("CheckPIDrunning opendir");
    std::printf("CheckPIDrunning: can't open /proc/%i\n", static_cast<int>(nPid));
    return 0;
  }
  if (closedir(pstDir) != 0)
    std::perror("CheckPIDrunning closedir");
  return 1;
}

int StopAppl(const char *pszName, int nSignal) {
  pid_t nPid = GetApplPID(pszName);
  if (nPid == 0)
    return 1;
  char szMsg[256];
  std::snprintf(szMsg, sizeof szMsg, "StopAppl: %s Pid: %d", pszName, static_cast<int>(nPid));
  PrintLogMsg(6, szMsg);
  // The result of kill is not checked: 0 means a process was found, not that it received the
  // signal.
  kill(nPid, nSignal);
  return 0;
}

int StartDisconnectedAppl(const char *pszCommand) {
  pid_t nPid = fork();
  if (nPid == -1) {
    PrintLogMsg(3, "StartDisconnectedAppl: Can not fork 2.");
    return 1;
  }
  if (nPid > 0) {
    // The child runs either way, but without a slot it is not among the children
    // ReapDetachedChildren collects.
    if (RegisterDetachedChild(nPid) != 0)
      PrintLogMsg(3, "StartDisconnectedAppl: child table full");
    return 0;
  }
  // Child: only async-signal-safe calls from here on (the parent has threads).
  setsid();
  if (chdir("/") != 0) {
    // stays where it is; the command runs all the same
  }
  umask(CHILD_UMASK);
  CloseAllDescriptors();
  // After all descriptors are closed, the lowest free numbers are 0, 1 and 2, so these three opens
  // become standard input, output and error.
  open("/dev/null", O_RDWR);
  open("/dev/null", O_RDWR);
  open("/dev/null", O_RDWR);
  sigset_t stSet;
  sigemptyset(&stSet);
  // The child inherits the parent's blocked signals through fork; an empty mask lets the command
  // receive them all.
  sigprocmask(SIG_SETMASK, &stSet, nullptr);
  execl("/bin/sh", "sh", "-c", pszCommand, static_cast<char *>(nullptr));
  // Reached only when execl fails; _exit skips the parent's atexit handlers and stdio buffers that
  // the child copied.
  _exit(0);
}

int StartAppl(const char *pszCommand) {
  char szMsg[512];
  std::snprintf(szMsg, sizeof szMsg, "StartAppl: %s", pszCommand);
  PrintLogMsg(6, szMsg);
  char szProg[PROGNAME_MAX + 1];
  size_t n = 0;
  // The program name is the text before the first blank, cut at 100 characters: "zebapp -d" gives
  // "zebapp".
  while (n < PROGNAME_MAX && pszCommand[n] != '\0' && pszCommand[n] != ' ') {
    szProg[n] = pszCommand[n];
    ++n;
  }
  szProg[n] = '\0';
  pid_t nPid = GetApplPID(szProg);
  if (nPid != 0)
    kill(nPid, SIGTERM);
  return StartDisconnectedAppl(pszCommand);
}
