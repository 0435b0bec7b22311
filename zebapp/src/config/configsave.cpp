/*
 * Save functions: the shared fields of a group into the configuration object
 * (in the group's key order) and the object onto the disk.
 */
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "configfile.h"
#include "configshm.h"
#include "validate.h"

namespace {

/* The key's stored value back into the record and into the shared field. */
void RestoreStoredValue(CConfigData *poData, const tstConfigKey &stKey, void *pvRecord) {
  ReadKeyInto(stKey, pvRecord);
  WriteKeyToBuffer(poData, stKey, pvRecord);
}

/* A leap second date that does not parse or lies in the past switches the
 * leap mode off and leaves the stored date as it is. A date text the front
 * ends left as the fill wrote it stands for the stored date itself: the
 * two-digit year of the text cannot name every stored date (0 would read back
 * as 2070). */
void TakeLeapSecond(CConfigData *poData, tstTimeConfig *pstTime) {
  char szText[TXT_LEAP_DATE + 1] = {0};
  poData->GetConfigData(OFS_TIME_LEAP_SEC_DATE, reinterpret_cast<unsigned char *>(szText), TXT_LEAP_DATE, 0);
  tstTimeConfig stStored;
  GetTimeParam(&stStored);
  char szStoredText[TXT_LEAP_DATE];
  FormatLeapDate(stStored.lLeapDate, szStoredText, TXT_LEAP_DATE);

  struct timeval stDate;
  bool bValid;
  if (std::strcmp(szText, szStoredText) == 0) {
    stDate.tv_sec = static_cast<time_t>(stStored.lLeapDate);
    bValid = true;
  } else {
    bValid = CalcUtcDateToSec(szText, &stDate) == 0;
  }
  struct timeval stNow;
  gettimeofday(&stNow, nullptr);
  if (!bValid || stDate.tv_sec < stNow.tv_sec) {
    pstTime->byLeapMode = 0;
    pstTime->lLeapDate = stStored.lLeapDate;
  } else {
    pstTime->lLeapDate = static_cast<uint32_t>(stDate.tv_sec);
  }
}

/* A host or domain name that fails its check is replaced by the stored one,
 * which is also put back into the shared field. */
void TakeNames(CConfigData *poData, tstNWConfig *pstNW) {
  if (ValidateNetworkHostname(pstNW->szHostname) == 0)
    RestoreStoredValue(poData, *FindConfigKey("NETWORK", "Hostname"), pstNW);
  if (ValidateNetworkDomainname(pstNW->szDomain, true) == 0)
    RestoreStoredValue(poData, *FindConfigKey("NETWORK", "Domain"), pstNW);
}

/* The system gets the password as the configuration reads it: an empty one
 * stands for the factory password, never for a login without password. */
void ApplyStoredPassword(CConfigData *poData) {
  tstGenConfig stGen;
  GetGenParam(&stGen);
  WriteKeyToBuffer(poData, *FindConfigKey("GENERAL", "Password"), &stGen);
  if (ConfigHooks().pfnApplyPassword != nullptr)
    ConfigHooks().pfnApplyPassword(stGen.szPassword);
}

} // namespace

bool SaveConfigGroup(teConfigGroup eGroup) {
  CConfigData *poData = poConfigData;
  if (poData == nullptr || eGroup >= CFG_GROUP_COUNT)
    return false;
  std::lock_guard<std::recursive_mutex> oGuard(ConfigLock());
  if (!ConfigFileLoaded())
    return false;
  tuConfigRecord uRecord;
  std::memset(&uRecord, 0, sizeof(uRecord));
  for (int n = 0; n < nConfigKeyCount; n++) {
    if (astConfigKeys[n].eGroup == eGroup)
      ReadKeyFromBuffer(poData, astConfigKeys[n], &uRecord);
  }
  /* Texts that would carry a control character into the file keep their
   * stored value. */
  for (int n = 0; n < nConfigKeyCount; n++) {
    const tstConfigKey &stKey = astConfigKeys[n];
    if (stKey.eGroup != eGroup || stKey.eType != KEY_TEXT)
      continue;
    if (ConfigTextHasControlChar(reinterpret_cast<const char *>(&uRecord) + stKey.stRec.nOfs)) {
      char szMsg[128];
      std::snprintf(szMsg, sizeof(szMsg), "Save: [%s] %s refused (control character)", stKey.pszSection,
                    stKey.pszKey);
      PrintLogMsg(3, szMsg);
      RestoreStoredValue(poData, stKey, &uRecord);
    }
  }
  switch (eGroup) {
  case CFG_GROUP_TIME:
    TakeLeapSecond(poData, &uRecord.stTime);
    break;
  case CFG_GROUP_TZSRV:
    uRecord.stTZ.byMode &= 0x7F; /* bit 7 is a one-shot request, not a mode */
    break;
  case CFG_GROUP_NW:
    TakeNames(poData, &uRecord.stNW);
    break;
  default:
    break;
  }
  bool bResult = StoreGroupRecord(eGroup, &uRecord);
  if (eGroup == CFG_GROUP_GEN)
    ApplyStoredPassword(poData);
  if (!WriteConfigFile())
    bResult = false;
  return bResult;
}

void SaveTimeConfig() { SaveConfigGroup(CFG_GROUP_TIME); }
void SaveDCF_OUTConfig() { SaveConfigGroup(CFG_GROUP_DCF); }
void SaveTZSrvConfig() { SaveConfigGroup(CFG_GROUP_TZSRV); }
void SaveGenConfig() { SaveConfigGroup(CFG_GROUP_GEN); }
void SaveMailConfig() { SaveConfigGroup(CFG_GROUP_MAIL); }
void SaveSNMPConfig() { SaveConfigGroup(CFG_GROUP_SNMP); }
void SaveNTPConfig() { SaveConfigGroup(CFG_GROUP_NTP); }
void SaveNWConfig() { SaveConfigGroup(CFG_GROUP_NW); }
void SaveNWServiceConfig() { SaveConfigGroup(CFG_GROUP_NWSERVICES); }
