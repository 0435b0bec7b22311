// The outside programs of the SNMP thread: the master's init script, run
// without blocking the thread past its liveness limit, and the check that a
// remembered process is still the one it was.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "snmp/snmpagent.h"
#include "workers.h"
#include "zeblog.h"

// Passed to posix_spawn so the init script gets the program's environment.
extern char **environ;

namespace {
constexpr int POLL_MS = 50;
/* Longest run of the init script (its stop waits up to 5 s for the master). */
constexpr int INIT_MAX_MS = 30000;

// A monotonic clock keeps the init script's time limit unaffected by changes of the wall-clock
// time.
long MonotonicMs() {
  struct timespec st{};
  clock_gettime(CLOCK_MONOTONIC, &st);
  return st.tv_sec * 1000L + st.tv_nsec / 1000000L;
}
} // namespace

void SnmpAlive() {
  // While the worker is frozen, the liveness counter is not reset.
  if (!WorkerFrozen(WRK_SNMP))
    nP_SNMP_WD.store(0);
}

int RunSnmpInit(const char *pszAction) {
  std::string sScript = SNMP_INIT_SCRIPT;
  std::string sAction = pszAction;
  char *apszArgv[] = {sScript.data(), sAction.data(), nullptr};
  posix_spawn_file_actions_t stActions;
  posix_spawnattr_t stAttr;
  posix_spawn_file_actions_init(&stActions);
  posix_spawnattr_init(&stAttr);
  // The script's stdin is /dev/null, and its stdout and stderr are both appended to
  // /var/log/snmp-init.log.
  posix_spawn_file_actions_addopen(&stActions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&stActions, 1, "/var/log/snmp-init.log", O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&stActions, 1, 2);
  sigset_t stDefault;
  sigemptyset(&stDefault);
  // These signals are reset to default and the signal mask cleared, so the script does not inherit
  // the thread's dispositions or blocked signals; SETSID puts it in a session of its own.
  for (int nSignal : {SIGCHLD, SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGPIPE})
    sigaddset(&stDefault, nSignal);
  sigset_t stEmpty;
  sigemptyset(&stEmpty);
  posix_spawnattr_setsigdefault(&stAttr, &stDefault);
  posix_spawnattr_setsigmask(&stAttr, &stEmpty);
  posix_spawnattr_setflags(&stAttr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  pid_t nPid = 0;
  const int nResult = posix_spawn(&nPid, apszArgv[0], &stActions, &stAttr, apszArgv, environ);
  posix_spawnattr_destroy(&stAttr);
  posix_spawn_file_actions_destroy(&stActions);
  char szText[100];
  if (nResult != 0) {
    // posix_spawn returns its error rather than setting errno; perror reads errno.
    errno = nResult;
    std::perror("P_SNMP spawn /etc/init.d/snmp");
    std::snprintf(szText, sizeof szText, "P_SNMP: %s %s cannot be run", SNMP_INIT_SCRIPT, pszAction);
    PrintLogMsg(LOG_LEVEL_ERROR, szText);
    return -1;
  }
  const long lStart = MonotonicMs();
  for (;;) {
    int nStatus = 0;
    const pid_t n = waitpid(nPid, &nStatus, WNOHANG);
    if (n == nPid)
      return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0 ? 0 : -1;
    if (n == -1 && errno != EINTR)
      return -1;
    // Past 30 s the script is killed and reaped, so no zombie remains.
    if (MonotonicMs() - lStart > INIT_MAX_MS) {
      kill(nPid, SIGKILL);
      while (waitpid(nPid, &nStatus, 0) == -1 && errno == EINTR) {
      }
      std::snprintf(szText, sizeof szText, "P_SNMP: %s %s takes too long", SNMP_INIT_SCRIPT, pszAction);
      PrintLogMsg(LOG_LEVEL_ERROR, szText);
      return -1;
    }
    // Polling every 50 ms with SnmpAlive between keeps the thread's liveness counter low while the
    // script runs.
    SnmpAlive();
    usleep(POLL_MS * 1000);
  }
}

bool SnmpProcRunning(pid_t nPid, const char *pszPattern) {
  if (nPid <= 0)
    return false;
  char szPath[64];
  std::snprintf(szPath, sizeof szPath, "/proc/%d/cmdline", static_cast<int>(nPid));
  const int nFd = open(szPath, O_RDONLY | O_CLOEXEC);
  if (nFd == -1)
    return false;
  // Only the first 127 bytes of the command line are read, so only a prefix of it can be compared.
  char acBuf[128] = {};
  const ssize_t nRead = read(nFd, acBuf, sizeof acBuf - 1);
  close(nFd);
  if (nRead <= 0) // gone, or a zombie
    return false;
  // The NUL separators of the arguments become blanks so the command line compares like the text
  // of a shell command.
  for (ssize_t n = 0; n < nRead; ++n)
    if (acBuf[n] == '\0')
      acBuf[n] = ' ';
  const size_t nCompare = std::strlen(pszPattern) - 1;
  return std::strncmp(acBuf, pszPattern, nCompare) == 0;
}
