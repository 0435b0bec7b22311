/*
 * Runs the external mail client as a child through posix_spawnp, so no shell reads the arguments,
 * with its standard streams on /dev/null. The client record holds the child's pid and its
 * monotonic start time. StartMailClient fills it after ending any client still recorded,
 * PollMailClient collects the child without blocking or kills it once it passes
 * MAIL_CLIENT_MAX_SECONDS, and StopMailClient kills and collects it. The password reaches the
 * child only through its environment, and the copy held here is wiped after the spawn.
 */
#include "notify/mailclient.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "notify/mailtext.h"

extern char **environ;

namespace {
// Uses the monotonic clock, so setting the wall clock does not change a client's measured run
// time.
long MonotonicMs() {
  struct timespec st{};
  clock_gettime(CLOCK_MONOTONIC, &st);
  return st.tv_sec * 1000L + st.tv_nsec / 1000000L;
}

/* The daemon's environment without any password variable, plus the
 * client's password. */
std::vector<std::string> ClientEnvironment(const char *pszPassword) {
  std::vector<std::string> vEnv;
  const size_t nNameLen = std::strlen(MAILSEND_PASSWORD_ENV);
  for (char **ppsz = environ; ppsz != nullptr && *ppsz != nullptr; ++ppsz) {
    // An inherited entry is skipped only when the name is followed by '=', so a longer name with
    // the same start is kept.
    if (std::strncmp(*ppsz, MAILSEND_PASSWORD_ENV, nNameLen) == 0 && (*ppsz)[nNameLen] == '=')
      continue;
    vEnv.emplace_back(*ppsz);
  }
  if (pszPassword != nullptr && pszPassword[0] != '\0')
    vEnv.push_back(std::string(MAILSEND_PASSWORD_ENV) + "=" + pszPassword);
  return vEnv;
}
} // namespace

int StartMailClient(tstMailClient *pstClient, const char *pszProgram, const std::vector<std::string> &vArgs,
                    const char *pszPassword) {
  StopMailClient(pstClient);
  std::vector<char *> vArgv;
  // The argv and envp arrays point into vArgs and vEnv, which stay alive until the spawn has
  // returned.
  vArgv.push_back(const_cast<char *>(pszProgram));
  for (const std::string &s : vArgs)
    vArgv.push_back(const_cast<char *>(s.c_str()));
  vArgv.push_back(nullptr);
  std::vector<std::string> vEnv = ClientEnvironment(pszPassword);
  std::vector<char *> vEnvp;
  for (std::string &s : vEnv)
    vEnvp.push_back(s.data());
  vEnvp.push_back(nullptr);

  posix_spawn_file_actions_t stActions;
  posix_spawn_file_actions_init(&stActions);
  posix_spawn_file_actions_addopen(&stActions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&stActions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&stActions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t stAttr;
  posix_spawnattr_init(&stAttr);
  sigset_t stDefault;
  sigemptyset(&stDefault);
  // These signals get their default action in the child and its mask is emptied, so signals the
  // daemon ignores or blocks do not carry over into the client.
  for (int nSignal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD})
    sigaddset(&stDefault, nSignal);
  posix_spawnattr_setsigdefault(&stAttr, &stDefault);
  sigset_t stNoMask;
  sigemptyset(&stNoMask);
  posix_spawnattr_setsigmask(&stAttr, &stNoMask);
  posix_spawnattr_setflags(&stAttr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t nPid = 0;
  int nResult = posix_spawnp(&nPid, pszProgram, &stActions, &stAttr, vArgv.data(), vEnvp.data());
  posix_spawnattr_destroy(&stAttr);
  posix_spawn_file_actions_destroy(&stActions);
  // The copy of the password in this process is wiped.
  for (std::string &s : vEnv)
    std::memset(s.data(), 0, s.size());
  if (nResult != 0) {
    // posix_spawnp returns the error number instead of setting errno, so it is stored for perror.
    errno = nResult;
    std::perror("PrepAndSendMail spawn");
    pstClient->nPid = 0;
    return -1;
  }
  pstClient->nPid = nPid;
  pstClient->lStartMs = MonotonicMs();
  return 0;
}

bool PollMailClient(tstMailClient *pstClient) {
  if (pstClient->nPid <= 0)
    return false;
  int nStatus = 0;
  pid_t n = waitpid(pstClient->nPid, &nStatus, WNOHANG);
  // ECHILD means there is no such child any more, which is treated like a collected exit.
  if (n == pstClient->nPid || (n == -1 && errno == ECHILD)) {
    pstClient->nPid = 0;
    return false;
  }
  // With the 50 s bound, a client started at 1000 ms is killed by the first poll after 51000 ms.
  if (MonotonicMs() - pstClient->lStartMs > MAIL_CLIENT_MAX_SECONDS * 1000L) {
    StopMailClient(pstClient);
    return false;
  }
  return true;
}

void StopMailClient(tstMailClient *pstClient) {
  if (pstClient->nPid <= 0)
    return;
  kill(pstClient->nPid, SIGKILL);
  int nStatus = 0;
  // Waits, blocking, for the killed child so that no zombie remains, and retries when a signal
  // interrupts the wait.
  while (waitpid(pstClient->nPid, &nStatus, 0) == -1 && errno == EINTR) {
  }
  pstClient->nPid = 0;
}
