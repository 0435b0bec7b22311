// The configuration thread: owner of the shared data buffer. It stores and
// applies what the front ends write, runs the system commands, keeps the
// network status current and answers the discovery protocol while the device
// has its factory network set-up.
#include <unistd.h>

#include <cstring>

#include "configchange.h"
#include "configcommand.h"
#include "configdata.h"
#include "configexec.h"
#include "configure_thread.h"
#include "discovery.h"
#include "discpacket.h"
#include "langtable.h"
#include "netadmin.h"
#include "nwinfo.h"
#include "validate.h"
#include "versions.h"
#include "workers.h"
#include "zebconf.h"
#include "zeblog.h"
#include "zebstate.h"

std::atomic<int> nSendEmptyTZTable{0};

namespace {
enum teConfState { CONF_START = 0, CONF_STATUS = 1, CONF_COMMANDS = 2, CONF_USB = 3 };

constexpr int START_NETWORK_WAIT_MS = 10;
constexpr int APPLY_NETWORK_WAIT_MS = 100;
constexpr int START_READY_WAIT_MS = 500;
constexpr int PASS_WAIT_MS = 100;

/* What this thread applied last; read and written by this thread only (the
 * hooks below run inside its command steps). */
tstNWConfig g_stAppliedNW;
bool g_bInitialConf = false;
tstDiscoveryState g_stDisc = {-1, false};

void MarkAlive() {
  if (!WorkerFrozen(WRK_CONFIGURE))
    nP_ConfigureWD.store(0);
}

/* Reads the network record, resets the interface to its link mode, waits
 * and writes the network set-up; then evaluates the factory set-up. */
void SetUpNetwork(int nWaitMs) {
  GetNWConfig(&g_stAppliedNW);
  ResetNWInterface(0, g_stAppliedNW.byLink);
  WorkerSleep(WRK_CONFIGURE, nWaitMs);
  MarkAlive();
  /* The set-up zeroes the counter between its long steps; the thread's own
   * counter is an atomic, so it gets a plain one and is zeroed after. */
  int nWatchdog = 0;
  if (ResetNetwork(&g_stAppliedNW, &nWatchdog) != 0)
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Configure: network set-up failed");
  MarkAlive();
  g_bInitialConf = CheckNetInitialConf(g_stAppliedNW);
}

void SetUpServices() {
  tstNWServices stServices;
  std::memset(&stServices, 0, sizeof stServices);
  GetNWServiceConfig(&stServices);
  ResetNetworkServices(&stServices);
}

/* Hooks of the configuration. */
void ApplyPasswordHook(const char *pszPassword) { ApplyZEBPassword(pszPassword); }

void SendEmptyTZTableHook() { nSendEmptyTZTable.store(1); }

void GeneralAppliedHook() {
  unsigned long lLanguage = 0;
  if (poConfigData != nullptr)
    poConfigData->GetConfigLong(OFS_GEN_LANG, &lLanguage, 0);
  if (InitMenuTables(static_cast<int>(lLanguage)) != 1)
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Configure: Can't open Menufiles");
  FillVersionsData();
}

void RenewDHCPHook() {
  if (RenewDHCPLease() != 0)
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Configure: DHCP renewal failed");
}

void NetworkAppliedHook() { SetUpNetwork(APPLY_NETWORK_WAIT_MS); }

void ServicesAppliedHook() { SetUpServices(); }

void InstallHooks() {
  static const tstConfigHooks stConfigHooks = {ApplyPasswordHook, FillVersionsData, ReadNWInfoTexts};
  SetConfigHooks(&stConfigHooks);
  static const tstChangeHooks stChangeHooks = {SendEmptyTZTableHook, GeneralAppliedHook, RenewDHCPHook,
                                               NetworkAppliedHook, ServicesAppliedHook};
  SetChangeHooks(&stChangeHooks);
  SetProgramKeepAlive(MarkAlive);
}

void ThreadStart() {
  FillConfigData(); // every group, the versions and the system commands
  FillVersionsData();
  PrintDataOffset();
  SetUpNetwork(START_NETWORK_WAIT_MS);
  MarkAlive();
  DisableTcpTimestamps();
  WorkerSleep(WRK_CONFIGURE, START_NETWORK_WAIT_MS);
  SetUpServices();
}
} // namespace

int DiscoveryStep(tstDiscoveryState *pstDisc, bool bInitialConf) {
  if (!bInitialConf && !pstDisc->bSession) {
    if (pstDisc->nSocket != -1) {
      close(pstDisc->nSocket);
      pstDisc->nSocket = -1;
    }
    return -1;
  }
  if (pstDisc->nSocket == -1) {
    pstDisc->nSocket = InitOpenSocketv6v4(DISC_PORT);
    if (pstDisc->nSocket == -1)
      PrintLogMsg(LOG_LEVEL_ERROR, "P_Configure: No socket!");
    return -1;
  }
  return ReadKIROSearchv6v4(pstDisc->nSocket, &pstDisc->bSession);
}

void *P_Configure(void *) {
  InstallHooks();
  // First thing, before any other thread touches the buffer.
  poConfigData = new CConfigData;
  bool bAttached = poConfigData->CreateConfigDataBuffer(true);
  if (!bAttached) {
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Configure: poConfigData not createtd");
    StopConfigure();
  } else {
    ThreadStart();
  }

  tstConfigureLoop stLoop;
  InitConfigureLoop(&stLoop);
  int nState = CONF_START;
  do {
    switch (nState) {
    case CONF_START:
      WorkerSleep(WRK_CONFIGURE, START_READY_WAIT_MS);
      SetStateBits(lZEBState, ZEB_STATE_READY);
      stLoop.nStatusCountdown = 0;
      nState = CONF_STATUS;
      break;
    case CONF_STATUS:
      if (bAttached)
        ConfigureStatusStep(&stLoop);
      nState = CONF_USB;
      break;
    case CONF_USB:
      if (bAttached)
        ConfigureUsbStep(&stLoop);
      nState = CONF_COMMANDS;
      break;
    default:
      if (bAttached) {
        ProcessCommandSteps(&stLoop);
        DiscoveryStep(&g_stDisc, g_bInitialConf);
        ProcessTempAddressStep(&stLoop, g_stAppliedNW.byDHCP == 1);
      }
      WorkerSleep(WRK_CONFIGURE, PASS_WAIT_MS);
      nState = CONF_STATUS;
      break;
    }
    MarkAlive();
  } while (WorkerRunning(WRK_CONFIGURE));

  if (g_stDisc.nSocket != -1) {
    close(g_stDisc.nSocket);
    g_stDisc.nSocket = -1;
  }
  g_stDisc.bSession = false;
  // Removes segment and semaphore (owner).
  CConfigData *po = poConfigData;
  poConfigData = nullptr;
  delete po;
  return nullptr;
}
