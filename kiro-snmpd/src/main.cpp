// kiro-snmpd: AgentX subagent serving one MIB module from the shared data
// buffer, with the module's notifications.
//
//   kiro-snmpd -mMODULE [-pPIDFILE] [-vX] [-D[TOKENS]]
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "handlers.h"
#include <net-snmp/agent/agent_callbacks.h>
#include "krversion_defs.h"
#include "mibbind.h"
#include "notify.h"

KRVERSION_RECORD(stKRVersion, KRV_KIRO_SNMPD);

namespace {

constexpr const char *APP_NAME = "kiro-snmpd";
constexpr const char *LOG_PREFIX = "/var/log/kiro-snmpd-";
constexpr const char *CONTACT_WEB = "https://www.dervanta.example/support";
constexpr const char *CONTACT_MAIL = "support@dervanta.example";
constexpr int AGENTX_PING_SECONDS = 5;
constexpr int ATTACH_RETRY_SECONDS = 5;
constexpr long LOOP_WAIT_US = 100000;
/* The notification checks watch time-driven fields (hand-over, update
 * bits, alive interval): once per this interval is enough. */
constexpr long NOTIFY_CHECK_MS = 100;

volatile sig_atomic_t bRunning = 1;
/* The AgentX session to the master is open: notifications sent now reach
 * it (while it is away the hand-over and the update bits wait). */
bool bMasterConnected = false;
bool bStartupSent = false;
long lLastCheckMs = -NOTIFY_CHECK_MS;

long MonotonicMs() {
  struct timespec st{};
  clock_gettime(CLOCK_MONOTONIC, &st);
  return st.tv_sec * 1000L + st.tv_nsec / 1000000L;
}

int MasterSessionEvent(int, int nMinor, void *, void *) {
  bMasterConnected = nMinor == SNMPD_CALLBACK_INDEX_START;
  return SNMPERR_SUCCESS;
}

void StopHandler(int) { bRunning = 0; }

struct tstOptions {
  std::string sModule;
  std::string sPidFile;
  bool bPidFile = false;
  bool bDebug = false;
  std::string sDebugTokens;
};

void PrintBanner() {
  const tstKRVersionDef &stDef = astKRVersionDefs[KRV_KIRO_SNMPD];
  std::printf("\nNET-SNMP Kiro subagent version:  %s (ID %02X)\n", stDef.pszVersion, stDef.wIdent);
  std::printf("%s\n%s\n", CONTACT_WEB, CONTACT_MAIL);
}

/* Returns -1 to go on, else the exit status. */
int ParseOptions(int argc, char **argv, tstOptions *pstOpt) {
  opterr = 0;
  int nOpt;
  while ((nOpt = getopt(argc, argv, "p::v::D::m:")) != -1) {
    switch (nOpt) {
    case 'm':
      pstOpt->sModule = optarg;
      break;
    case 'p':
      if (optarg == nullptr || *optarg == '\0') {
        std::printf("Please set pid file path!\n");
        return 1;
      }
      pstOpt->sPidFile = optarg;
      pstOpt->bPidFile = true;
      break;
    case 'v':
      if (optarg != nullptr) {
        PrintBanner();
        return 0;
      }
      break;
    case 'D':
      pstOpt->bDebug = true;
      pstOpt->sDebugTokens = optarg != nullptr ? optarg : "";
      break;
    default:
      break;
    }
  }
  if (pstOpt->sModule.empty()) {
    std::printf("Error: Daemon cannot start without module name (-m) parameter!\n");
    return 1;
  }
  return -1;
}

bool WritePidFile(const std::string &sPath) {
  unlink(sPath.c_str());
  int nFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (nFd < 0) {
    snmp_log(LOG_ERR, "%s: %s\n", sPath.c_str(), std::strerror(errno));
    return false;
  }
  char szLine[32];
  int nLen = std::snprintf(szLine, sizeof(szLine), "%d\n", static_cast<int>(getpid()));
  bool bOk = write(nFd, szLine, static_cast<size_t>(nLen)) == nLen;
  if (close(nFd) != 0)
    bOk = false;
  if (!bOk)
    snmp_log(LOG_ERR, "%s: %s\n", sPath.c_str(), std::strerror(errno));
  return bOk;
}

/* Binds the module's objects and registers them; a module that cannot be
 * read leaves the subagent running without registrations. */
void InitKiroModule(const char *pszModule) {
  struct tree *pstHead = MibBindReadModule(pszModule);
  struct tree *pstEnterprise = MibBindEnterpriseNode(pstHead);
  if (pstEnterprise == nullptr) {
    snmp_log(LOG_ERR, "MIB module %s cannot be read or has no enterprise node\n", pszModule);
    return;
  }
  if (!CreateBindTables(MIBBIND_SUBAGENT)) {
    snmp_log(LOG_ERR, "Ran out of memory allocating a hash table!\n");
    return;
  }
  ClearNotifyDefs();
  while (bRunning && !MibBindAttachBuffer())
    sleep(ATTACH_RETRY_SECONDS);
  if (!bRunning)
    return;
  const tstMibBindHooks stHooks = {RegisterKiroScalar, RegisterKiroTable, ReadNotifyDef, nullptr};
  LoadOIDs(pstEnterprise, pszModule, MIBBIND_SUBAGENT, &stHooks);
}

void kiro_shutdown() {
  shutdown_tools();
  shutdown_notify();
}

/* The start-up notification once the master is first reached, then the
 * checks at most every NOTIFY_CHECK_MS while it is reachable. */
void NotifyPass() {
  if (!bMasterConnected)
    return;
  if (!bStartupSent) {
    SendStartupNotification();
    bStartupSent = true;
  }
  const long lNow = MonotonicMs();
  if (lNow - lLastCheckMs < NOTIFY_CHECK_MS)
    return;
  lLastCheckMs = lNow;
  RunNotifyChecks();
}

void MainLoopPass() {
  NotifyPass();
  int nFds = 0;
  /* In: block unless the library needs a timeout; out: 0 when it does,
   * with its timeout in stLibTimeout. */
  int bBlock = 1;
  fd_set stFds;
  FD_ZERO(&stFds);
  struct timeval stLibTimeout = {0, LOOP_WAIT_US};
  snmp_select_info(&nFds, &stFds, &stLibTimeout, &bBlock);
  struct timeval stWait = {0, LOOP_WAIT_US};
  const bool bLibDue = !bBlock && !timercmp(&stLibTimeout, &stWait, >);
  if (bLibDue)
    stWait = stLibTimeout;
  int nReady = select(nFds, &stFds, nullptr, nullptr, &stWait);
  if (nReady > 0)
    snmp_read(&stFds);
  else if (nReady == 0 && bLibDue)
    snmp_timeout();
  run_alarms();
  netsnmp_check_outstanding_agent_requests();
}

} // namespace

