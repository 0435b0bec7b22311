/*
 * Fill functions: each group's record, read with its getter, into the shared
 * buffer, after the group's change fields.
 */
#include <cstring>

#include "configfile.h"
#include "configshm.h"

namespace {

// Time-zone keys whose buffer offsets fall within the table range. They are skipped in the per-key
// loop and written as one block.
bool IsTZTableEntry(const tstConfigKey &stKey) {
  return stKey.eGroup == CFG_GROUP_TZSRV && stKey.nShmOfs >= OFS_TZSERVER_TZTABLE &&
         stKey.nShmOfs < OFS_TZSERVER_TZTABLE + TZSRV_ENTRY_COUNT;
}

} // namespace

// Takes poConfigData once. A null buffer or an out-of-range group returns with nothing written.
// The record comes from GetGroupRecord with defaults and rules applied, and the change fields are
// cleared before the values go in.
void FillConfigGroup(teConfigGroup eGroup) {
  CConfigData *poData = poConfigData;
  if (poData == nullptr || eGroup >= CFG_GROUP_COUNT)
    return;
  tuConfigRecord uRecord;
  GetGroupRecord(eGroup, &uRecord);

  const tstConfigGroupInfo &stInfo = astConfigGroups[eGroup];
  poData->SetConfigByte(stInfo.stFields.nChangedOfs, 0, 0);
  poData->SetConfigByte(stInfo.stFields.nUpdateOfs, 0, 0);
  if (stInfo.bFillWritesUpdTime)
    poData->SetConfigLong(stInfo.stFields.nUpdTimeOfs, static_cast<unsigned long>(GetSysUptime()), 0);
  for (int n = 0; n < nConfigKeyCount; n++) {
    if (astConfigKeys[n].eGroup == eGroup && !IsTZTableEntry(astConfigKeys[n]))
      WriteKeyToBuffer(poData, astConfigKeys[n], &uRecord);
  }
  /* The time-zone table goes in as one block, so that no reader sees it half
   * old and half new. */
  if (eGroup == CFG_GROUP_TZSRV)
    poData->SetConfigData(OFS_TZSERVER_TZTABLE, uRecord.stTZ.abyEntry, TZSRV_ENTRY_COUNT, 0);
  // Runs only for the general group, once its buffer is filled, and only when the password hook is
  // set.
  if (eGroup == CFG_GROUP_GEN && ConfigHooks().pfnApplyPassword != nullptr)
    ConfigHooks().pfnApplyPassword(uRecord.stGen.szPassword);
}

void FillTimeConfigData() { FillConfigGroup(CFG_GROUP_TIME); }
void FillDCF_OUTConfigData() { FillConfigGroup(CFG_GROUP_DCF); }
void FillTZSrvConfigData() { FillConfigGroup(CFG_GROUP_TZSRV); }
void FillGenConfigData() { FillConfigGroup(CFG_GROUP_GEN); }
void FillMailConfigData() { FillConfigGroup(CFG_GROUP_MAIL); }
void FillSNMPConfigData() { FillConfigGroup(CFG_GROUP_SNMP); }
void FillNTPConfigData() { FillConfigGroup(CFG_GROUP_NTP); }
void FillNWConfigData() { FillConfigGroup(CFG_GROUP_NW); }
void FillNWServiceConfigData() { FillConfigGroup(CFG_GROUP_NWSERVICES); }

void InitSystemConfigData() {
  CConfigData *poData = poConfigData;
  if (poData == nullptr)
    return;
  // Clears the six system command bytes.
  for (int nOfs : {OFS_SYSTEM_UPDATE, OFS_SYSTEM_BACKUP, OFS_SYSTEM_RESTORE, OFS_SYSTEM_DEFAULT, OFS_SYSTEM_RESTART,
                   OFS_SYSTEM_ALL_CHANGED})
    poData->SetConfigByte(nOfs, 0, 0);
}

// Fills every group in enum order, then runs the version hook, then clears the command bytes last.
void FillConfigData() {
  for (int n = 0; n < CFG_GROUP_COUNT; n++)
    FillConfigGroup(static_cast<teConfigGroup>(n));
  if (ConfigHooks().pfnFillVersions != nullptr)
    ConfigHooks().pfnFillVersions();
  InitSystemConfigData();
}

namespace {

// nWidth must not exceed the 64-byte buffer. The text is cut to nWidth - 1 and zero-filled.
void WriteText(CConfigData *poData, int nOfs, const char *pszText, int nWidth) {
  unsigned char abyText[64];
  CopyConfigText(reinterpret_cast<char *>(abyText), nWidth, pszText);
  poData->SetConfigData(nOfs, abyText, nWidth, 0);
}

} // namespace

void FillNWInfo() {
  CConfigData *poData = poConfigData;
  if (poData == nullptr)
    return;
  tstNWInfoTexts stInfo;
  std::memset(&stInfo, 0, sizeof(stInfo));
  // Without the hook, or when it returns false, the address texts in the buffer keep what they
  // held.
  if (ConfigHooks().pfnReadNetworkInfo != nullptr && ConfigHooks().pfnReadNetworkInfo(&stInfo)) {
    WriteText(poData, OFS_NWINFO_IP, stInfo.szIP, sizeof(stInfo.szIP));
    WriteText(poData, OFS_NWINFO_GW, stInfo.szGateway, sizeof(stInfo.szGateway));
    WriteText(poData, OFS_NWINFO_MASK, stInfo.szMask, sizeof(stInfo.szMask));
    WriteText(poData, OFS_NWINFO_DNS, stInfo.szDNS, sizeof(stInfo.szDNS));
    WriteText(poData, OFS_NWINFO_HOSTNAME, stInfo.szHostname, sizeof(stInfo.szHostname));
    WriteText(poData, OFS_NWINFO_DOMAIN, stInfo.szDomain, sizeof(stInfo.szDomain));
    WriteText(poData, OFS_NWINFO_IPV6_LOCAL, stInfo.szIPv6Local, sizeof(stInfo.szIPv6Local));
    WriteText(poData, OFS_NWINFO_IPV6_1, stInfo.szIPv6First, sizeof(stInfo.szIPv6First));
    WriteText(poData, OFS_NWINFO_IPV6_2, stInfo.szIPv6Second, sizeof(stInfo.szIPv6Second));
    WriteText(poData, OFS_NWINFO_IPV6_GW, stInfo.szIPv6Gateway, sizeof(stInfo.szIPv6Gateway));
  }
  tstNWConfig stNW;
  GetNWConfig(&stNW);
  // The DHCP byte is written in every case, taken from the configured network record.
  poData->SetConfigByte(OFS_NWINFO_DHCP, stNW.byDHCP, 0);
}
