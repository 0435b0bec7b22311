/*
 * The per-pass steps of the configuration thread around the command steps:
 * network status refresh, USB stick, temporary address, and the order of the
 * command steps.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "configchange.h"
#include "configcommand.h"
#include "configdata.h"
#include "configexec.h"
#include "configfile.h"

namespace {

/* One command step of a pass: the byte of the buffer that sets it off (the
 * step acts only while that byte is not 0) and the step. A byte without a
 * step of its own is read by the step before it. */
struct tstCommandStep {
  int nOfs;
  bool (*pfnStep)(tstConfigureLoop *pstLoop);
};

template <bool (*pfnCommand)()> bool CommandStep(tstConfigureLoop *) { return pfnCommand(); }

/* A group's change byte is the one its change step reads. */
template <teChangeStep eStep> bool GroupStep(tstConfigureLoop *) { return ProcessChangeStep(eStep); }
template <teChangeStep eStep> tstCommandStep Group() {
  return {StepFields(astChangeSteps[eStep]).nChangedOfs, GroupStep<eStep>};
}

/* The command steps in the order a pass runs them. (astChangeSteps and
 * astConfigGroups are constant-initialized, so they are filled before this
 * table.) */
const tstCommandStep astCommandSteps[] = {
    {OFS_SYSTEM_UPDATE, CommandStep<ProcessSystemUpdate>},
    {OFS_SYSTEM_BACKUP, CommandStep<ProcessSystemBackup>},
    {OFS_SYSTEM_CPY_FILES, ProcessCopyFiles},
    {OFS_SYSTEM_RESTORE, CommandStep<ProcessSystemRestore>},
    {OFS_SYSTEM_DEFAULT, CommandStep<ProcessSystemDefault>},
    {OFS_SYSTEM_RESTART, CommandStep<ProcessSystemRestart>},
    {OFS_SYSTEM_ALL_CHANGED, CommandStep<ProcessAllChanged>},
    Group<CHG_TIME>(),
    Group<CHG_DCF>(),
    Group<CHG_TZSERVER>(),
    Group<CHG_NTP>(),
    {OFS_NTP_KEY_FILE_CMD, CommandStep<ProcessNTPKeyFileCmd>},
    {OFS_NTP_KEYGEN_CMD, CommandStep<ProcessKeygenCmd>},
    {OFS_MANTIME_CHANGED, CommandStep<ProcessManualTime>},
    Group<CHG_GEN>(),
    Group<CHG_AL>(),
    Group<CHG_MAIL>(),
    Group<CHG_SNMP>(),
    {OFS_SNMPV3_CHANGED, nullptr}, /* the SNMPv3 page's byte: the SNMP group's step */
    Group<CHG_NW>(),
    Group<CHG_SERVICE>(),
};

/* Whether any byte of the command steps is set, read under one hold of the
 * semaphore: a pass with nothing to do then costs one hold instead of one
 * per step. The steps read their bytes again themselves. */
bool AnyCommandPending(CConfigData *poData) {
  bool bPending = false;
  poData->LockSemaphor();
  for (const tstCommandStep &stStep : astCommandSteps) {
    unsigned char by = 0;
    poData->GetConfigByte(stStep.nOfs, &by, 1);
    bPending = bPending || by != 0;
  }
  poData->UnlockSemaphor();
  return bPending;
}

bool PathExists(const char *pszPath) {
  struct stat st;
  return pszPath != nullptr && stat(pszPath, &st) == 0;
}

/* Writes a short text into a kernel file (sysfs, /proc/sys). */
int WriteKernelFile(const char *pszPath, const char *pszText) {
  const int nFd = open(pszPath, O_WRONLY | O_CLOEXEC);
  if (nFd < 0)
    return -1;
  const size_t nLen = std::strlen(pszText);
  const bool bOk = write(nFd, pszText, nLen) == static_cast<ssize_t>(nLen);
  return close(nFd) == 0 && bOk ? 0 : -1;
}

/* True when eth0 has an IPv4 address according to its network data. */
bool HasIPv4Address() {
  if (ConfigHooks().pfnReadNetworkInfo == nullptr)
    return false;
  tstNWInfoTexts stInfo;
  std::memset(&stInfo, 0, sizeof(stInfo));
  if (!ConfigHooks().pfnReadNetworkInfo(&stInfo))
    return false;
  stInfo.szIP[sizeof(stInfo.szIP) - 1] = '\0';
  return stInfo.szIP[0] != '\0' && std::strcmp(stInfo.szIP, "no info") != 0 &&
         std::strcmp(stInfo.szIP, "0.0.0.0") != 0;
}

void RunIfconfig(bool bUp) {
  const tstConfigurePaths &stPaths = ConfigurePaths();
  const char *apszUp[] = {stPaths.pszIfconfig, TEMP_ADDR_IFACE, TEMP_ADDR_IP, "netmask", TEMP_ADDR_MASK, "up",
                          nullptr};
  const char *apszDown[] = {stPaths.pszIfconfig, TEMP_ADDR_IFACE, "down", nullptr};
  if (RunProgramWait(bUp ? apszUp : apszDown) != 0)
    PrintLogMsg(3, "P_Configure: ifconfig eth0:0 failed");
}

} // namespace

