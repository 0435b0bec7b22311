#include "configchange.h"

#include <cstdio>

#include "configdata.h"
#include "configfile.h"
#include "zebstate.h"

namespace {

/* The alarm page has change fields of its own; its apply saves the general
 * group. */
constexpr tstChangeFields stAlarmFields = {OFS_AL_CHANGED, OFS_AL_UPDATE, OFS_AL_UPDTIME};
/* The SNMPv3 page's change fields; the SNMP step applies and refills it
 * together with the SNMP group. */
constexpr tstChangeFields stSNMPv3Fields = {OFS_SNMPV3_CHANGED, OFS_SNMPV3_UPDATE, OFS_SNMPV3_UPDTIME};

} // namespace

const tstChangeStep astChangeSteps[CHG_STEP_COUNT] = {
    {CHG_TIME, CFG_GROUP_TIME, nullptr, "P_Configure: New time config", CFG_CHANGED_TIME},
    {CHG_DCF, CFG_GROUP_DCF, nullptr, "P_Configure: New DCF out config", CFG_CHANGED_DCF},
    {CHG_TZSERVER, CFG_GROUP_TZSRV, nullptr, "P_Configure: New TZ server config", CFG_CHANGED_TZSRV},
    {CHG_NTP, CFG_GROUP_NTP, nullptr, "P_Configure: New ntp config", CFG_CHANGED_NTP},
    {CHG_GEN, CFG_GROUP_GEN, nullptr, "P_Configure: New general config", CFG_CHANGED_GEN},
    {CHG_AL, CFG_GROUP_GEN, &stAlarmFields, "P_Configure: New alarm config", CFG_CHANGED_GEN},
    {CHG_MAIL, CFG_GROUP_MAIL, nullptr, "P_Configure: New mail config", CFG_CHANGED_MAIL},
    {CHG_SNMP, CFG_GROUP_SNMP, nullptr, "P_Configure: New SNMP config", CFG_CHANGED_SNMP},
    {CHG_NW, CFG_GROUP_NW, nullptr, "P_Configure: New network config", CFG_CHANGED_SNMP},
    {CHG_SERVICE, CFG_GROUP_NWSERVICES, nullptr, "P_Configure: New network services config", 0},
};

const tstChangeFields &StepFields(const tstChangeStep &stStep) {
  return stStep.pstOwnFields != nullptr ? *stStep.pstOwnFields : astConfigGroups[stStep.eGroup].stFields;
}

