/*
 * The web server's self-signed certificate: renewed in the background when
 * it is missing or close to its end. openssl writes the new key and
 * certificate beside the old file, which is replaced only by a complete new
 * one; the web server is then restarted.
 */
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "netadmin.h"
#include "nwinternal.h"
#include "nwtexts.h"

extern char **environ;

namespace {

constexpr long SECONDS_PER_DAY = 86400;
constexpr mode_t CERT_DIR_MODE = 0755;
constexpr mode_t CERT_FILE_MODE = 0600; /* it holds the private key */

std::atomic<bool> g_bRenewing{false};

/* Runs openssl for the new file and waits for it; its exit status, or -1
 * when it could not be started. A status taken by another waiter of the
 * process counts as 0: the file check decides then. */
int RunOpenssl() {
  char szDays[16];
  std::snprintf(szDays, sizeof(szDays), "%d", HTTP_CERT_DAYS_VALID);
  const char *apszArgs[] = {OPENSSL_PROGRAM, "req", "-new", "-x509", "-keyout", HTTP_CERT_NEW_FILE,
                            "-out", HTTP_CERT_NEW_FILE, "-days", szDays, "-nodes", "-subj",
                            "/CN=localhost", nullptr};
  std::vector<char *> apszEnv;
  for (char **ppsz = environ; ppsz != nullptr && *ppsz != nullptr; ++ppsz)
    if (std::strncmp(*ppsz, "OPENSSL_CONF=", 13) != 0)
      apszEnv.push_back(*ppsz);
  apszEnv.push_back(const_cast<char *>(OPENSSL_CONF_ENV));
  apszEnv.push_back(nullptr);

  posix_spawn_file_actions_t stActions;
  posix_spawn_file_actions_init(&stActions);
  posix_spawn_file_actions_addopen(&stActions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&stActions, 2, "/dev/null", O_WRONLY, 0);
  pid_t nPid = -1;
  int nRc = posix_spawnp(&nPid, OPENSSL_PROGRAM, &stActions, nullptr, const_cast<char *const *>(apszArgs),
                         apszEnv.data());
  posix_spawn_file_actions_destroy(&stActions);
  if (nRc != 0) {
    errno = nRc;
    return -1;
  }
  int nStatus = 0;
  for (;;) {
    if (waitpid(nPid, &nStatus, 0) == nPid)
      return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    if (errno == ECHILD)
      return 0;
    if (errno != EINTR)
      return -1;
  }
}

/* A key and a certificate in the file. */
bool CertFileComplete(const char *pszPath) {
  FILE *pstFile = std::fopen(pszPath, "re");
  if (pstFile == nullptr)
    return false;
  std::string sText;
  char szBuf[1024];
  size_t n;
  while ((n = std::fread(szBuf, 1, sizeof(szBuf), pstFile)) > 0 && sText.size() < 65536)
    sText.append(szBuf, n);
  std::fclose(pstFile);
  return sText.find("-----BEGIN CERTIFICATE-----") != std::string::npos &&
         sText.find("-----END CERTIFICATE-----") != std::string::npos &&
         sText.find("PRIVATE KEY-----") != std::string::npos;
}

void *RenewThread(void *) {
  RenewHttpCert();
  g_bRenewing = false;
  return nullptr;
}

} // namespace

long HttpCertAgeDays() {
  struct stat stInfo;
  if (stat(HTTP_CERT_FILE, &stInfo) != 0)
    return -1;
  time_t nNow = time(nullptr);
  // A certificate dated ahead of the clock (the clock was reset) is new.
  if (nNow <= stInfo.st_mtime)
    return 0;
  return static_cast<long>((nNow - stInfo.st_mtime) / SECONDS_PER_DAY);
}

int RenewHttpCert() {
  if (mkdir(HTTP_CERT_DIR, CERT_DIR_MODE) != 0 && errno != EEXIST) {
    NwLog(NETADMIN_LOG_ERROR, TXT_CERT_FAILED, std::strerror(errno), -1);
    return -1;
  }
  unlink(HTTP_CERT_NEW_FILE);
  int nStatus = RunOpenssl();
  if (nStatus != 0) {
    NwLog(NETADMIN_LOG_ERROR, TXT_CERT_FAILED, std::strerror(errno), nStatus);
    unlink(HTTP_CERT_NEW_FILE);
    return -1;
  }
  if (!CertFileComplete(HTTP_CERT_NEW_FILE)) {
    PrintLogMsg(NETADMIN_LOG_ERROR, TXT_CERT_INCOMPLETE);
    unlink(HTTP_CERT_NEW_FILE);
    return -1;
  }
  if (chmod(HTTP_CERT_NEW_FILE, CERT_FILE_MODE) != 0 || rename(HTTP_CERT_NEW_FILE, HTTP_CERT_FILE) != 0) {
    NwLog(NETADMIN_LOG_ERROR, TXT_CERT_FAILED, std::strerror(errno), -1);
    unlink(HTTP_CERT_NEW_FILE);
    return -1;
  }
  NetAdminHooks().pfnSystem(CMD_HTTPD_RESTART);
  PrintLogMsg(NETADMIN_LOG_INFO, TXT_CERT_DONE);
  return 0;
}

void CheckAndRenewCert() {
  long lAge = HttpCertAgeDays();
  if (lAge < 0) {
    PrintLogMsg(NETADMIN_LOG_ERROR, TXT_CERT_MISSING);
  } else {
    NwLog(NETADMIN_LOG_INFO, TXT_CERT_AGE, static_cast<unsigned long>(lAge));
    if (lAge < HTTP_CERT_RENEW_DAYS) {
      PrintLogMsg(NETADMIN_LOG_INFO, TXT_CERT_VALID);
      return;
    }
    PrintLogMsg(NETADMIN_LOG_ERROR, TXT_CERT_OLD);
  }
  // One renewal at a time; a second request while one runs has nothing to add.
  if (g_bRenewing.exchange(true))
    return;
  // In a thread of its own, not a forked copy of the daemon: the caller does
  // not wait, and the process keeps its child handling.
  pthread_attr_t stAttr;
  pthread_attr_init(&stAttr);
  pthread_attr_setdetachstate(&stAttr, PTHREAD_CREATE_DETACHED);
  pthread_t nThread;
  int nRc = pthread_create(&nThread, &stAttr, RenewThread, nullptr);
  pthread_attr_destroy(&stAttr);
  if (nRc != 0) {
    g_bRenewing = false;
    errno = nRc;
    NwSysError(TXT_CERT_FORK);
  }
}