void InitConfigureLoop(tstConfigureLoop *pstLoop) {
  if (pstLoop == nullptr)
    return;
  std::memset(pstLoop, 0, sizeof(*pstLoop));
  pstLoop->wUsbPollCountdown = USB_POLL_PASSES;
  pstLoop->eUsbState = USB_NONE;
}

void DisableTcpTimestamps() {
  if (WriteKernelFile(ConfigurePaths().pszTcpTimestamps, "0\n") != 0)
    PrintLogMsg(3, "P_Configure: Can't switch TCP timestamps off");
}

void ConfigureStatusStep(tstConfigureLoop *pstLoop) {
  if (pstLoop->nStatusCountdown == 0) {
    FillNWInfo();
    pstLoop->nStatusCountdown = STATUS_REFRESH_PASSES;
  } else {
    pstLoop->nStatusCountdown--;
  }
  pstLoop->wUsbPollCountdown--;
}

void ConfigureUsbStep(tstConfigureLoop *pstLoop) {
  if (pstLoop->wUsbPollCountdown == 0) {
    ProcessUsbCheck(pstLoop);
    pstLoop->wUsbPollCountdown = USB_POLL_PASSES;
  }
}

void ProcessUsbCheck(tstConfigureLoop *pstLoop) {
  const tstConfigurePaths &stPaths = ConfigurePaths();
  if (!PathExists(stPaths.pszUsbDevice)) {
    pstLoop->eUsbState = USB_NONE;
    return;
  }
  switch (pstLoop->eUsbState) {
  case USB_NONE:
    pstLoop->eUsbState = USB_PRESENT;
    pstLoop->nUsbCountdown = USB_RELEASE_CHECKS;
    break;
  case USB_PRESENT:
  case USB_COPYING:
    if (pstLoop->nUsbCountdown > 0)
      pstLoop->nUsbCountdown--;
    if (pstLoop->nUsbCountdown == 0) {
      if (pstLoop->eUsbState == USB_COPYING)
        PrintLogMsg(6, TXT_CFG_USB_RELOAD);
      if (WriteKernelFile(stPaths.pszUsbRemove, "1\n") != 0)
        PrintLogMsg(3, "P_Configure: Can't release the USB stick");
      pstLoop->eUsbState = USB_RELEASED;
    }
    break;
  case USB_RELEASED:
    break; /* until the stick is gone */
  }
}

int ProcessCommandSteps(tstConfigureLoop *pstLoop) {
  int nActed = 0;
  auto Count = [&nActed](bool bActed) {
    if (bActed)
      nActed++;
  };
  /* the uploaded season tables are files, not bytes of the buffer */
  CConfigData *poData = poConfigData;
  if (poData == nullptr || !AnyCommandPending(poData)) {
    Count(ProcessSeasonTables());
    return nActed;
  }
  for (const tstCommandStep &stStep : astCommandSteps) {
    if (stStep.pfnStep != nullptr)
      Count(stStep.pfnStep(pstLoop));
  }
  Count(ProcessSeasonTables());
  return nActed;
}

void ProcessTempAddressStep(tstConfigureLoop *pstLoop, bool bDHCP) {
  if (!bDHCP)
    return;
  /* Past the last pass with nothing set: nothing is set again until the
   * next start, so the network data need not be read any more. */
  if (pstLoop->nTempAddrCount >= TEMP_ADDR_PASS_CAP && !pstLoop->bTempAddrSet)
    return;
  pstLoop->nTempAddrCount++;
  if (pstLoop->nTempAddrCount % 100 != TEMP_ADDR_CHECK_PHASE)
    return;
  const bool bAddress = HasIPv4Address();
  if (pstLoop->nTempAddrCount <= TEMP_ADDR_LAST_PASS && !bAddress) {
    if (pstLoop->nTempAddrCount >= TEMP_ADDR_FIRST_PASS && !pstLoop->bTempAddrSet) {
      RunIfconfig(true);
      PrintLogMsg(6, TXT_CFG_TEMP_SET);
      pstLoop->bTempAddrSet = true;
    }
    return;
  }
  if (pstLoop->bTempAddrSet) {
    RunIfconfig(false);
    PrintLogMsg(6, TXT_CFG_TEMP_CLEAR);
  }
  pstLoop->bTempAddrSet = false;
  if (pstLoop->nTempAddrCount > TEMP_ADDR_PASS_CAP)
    pstLoop->nTempAddrCount = TEMP_ADDR_PASS_CAP;
}

int RenewDHCPLease() {
  FILE *pFile = std::fopen(ConfigurePaths().pszDHCPPidFile, "re");
  if (pFile == nullptr)
    return -1;
  char szLine[32] = {0};
  const bool bRead = std::fgets(szLine, sizeof(szLine), pFile) != nullptr;
  std::fclose(pFile);
  if (!bRead)
    return -1;
  char *pszEnd = nullptr;
  errno = 0;
  const long lPid = std::strtol(szLine, &pszEnd, 10);
  /* Only a plain process number; never 0, -1 or a group. */
  if (errno != 0 || pszEnd == szLine || (*pszEnd != '\0' && *pszEnd != '\n') || lPid <= 1 || lPid > 4194304)
    return -1;
  return kill(static_cast<pid_t>(lPid), SIGUSR1) == 0 ? 0 : -1;
}