namespace {

tstChangeHooks g_stChangeHooks = {nullptr, nullptr, nullptr, nullptr, nullptr};

/* Takes a confirmation: under one hold of the semaphore, a change byte that
 * still holds 1 is set to 0. The byte is cleared before the group is stored,
 * so a confirmation written while the apply runs sets it to 1 again and
 * causes one more apply instead of being overwritten afterwards. */
bool TakeConfirm(CConfigData *poData, int nChangedOfs) {
  poData->LockSemaphor();
  unsigned char byCommand = 0;
  poData->GetConfigByte(nChangedOfs, &byCommand, 1);
  if (byCommand == 1)
    poData->SetConfigByte(nChangedOfs, 0, 1);
  poData->UnlockSemaphor();
  return byCommand == 1;
}

/* The group's save; a save that did not reach the file is logged as an
 * error. The shared buffer and the configuration object keep the new values
 * either way. */
bool SaveGroup(const tstChangeStep &stStep) {
  if (SaveConfigGroup(stStep.eGroup))
    return true;
  char szMsg[96];
  std::snprintf(szMsg, sizeof(szMsg), "%s not saved", stStep.pszApplyLog);
  PrintLogMsg(3, szMsg);
  return false;
}

/* An applied group's completion fields: when, and done. Its change byte was
 * cleared when the apply began. A group whose save failed gets 2: the
 * menu's notice bit (its values changed and are in effect), without the
 * done bit (1), so no front end reads 3 for values a restart would lose. */
void FinishApply(CConfigData *poData, const tstChangeFields &stFields, bool bSaved) {
  poData->SetConfigLong(stFields.nUpdTimeOfs, static_cast<unsigned long>(GetSysUptime()), 0);
  poData->SetConfigByte(stFields.nUpdateOfs, bSaved ? 3 : 2, 0);
}

/* True when the save reached the file. */
bool Apply(CConfigData *poData, const tstChangeStep &stStep) {
  PrintLogMsg(6, stStep.pszApplyLog);
  const bool bSaved = SaveGroup(stStep);
  FinishApply(poData, StepFields(stStep), bSaved);
  if (stStep.lBits != 0)
    SetStateBits(lConfigChanged, stStep.lBits);
  return bSaved;
}

/* With bit 7 of the mode set: clears it and sends one empty table; the group
 * is applied in the next pass. False when the bit is clear. */
bool ProcessTZServerEmptyTable(CConfigData *poData) {
  unsigned char byMode = 0;
  poData->GetConfigByte(OFS_TZSERVER_MODE, &byMode, 0);
  if ((byMode & 0x80) == 0)
    return false;
  poData->SetConfigByte(OFS_TZSERVER_MODE, static_cast<unsigned char>(byMode & 0x7F), 0);
  if (g_stChangeHooks.pfnSendEmptyTZTable != nullptr)
    g_stChangeHooks.pfnSendEmptyTZTable();
  return true;
}

bool ProcessGeneral(CConfigData *poData, const tstChangeStep &stStep) {
  PrintLogMsg(6, stStep.pszApplyLog);
  const bool bSaved = SaveGroup(stStep);
  if (g_stChangeHooks.pfnGeneralApplied != nullptr)
    g_stChangeHooks.pfnGeneralApplied();
  FinishApply(poData, StepFields(stStep), bSaved);
  SetStateBits(lConfigChanged, stStep.lBits);
  return true;
}

/* The SNMP command: the SNMP group's change byte, or the SNMPv3 page's when
 * that is 0.
 * A confirmation (1) is taken from both bytes under one hold of the
 * semaphore, as TakeConfirm does for one. */
unsigned char TakeSNMPCommand(CConfigData *poData) {
  poData->LockSemaphor();
  unsigned char bySNMP = 0;
  unsigned char byV3 = 0;
  const int nSNMPOfs = astConfigGroups[CFG_GROUP_SNMP].stFields.nChangedOfs;
  poData->GetConfigByte(nSNMPOfs, &bySNMP, 1);
  poData->GetConfigByte(stSNMPv3Fields.nChangedOfs, &byV3, 1);
  const unsigned char byCommand = bySNMP != 0 ? bySNMP : byV3;
  if (byCommand == 1) {
    poData->SetConfigByte(nSNMPOfs, 0, 1);
    poData->SetConfigByte(stSNMPv3Fields.nChangedOfs, 0, 1);
  }
  poData->UnlockSemaphor();
  return byCommand;
}

bool ProcessSNMP(CConfigData *poData, const tstChangeStep &stStep) {
  const unsigned char byCommand = TakeSNMPCommand(poData);
  if (byCommand == 1) {
    FinishApply(poData, stSNMPv3Fields, Apply(poData, stStep));
    return true;
  }
  if (byCommand == 2) {
    FillConfigGroup(stStep.eGroup);
    poData->SetConfigByte(stSNMPv3Fields.nChangedOfs, 0, 0);
    return true;
  }
  return false;
}

bool ProcessNetwork(CConfigData *poData, const tstChangeStep &stStep) {
  PrintLogMsg(6, stStep.pszApplyLog);
  unsigned char byDHCP = 0;
  poData->GetConfigByte(OFS_NW_DHCP_V4, &byDHCP, 0);
  if (byDHCP == 2) {
    /* A lease renewal only: DHCP stays on, nothing is saved. */
    PrintLogMsg(6, "P_Configure: renew DHCP eth0");
    poData->SetConfigByte(OFS_NW_DHCP_V4, 1, 0);
    if (g_stChangeHooks.pfnRenewDHCP != nullptr)
      g_stChangeHooks.pfnRenewDHCP();
    return true;
  }
  FinishApply(poData, StepFields(stStep), SaveGroup(stStep));
  if (g_stChangeHooks.pfnNetworkApplied != nullptr)
    g_stChangeHooks.pfnNetworkApplied();
  SetStateBits(lConfigChanged, stStep.lBits);
  return true;
}

} // namespace

void SetChangeHooks(const tstChangeHooks *pstHooks) {
  g_stChangeHooks = pstHooks != nullptr ? *pstHooks : tstChangeHooks{nullptr, nullptr, nullptr, nullptr, nullptr};
}

void ReapplyNetwork() {
  if (g_stChangeHooks.pfnNetworkApplied != nullptr)
    g_stChangeHooks.pfnNetworkApplied();
}

bool ProcessChangeStep(teChangeStep eStep) {
  CConfigData *poData = poConfigData;
  if (poData == nullptr || eStep >= CHG_STEP_COUNT)
    return false;
  const tstChangeStep &stStep = astChangeSteps[eStep];
  if (eStep == CHG_SNMP)
    return ProcessSNMP(poData, stStep);
  const int nChangedOfs = StepFields(stStep).nChangedOfs;
  unsigned char byCommand = 0;
  poData->GetConfigByte(nChangedOfs, &byCommand, 0);
  if (byCommand == 2) {
    FillConfigGroup(stStep.eGroup);
    /* The group's fill does not touch a page's own change byte (the alarm
     * page's); without this the discard would repeat on every pass. */
    if (stStep.pstOwnFields != nullptr)
      poData->SetConfigByte(nChangedOfs, 0, 0);
    return true;
  }
  if (byCommand != 1)
    return false;
  /* The time-zone server's empty table comes first and leaves the
   * confirmation in place for the next pass. */
  if (eStep == CHG_TZSERVER && ProcessTZServerEmptyTable(poData))
    return true;
  if (!TakeConfirm(poData, nChangedOfs))
    return false;
  switch (eStep) {
  case CHG_GEN:
    return ProcessGeneral(poData, stStep);
  case CHG_NW:
    return ProcessNetwork(poData, stStep);
  case CHG_SERVICE:
    Apply(poData, stStep);
    if (g_stChangeHooks.pfnServicesApplied != nullptr)
      g_stChangeHooks.pfnServicesApplied();
    return true;
  default:
    Apply(poData, stStep);
    return true;
  }
}

int ProcessConfigChanges() {
  int nActed = 0;
  for (int n = 0; n < CHG_STEP_COUNT; n++) {
    if (ProcessChangeStep(static_cast<teChangeStep>(n)))
      nActed++;
  }
  return nActed;
}