int main(int argc, char **argv) {
  tstOptions stOpt;
  int nExit = ParseOptions(argc, argv, &stOpt);
  if (nExit >= 0)
    return nExit;

  if (stOpt.bDebug) {
    snmp_enable_stderrlog();
    snmp_set_do_debugging(1);
    if (!stOpt.sDebugTokens.empty())
      debug_register_tokens(stOpt.sDebugTokens.c_str());
  } else {
    const std::string sLog = LOG_PREFIX + stOpt.sModule;
    snmp_enable_filelog(sLog.c_str(),
                        netsnmp_ds_get_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPEND_LOGFILES));
  }
  if (stOpt.bPidFile && !WritePidFile(stOpt.sPidFile))
    return 1;

  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, AGENTX_PING_SECONDS);
  /* The subagent keeps no state of its own between runs. */
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  init_agent(APP_NAME);

  struct sigaction stAct = {};
  stAct.sa_handler = StopHandler;
  sigemptyset(&stAct.sa_mask);
  sigaction(SIGTERM, &stAct, nullptr);
  sigaction(SIGINT, &stAct, nullptr);

  snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, MasterSessionEvent, nullptr);
  snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, MasterSessionEvent, nullptr);
  InitKiroModule(stOpt.sModule.c_str());
  init_snmp(APP_NAME);
  snmp_log(LOG_INFO, "kiro-snmpd daemon is up and running.\n");

  while (bRunning)
    MainLoopPass();

  if (stOpt.bPidFile)
    unlink(stOpt.sPidFile.c_str());
  kiro_shutdown();
  if (bMasterConnected)
    SendShutdownNotification();
  snmp_shutdown(APP_NAME);
  return 0;
}
