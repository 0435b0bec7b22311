#include "configexec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <atomic>
#include <string>

#include "atomicfile.h"

namespace {

std::atomic<void (*)()> g_pfnKeepAlive{nullptr};
constexpr int WAIT_STEP_MS = 20;

/* In the child between fork and exec: only async-signal-safe calls. */
[[noreturn]] void ExecChild(const char *const apszArgv[]) {
  sigset_t stNone;
  sigemptyset(&stNone);
  sigprocmask(SIG_SETMASK, &stNone, nullptr);
  const int nNull = open("/dev/null", O_RDONLY);
  if (nNull >= 0) {
    dup2(nNull, STDIN_FILENO);
    if (nNull != STDIN_FILENO)
      close(nNull);
  }
  execv(apszArgv[0], const_cast<char *const *>(apszArgv));
  _exit(127);
}

int ExitCode(int nStatus) { return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1; }

int WaitChild(pid_t nPid) {
  int nStatus = 0;
  while (waitpid(nPid, &nStatus, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return ExitCode(nStatus);
}

/* Waits in steps, keeping the caller alive; kills the child at the limit. */
int WaitChildAlive(pid_t nPid, int nLimitMs) {
  for (int nWaited = 0;; nWaited += WAIT_STEP_MS) {
    int nStatus = 0;
    const pid_t nDone = waitpid(nPid, &nStatus, WNOHANG);
    if (nDone == nPid)
      return ExitCode(nStatus);
    if (nDone < 0 && errno != EINTR)
      return -1;
    if (nWaited >= nLimitMs) {
      kill(nPid, SIGKILL);
      WaitChild(nPid);
      return -1;
    }
    if (void (*pfn)() = g_pfnKeepAlive.load(); pfn != nullptr)
      pfn();
    usleep(WAIT_STEP_MS * 1000);
  }
}

} // namespace

void SetProgramKeepAlive(void (*pfnKeepAlive)()) { g_pfnKeepAlive.store(pfnKeepAlive); }

int RunProgramWait(const char *const apszArgv[], int nLimitMs) {
  if (apszArgv == nullptr || apszArgv[0] == nullptr)
    return -1;
  const pid_t nPid = fork();
  if (nPid < 0)
    return -1;
  if (nPid == 0)
    ExecChild(apszArgv);
  return WaitChildAlive(nPid, nLimitMs);
}

int RunProgramBackground(const char *const apszArgv[]) {
  if (apszArgv == nullptr || apszArgv[0] == nullptr)
    return -1;
  const pid_t nPid = fork();
  if (nPid < 0)
    return -1;
  if (nPid == 0) {
    /* The intermediate child leaves at once; the program is adopted by init. */
    setsid();
    const pid_t nGrandChild = fork();
    if (nGrandChild == 0)
      ExecChild(apszArgv);
    _exit(nGrandChild < 0 ? 1 : 0);
  }
  return WaitChild(nPid) == 0 ? 0 : -1;
}

namespace {

bool CopyFromFd(FILE *pOut, void *pCtx) {
  const int nIn = *static_cast<const int *>(pCtx);
  char abyBuf[8192];
  for (;;) {
    const ssize_t nRead = read(nIn, abyBuf, sizeof(abyBuf));
    if (nRead == 0)
      return true;
    if (nRead < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (std::fwrite(abyBuf, 1, static_cast<size_t>(nRead), pOut) != static_cast<size_t>(nRead))
      return false;
  }
}

/* Copies from an open descriptor into the target, replaced whole with mode
 * nMode; a link at the target (/ram and the shell users' copies are open to
 * others) is replaced, not followed. 0, or -1 (target untouched). */
int CopyFdAtomic(int nIn, const char *pszTo, unsigned nMode) {
  return WriteFileAtomicOpts(pszTo, nMode & 07777, AF_FORCE_MODE | AF_REPLACE_LINK, CopyFromFd, &nIn) == 0 ? 0 : -1;
}

} // namespace

int CopyFileAtomic(const char *pszFrom, const char *pszTo, unsigned nMode) {
  if (pszFrom == nullptr || pszTo == nullptr)
    return -1;
  const int nIn = open(pszFrom, O_RDONLY | O_CLOEXEC);
  if (nIn < 0)
    return -1;
  const int nRet = CopyFdAtomic(nIn, pszTo, nMode);
  close(nIn);
  return nRet;
}

int MoveFileAtomic(const char *pszFrom, const char *pszTo, unsigned nMode) {
  if (pszFrom == nullptr || pszTo == nullptr)
    return -1;
  /* The source is an upload in a folder that others can write: only a plain
   * file with no other name is taken, opened without following a link, and
   * its mode is set through the descriptor, never through the name. */
  const int nIn = open(pszFrom, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (nIn < 0)
    return -1;
  struct stat stFrom;
  // The installed file belongs to the daemon, whoever uploaded it (the web
  // server must not keep write access to a table or key file in /etc).
  if (fstat(nIn, &stFrom) != 0 || !S_ISREG(stFrom.st_mode) || stFrom.st_nlink != 1 ||
      fchown(nIn, geteuid(), getegid()) != 0 || fchmod(nIn, nMode & 07777) != 0) {
    close(nIn);
    return -1;
  }
  /* The same file system: one rename, of the very file that was opened (the
   * name may have been replaced in between), its content on disk first. */
  if (fsync(nIn) == 0 && std::rename(pszFrom, pszTo) == 0) {
    struct stat stTo;
    const bool bSame = lstat(pszTo, &stTo) == 0 && stTo.st_dev == stFrom.st_dev && stTo.st_ino == stFrom.st_ino;
    close(nIn);
    if (!bSame) {
      unlink(pszTo);
      return -1;
    }
    return 0;
  }
  if (errno != EXDEV) {
    close(nIn);
    return -1;
  }
  const int nRet = CopyFdAtomic(nIn, pszTo, nMode);
  close(nIn);
  if (nRet != 0)
    return -1;
  unlink(pszFrom);
  return 0;
}
