/*
 * Getters: each reads the keys of its group from the configuration object
 * with defaults and bounds, then applies the rules that tie keys together.
 */
#include <atomic>
#include <cstdio>
#include <cstring>

#include "configfile.h"

namespace {

// Starts as ZEB_VARIANT_ZEB. It is read by the network-service rule at each read.
std::atomic<unsigned char> g_byVariant{ZEB_VARIANT_ZEB};

// Runs after every key of the group has been read, so these rules override the file values.
void ApplyGroupRules(teConfigGroup eGroup, void *pvRecord) {
  switch (eGroup) {
  case CFG_GROUP_NTP: {
    tstNTPConfig *pstNTP = static_cast<tstNTPConfig *>(pvRecord);
    for (tstServerEntry &stServer : pstNTP->astServer) {
      // A minpoll above maxpoll is lowered to it: 10 and 6 become 6 and 6.
      if (stServer.byMinpoll > stServer.byMaxpoll)
        stServer.byMinpoll = stServer.byMaxpoll;
    }
    break;
  }
  case CFG_GROUP_TZSRV: {
    tstTZSrvConfig *pstTZ = static_cast<tstTZSrvConfig *>(pvRecord);
    // The mode drops to 0 only when the key is absent; an empty value keeps the mode.
    if (ReadConfigFile("TZ_SRV", "TZSrv_MC_IP") == nullptr)
      pstTZ->byMode = 0;
    break;
  }
  case CFG_GROUP_NWSERVICES: {
    // For this variant the HTTP mode is 0 whatever the file says.
    if (g_byVariant.load() == ZEB_VARIANT_ZEB)
      static_cast<tstNWServices *>(pvRecord)->byHTTPMode = 0;
    break;
  }
  case CFG_GROUP_MAIL: {
    tstMailConfig *pstMail = static_cast<tstMailConfig *>(pvRecord);
    const char *pszHost = ReadConfigFile("NETWORK", "Hostname");
    CopyConfigText(pstMail->szHostname, TXT_HOSTNAME,
                   (pszHost == nullptr || *pszHost == '\0') ? pszDefaultMailHost : pszHost);
    // The address is built only when the key is absent: hostname@default domain, cut to TXT_MAIL -
    // 1.
    if (ReadConfigFile("MAIL", "From_addr") == nullptr) {
      char szFrom[TXT_MAIL * 2];
      std::snprintf(szFrom, sizeof(szFrom), "%s@%s", pstMail->szHostname, pszDefaultMailDomain);
      CopyConfigText(pstMail->szFromAddr, TXT_MAIL, szFrom);
    }
    break;
  }
  default:
    break;
  }
}

// Any group not listed, network services included, gets the size of tstNWServices.
size_t GroupRecordSize(teConfigGroup eGroup) {
  switch (eGroup) {
  case CFG_GROUP_TIME:
    return sizeof(tstTimeConfig);
  case CFG_GROUP_DCF:
    return sizeof(tstDCF_OUTConfig);
  case CFG_GROUP_TZSRV:
    return sizeof(tstTZSrvConfig);
  case CFG_GROUP_GEN:
    return sizeof(tstGenConfig);
  case CFG_GROUP_MAIL:
    return sizeof(tstMailConfig);
  case CFG_GROUP_SNMP:
    return sizeof(tstSNMPConfig);
  case CFG_GROUP_NTP:
    return sizeof(tstNTPConfig);
  case CFG_GROUP_NW:
    return sizeof(tstNWConfig);
  default:
    return sizeof(tstNWServices);
  }
}

} // namespace

void SetConfigVariant(unsigned char byZEBType) { g_byVariant.store(byZEBType); }
unsigned char GetConfigVariant() { return g_byVariant.load(); }

// The zero fill leaves 0 in every field no key covers. Only for NTP does the record then take its
// slave-clock entry from the time-zone group, which locks again through the recursive lock.
void GetGroupRecord(teConfigGroup eGroup, void *pvRecord) {
  std::lock_guard<std::recursive_mutex> oGuard(ConfigLock());
  std::memset(pvRecord, 0, GroupRecordSize(eGroup));
  for (int n = 0; n < nConfigKeyCount; n++) {
    if (astConfigKeys[n].eGroup == eGroup)
      ReadKeyInto(astConfigKeys[n], pvRecord);
  }
  ApplyGroupRules(eGroup, pvRecord);
  if (eGroup == CFG_GROUP_NTP)
    GetNTPSlaveClockEntry(&static_cast<tstNTPConfig *>(pvRecord)->stSlaveClock);
}

void GetGenParam(tstGenConfig *pstGen) { GetGroupRecord(CFG_GROUP_GEN, pstGen); }
void GetNWServiceConfig(tstNWServices *pstServices) { GetGroupRecord(CFG_GROUP_NWSERVICES, pstServices); }
void GetNTPParam(tstNTPConfig *pstNTP) { GetGroupRecord(CFG_GROUP_NTP, pstNTP); }
void GetTZSrvConfig(tstTZSrvConfig *pstTZ) { GetGroupRecord(CFG_GROUP_TZSRV, pstTZ); }
void GetDCF_OUTConfig(tstDCF_OUTConfig *pstDCF) { GetGroupRecord(CFG_GROUP_DCF, pstDCF); }
void GetTimeParam(tstTimeConfig *pstTime) { GetGroupRecord(CFG_GROUP_TIME, pstTime); }
void GetSNMPConfig(tstSNMPConfig *pstSNMP) { GetGroupRecord(CFG_GROUP_SNMP, pstSNMP); }
void GetMAILConfig(tstMailConfig *pstMail) { GetGroupRecord(CFG_GROUP_MAIL, pstMail); }
void GetNWConfig(tstNWConfig *pstNW) { GetGroupRecord(CFG_GROUP_NW, pstNW); }

// nNumber counts from 1. Null or an out-of-range number leaves the entry untouched. Each call
// reads the whole NTP record.
void GetNTPServerEntry(tstServerEntry *pstEntry, int nNumber) {
  if (pstEntry == nullptr || nNumber < 1 || nNumber > NTP_SERVER_COUNT)
    return;
  tstNTPConfig stNTP;
  GetNTPParam(&stNTP);
  *pstEntry = stNTP.astServer[nNumber - 1];
}

void GetNTPBcastEntry(tstBcastEntry *pstEntry, int nNumber) {
  if (pstEntry == nullptr || nNumber < 1 || nNumber > NTP_BCAST_COUNT)
    return;
  tstNTPConfig stNTP;
  GetNTPParam(&stNTP);
  *pstEntry = stNTP.astBcast[nNumber - 1];
}

void GetNTPSlaveClockEntry(tstBcastEntry *pstEntry) {
  if (pstEntry == nullptr)
    return;
  tstTZSrvConfig stTZ;
  GetTZSrvConfig(&stTZ);
  std::memset(pstEntry, 0, sizeof(*pstEntry));
  // TTL is 1 and every other field is zero unless the mode is 1 or 2. Then poll and TTL are cut to
  // a byte, so an lPoll of 300 gives 44.
  pstEntry->byTTL = 1;
  if (stTZ.byMode == 1 || stTZ.byMode == 2) {
    CopyConfigText(pstEntry->szServer, TXT_SERVER, stTZ.szMCastIP);
    pstEntry->byPoll = static_cast<unsigned char>(stTZ.lPoll);
    pstEntry->byTTL = static_cast<unsigned char>(stTZ.lTTL);
  }
}

// Stores into memory only. It carries on after a refused or failed key, so the other keys are
// still stored, and returns false if any one fails. Text fields must be terminated, because the
// control check reads to the terminator.
bool StoreGroupRecord(teConfigGroup eGroup, const void *pvRecord) {
  std::lock_guard<std::recursive_mutex> oGuard(ConfigLock());
  if (!ConfigFileLoaded())
    return false;
  bool bResult = true;
  for (int n = 0; n < nConfigKeyCount; n++) {
    const tstConfigKey &stKey = astConfigKeys[n];
    if (stKey.eGroup != eGroup)
      continue;
    if (stKey.eType == KEY_TEXT &&
        ConfigTextHasControlChar(static_cast<const char *>(pvRecord) + stKey.stRec.nOfs)) {
      /* A line break or other control character is never stored: the key
       * keeps the value it has. */
      char szMsg[128];
      std::snprintf(szMsg, sizeof(szMsg), "Save: [%s] %s refused (control character)", stKey.pszSection,
                    stKey.pszKey);
      PrintLogMsg(3, szMsg);
      bResult = false;
      continue;
    }
    if (!StoreKeyFrom(stKey, pvRecord))
      bResult = false;
  }
  return bResult;
}
