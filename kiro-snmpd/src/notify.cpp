// Notifications of a module: definitions, checks and sending.
#include "notify.h"

#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "handlers.h"
#include "mibbind.h"

namespace {

// Maps the first word of a REFERENCE clause to a kind; ReadNotifyDefParts requires the kind's
// watched-entry total to lie within the bounds, and otherwise logs the format with the clause and
// drops the definition.
struct tstKindName {
  const char *pszWord;
  int nKind;
  int nMinWatched; /* -1: entries are not read */
  int nMaxWatched; /* -1: no upper bound */
  const char *pszInvalid;
};

constexpr tstKindName astKinds[] = {
    {"NOTIFICATION_STARTUP", NOTIFY_STARTUP, -1, -1, nullptr},
    {"NOTIFICATION_SHUTDOWN", NOTIFY_SHUTDOWN, -1, -1, nullptr},
    {"NOTIFICATION_STATUS", NOTIFY_STATUS, 1, -1, "Invalid status notification definition: \"%s\".\n"},
    {"NOTIFICATION_ALIVE", NOTIFY_ALIVE, 2, 2, "Invalid alive notification definition: \"%s\".\n"},
    {"NOTIFICATION_ALARM", NOTIFY_ALARM, 2, 2, "Invalid alarm notification definition: \"%s\".\n"},
    {"NOTIFICATION_CFGCHANGE", NOTIFY_CFGCHANGE, 1, -1,
     "Invalid configuration change notification definition: \"%s\".\n"},
};

// The well-known snmpTrapOID.0 instance: the first varbind of each SNMPv2 notification, whose
// value is the notification's own identifier.
constexpr oid aTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
constexpr const char *STATE_ENTRY = "OFS_STATE";
constexpr const char *STATE_MASK_NAME = "STATE_NOTIFICATION_MASK";

// Indexed by teNotifyKind; a later definition of a kind replaces the earlier one.
tstNotifyDef astDefs[NOTIFY_KIND_COUNT];
/* Entries accumulate per kind over all its definitions. */
tstNotifyWatch astWatchAll[NOTIFY_KIND_COUNT][NOTIFY_MAX_WATCHED];
// Used rows of astWatchAll per kind; only shutdown_notify sets them back to zero.
int anWatchAll[NOTIFY_KIND_COUNT];

// Agent uptime, in hundredths of seconds, at the last alive notification.
long lLastAlive = 0;
int64_t llAliveInterval = 0; /* read at the first due check, kept for the process */
// Zero means not read yet, so CheckStatusNotification looks it up again on each pass until it is
// non-zero.
uint32_t lStateMask = 0;

void SendV2Trap(netsnmp_variable_list *pstVars) { send_v2trap(pstVars); }
long AgentUptime() { return static_cast<long>(netsnmp_get_agent_uptime()); }

// Exact, case-sensitive match; a null result makes ReadNotifyDefParts ignore the node.
const tstKindName *FindKind(const char *pszWord) {
  for (const tstKindName &st : astKinds) {
    if (std::strcmp(st.pszWord, pszWord) == 0)
      return &st;
  }
  return nullptr;
}

/* The watched groups "{NAME, length}" of the clause after its kind word. */
void ReadWatched(int nKind, const char *pszRest) {
  // Whitespace is dropped first, so "{ A , 4 }" parses the same as "{A,4}".
  std::string sText;
  for (const char *p = pszRest; *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
      sText += *p;
  }
  size_t nPos = 0;
  while (nPos < sText.size()) {
    char szGroup[NOTIFY_MAX_NAME + 32];
    int nUsed = 0;
    // For "{A,4},{B,2}": the first scan skips "{", takes "A,4" and sets nUsed to 4, stopping
    // before "}".
    if (std::sscanf(sText.c_str() + nPos, "%*['{'] %285[^'}'] %n", szGroup, &nUsed) != 1 || nUsed == 0)
      break;
    // Adding 2 skips the "}" and the "," after it: 0 + 4 + 2 = 6, the "{" of "{B,2}".
    nPos += static_cast<size_t>(nUsed) + 2;
    char szName[NOTIFY_MAX_NAME + 1];
    int nLength = 0;
    // A group without a comma or with a length of zero or less is skipped, and the next group is
    // still read.
    if (std::sscanf(szGroup, "%255[^','], %d", szName, &nLength) != 2 || nLength <= 0)
      continue;
    int32_t lOffset = 0;
    if (!GetOffsetByName(szName, std::strlen(szName), &lOffset)) {
      snmp_log(LOG_ERR, "No offset value found for \"%s\"\n", szName);
      continue;
    }
    // A full table only logs; the groups after this one are still scanned.
    if (anWatchAll[nKind] >= NOTIFY_MAX_WATCHED) {
      snmp_log(LOG_ERR, "Too many watched fields, \"%s\" left out\n", szName);
      continue;
    }
    tstNotifyWatch &stWatch = astWatchAll[nKind][anWatchAll[nKind]];
    stWatch.nLength = nLength;
    stWatch.nOffset = lOffset;
    std::snprintf(stWatch.szName, sizeof(stWatch.szName), "%s", szName);
    stWatch.pbyCopy = static_cast<unsigned char *>(std::calloc(1, static_cast<size_t>(nLength)));
    // A failed allocation leaves the count unchanged, so the slot is reused by the next group.
    if (stWatch.pbyCopy == nullptr)
      continue;
    /* The copy starts as the current value: no notification at start. */
    ReadKiroVar(lOffset, stWatch.pbyCopy, nLength);
    ++anWatchAll[nKind];
  }
}

/* Adds the value of a bound scalar object to the list; objects without a
 * scalar binding or address are left out. */
void AddObjectValue(netsnmp_variable_list **ppstVars, const oid *aOid, size_t nLen) {
  uint32_t alOid[MIBBIND_MAX_OID];
  // Longer identifiers do not fit the conversion buffer and are dropped.
  if (nLen > static_cast<size_t>(MIBBIND_MAX_OID))
    return;
  for (size_t n = 0; n < nLen; ++n)
    alOid[n] = static_cast<uint32_t>(aOid[n]);
  const tstVarInfo *pstInfo = FindVarInfo(alOid, nLen, 1);
  if (pstInfo == nullptr || GetKiroVarAddr(pstInfo->nOffset) == nullptr)
    return;
  // First the room that the declared length and var type allow, without looking at the data.
  int nRoom = GetKiroVarSize(nullptr, pstInfo->nLength, pstInfo->nVarType);
  if (nRoom < 1)
    return;
  std::string sCopy(static_cast<size_t>(nRoom), '\0');
  auto pbyCopy = reinterpret_cast<unsigned char *>(sCopy.data());
  int nRead = ReadKiroVar(pstInfo->nOffset, pbyCopy, nRoom);
  if (nRead <= 0)
    return;
  // Then the size that the bytes read give, capped at the bytes actually read.
  int nSize = GetKiroVarSize(pbyCopy, nRead < pstInfo->nLength ? nRead : pstInfo->nLength, pstInfo->nVarType);
  if (nSize > nRead)
    nSize = nRead;
  if (KiroIsIntegerType(pstInfo->nAsnType)) {
    /* A signed byte goes as its raw byte, like every other small field. */
    long lValue = 0;
    if (KiroVarValue(pstInfo->nAsnType, pbyCopy, nSize, &lValue))
      snmp_varlist_add_variable(ppstVars, aOid, nLen, static_cast<u_char>(pstInfo->nAsnType), &lValue, sizeof(lValue));
    return;
  }
  snmp_varlist_add_variable(ppstVars, aOid, nLen, static_cast<u_char>(pstInfo->nAsnType), pbyCopy,
                            static_cast<size_t>(nSize));
}

// Builds the list as the trap identifier followed by the OBJECTS values, hands it to pfnNotifySend
// and frees it; a kind with no definition sends nothing.
void SendNotification(int nKind) {
  const tstNotifyDef &stDef = astDefs[nKind];
  if (stDef.vOid.empty())
    return;
  netsnmp_variable_list *pstVars = nullptr;
  snmp_varlist_add_variable(&pstVars, aTrapOid, sizeof(aTrapOid) / sizeof(aTrapOid[0]), ASN_OBJECT_ID,
                            stDef.vOid.data(), stDef.vOid.size() * sizeof(oid));
  // Start-up and shutdown carry only the trap identifier.
  if (nKind != NOTIFY_STARTUP && nKind != NOTIFY_SHUTDOWN) {
    for (const std::vector<oid> &vObject : stDef.vObjects)
      AddObjectValue(&pstVars, vObject.data(), vObject.size());
  }
  if (pfnNotifySend != nullptr)
    pfnNotifySend(pstVars);
  // Freed here whether or not a sender was set, so pfnNotifySend must not keep the list.
  snmp_free_varbind(pstVars);
}

/* First byte of a field, or -1 without address. */
int FirstByte(int nOffset) {
  unsigned char by = 0;
  return ReadKiroVar(nOffset, &by, 1) == 1 ? by : -1;
}

// Little-endian: bytes 01 02 00 00 give 0x0201 = 513; a short read leaves *plValue untouched.
bool ReadWord(int nOffset, uint32_t *plValue) {
  unsigned char aby[4] = {};
  if (ReadKiroVar(nOffset, aby, 4) != 4)
    return false;
  *plValue = static_cast<uint32_t>(aby[0]) | static_cast<uint32_t>(aby[1]) << 8 | static_cast<uint32_t>(aby[2]) << 16 |
             static_cast<uint32_t>(aby[3]) << 24;
  return true;
}

} // namespace

void (*pfnNotifySend)(netsnmp_variable_list *pstVars) = SendV2Trap;
long (*pfnNotifyUptime)() = AgentUptime;

void ClearNotifyDefs() {
  // Runs first so the copies are freed and the per-kind counts are zero before the definitions are
  // read again.
  shutdown_notify();
  for (tstNotifyDef &stDef : astDefs)
    stDef = tstNotifyDef{};
  lLastAlive = 0;
  llAliveInterval = 0;
  lStateMask = 0;
}

void ReadNotifyDefParts(const oid *aOid, size_t nOidLen, const char *const *apszObjects, int nObjects,
                        const char *pszReference) {
  if (aOid == nullptr || nOidLen == 0 || nOidLen > MAX_OID_LEN || pszReference == nullptr)
    return;
  char szWord[64] = "";
  int nUsed = 0;
  // nUsed marks the end of the kind word; the rest of the clause holds the watched groups.
  if (std::sscanf(pszReference, " %63s%n", szWord, &nUsed) != 1)
    return;
  const tstKindName *pstKind = FindKind(szWord);
  if (pstKind == nullptr)
    return;
  tstNotifyDef stDef{};
  stDef.vOid.assign(aOid, aOid + nOidLen);
  // OBJECTS labels that cannot be resolved are logged and left out, so the list may be shorter
  // than the clause.
  for (int n = 0; n < nObjects && stDef.vObjects.size() < static_cast<size_t>(NOTIFY_MAX_OBJECTS); ++n) {
    oid aObject[MAX_OID_LEN];
    size_t nLen = MAX_OID_LEN;
    if (apszObjects[n] == nullptr || !get_node(apszObjects[n], aObject, &nLen)) {
      snmp_log(LOG_ERR, "Referenced notification node \"%s\" not found!\n", apszObjects[n] ? apszObjects[n] : "");
      continue;
    }
    stDef.vObjects.emplace_back(aObject, aObject + nLen);
  }
  const int nKind = pstKind->nKind;
  // Start-up and shutdown (minimum -1) read no entries and keep a null pastWatch with nWatched 0.
  if (pstKind->nMinWatched >= 0) {
    ReadWatched(nKind, pszReference + nUsed);
    // The count is the kind's total over all its definitions: a second alive definition of 2
    // entries makes 4, above the maximum of 2, and clears the kind.
    const int nCount = anWatchAll[nKind];
    if (nCount < pstKind->nMinWatched || (pstKind->nMaxWatched >= 0 && nCount > pstKind->nMaxWatched)) {
      snmp_log(LOG_ERR, pstKind->pszInvalid, pszReference);
      astDefs[nKind] = tstNotifyDef{};
      return;
    }
    // Points into the static table, so it stays valid after stDef is moved.
    stDef.pastWatch = astWatchAll[nKind];
    stDef.nWatched = nCount;
  }
  astDefs[nKind] = std::move(stDef);
}

void ReadNotifyDef(struct tree *pstNode, void *) {
  if (pstNode == nullptr || pstNode->reference == nullptr)
    return;
  oid aOid[MAX_OID_LEN];
  size_t nLen = 0;
  oid aRev[MAX_OID_LEN];
  // Collects the sub-identifiers from the node up to the root, then reverses them; a path longer
  // than MAX_OID_LEN drops the node.
  for (const struct tree *pst = pstNode; pst != nullptr; pst = pst->parent) {
    if (nLen >= MAX_OID_LEN)
      return;
    aRev[nLen++] = pst->subid;
  }
  for (size_t n = 0; n < nLen; ++n)
    aOid[n] = aRev[nLen - 1 - n];
  const char *apszObjects[NOTIFY_MAX_OBJECTS];
  int nObjects = 0;
  for (const struct varbind_list *pst = pstNode->varbinds; pst != nullptr && nObjects < NOTIFY_MAX_OBJECTS;
       pst = pst->next)
    apszObjects[nObjects++] = pst->vblabel;
  ReadNotifyDefParts(aOid, nLen, apszObjects, nObjects, pstNode->reference);
}

const tstNotifyDef *GetNotifyDef(int nKind) {
  if (nKind < 0 || nKind >= NOTIFY_KIND_COUNT || astDefs[nKind].vOid.empty())
    return nullptr;
  return &astDefs[nKind];
}

void SendStartupNotification() { SendNotification(NOTIFY_STARTUP); }
void SendShutdownNotification() { SendNotification(NOTIFY_SHUTDOWN); }

void CheckStatusNotification() {
  const tstNotifyDef &stDef = astDefs[NOTIFY_STATUS];
  if (stDef.vOid.empty())
    return;
  // The value bound to the mask name is used as the bit mask for the state entry.
  if (lStateMask == 0) {
    int32_t lMask = 0;
    if (GetOffsetByName(STATE_MASK_NAME, std::strlen(STATE_MASK_NAME), &lMask))
      lStateMask = static_cast<uint32_t>(lMask);
  }
  bool bChanged = false;
  for (int n = 0; n < stDef.nWatched; ++n) {
    const tstNotifyWatch &stWatch = stDef.pastWatch[n];
    // Entries longer than this buffer, or with a short read, are skipped on every pass.
    unsigned char aby[256];
    if (stWatch.nLength > static_cast<int>(sizeof(aby)) ||
        ReadKiroVar(stWatch.nOffset, aby, stWatch.nLength) != stWatch.nLength)
      continue;
    if (std::strcmp(stWatch.szName, STATE_ENTRY) == 0 && stWatch.nLength >= 4) {
      uint32_t lNow = 0, lOld = 0;
      std::memcpy(&lNow, aby, 4);
      std::memcpy(&lOld, stWatch.pbyCopy, 4);
      // Mask 0x0F, old 0x10, new 0x13: (0x03 & 0x0F) != 0, so it sends; new 0x30 gives (0x20 &
      // 0x0F) == 0, so nothing is sent and the copy keeps 0x10.
      if (((lNow ^ lOld) & lStateMask) != 0) {
        std::memcpy(stWatch.pbyCopy, aby, 4);
        bChanged = true;
      }
    } else if (std::memcmp(aby, stWatch.pbyCopy, static_cast<size_t>(stWatch.nLength)) != 0) {
      std::memcpy(stWatch.pbyCopy, aby, static_cast<size_t>(stWatch.nLength));
      bChanged = true;
    }
  }
  // Changes in several fields during one pass give one notification.
  if (bChanged)
    SendNotification(NOTIFY_STATUS);
}

void CheckAliveNotification() {
  const tstNotifyDef &stDef = astDefs[NOTIFY_ALIVE];
  if (stDef.vOid.empty() || stDef.nWatched != 2)
    return;
  // Entry 0 is the enable byte, entry 1 the 4-byte interval in seconds; a missing address (-1) or
  // zero disables.
  int nEnable = FirstByte(stDef.pastWatch[0].nOffset);
  if (nEnable <= 0)
    return;
  /* The interval is read once and kept: a change reaches the subagent
   * with its restart (every apply of the SNMP group restarts it). Held in
   * 64 bits, so an interval above 2^31 stays positive on the 32-bit board. */
  if (llAliveInterval == 0) {
    uint32_t lInterval = 0;
    if (!ReadWord(stDef.pastWatch[1].nOffset, &lInterval) || lInterval == 0)
      return;
    llAliveInterval = lInterval;
  }
  long lUptime = pfnNotifyUptime != nullptr ? pfnNotifyUptime() : 0;
  // Uptime going backwards restarts the count from the new value.
  if (lUptime < lLastAlive)
    lLastAlive = lUptime;
  // Interval 60, last send at 1000, uptime 7000: (7000 - 1000) / 100 = 60, not below 60, so it
  // sends.
  if ((static_cast<int64_t>(lUptime) - lLastAlive) / 100 < llAliveInterval)
    return;
  SendNotification(NOTIFY_ALIVE);
  lLastAlive = lUptime;
}

void CheckAlarmNotification() {
  const tstNotifyDef &stDef = astDefs[NOTIFY_ALARM];
  if (stDef.vOid.empty() || stDef.nWatched != 2)
    return;
  int nEnable = FirstByte(stDef.pastWatch[0].nOffset);
  if (nEnable <= 0)
    return;
  uint32_t lRequest = 0;
  // Bit 0 of the request word is the hand-over flag; with it clear there is nothing to send.
  if (!ReadWord(stDef.pastWatch[1].nOffset, &lRequest) || (lRequest & 1U) == 0)
    return;
  /* The event fields stay put while the request bit is set: send first,
   * then release the hand-over (a locked read-modify-write of its bit). */
  SendNotification(NOTIFY_ALARM);
  TestAndClearKiroBits(stDef.pastWatch[1].nOffset, 0x01);
}

void CheckCfgChangeNotification() {
  const tstNotifyDef &stDef = astDefs[NOTIFY_CFGCHANGE];
  if (stDef.vOid.empty())
    return;
  bool bChanged = false;
  for (int n = 0; n < stDef.nWatched; ++n) {
    // There is no break: every set bit is cleared in this pass, though only one notification goes
    // out.
    if (TestAndClearKiroBits(stDef.pastWatch[n].nOffset, 0x01) > 0)
      bChanged = true;
  }
  if (bChanged)
    SendNotification(NOTIFY_CFGCHANGE);
}

// CheckAlarmNotification and CheckCfgChangeNotification clear shared bits, so each pass consumes
// any pending request.
void RunNotifyChecks() {
  CheckStatusNotification();
  CheckAliveNotification();
  CheckAlarmNotification();
  CheckCfgChangeNotification();
}

// With nWatched at zero, the status and configuration checks find no entries, and the alive and
// alarm checks return before sending.
void shutdown_notify() {
  for (int nKind = 0; nKind < NOTIFY_KIND_COUNT; ++nKind) {
    for (int n = 0; n < anWatchAll[nKind]; ++n) {
      std::free(astWatchAll[nKind][n].pbyCopy);
      astWatchAll[nKind][n].pbyCopy = nullptr;
    }
    anWatchAll[nKind] = 0;
    /* The definition stays: the shutdown notification is sent after this. */
    astDefs[nKind].nWatched = 0;
  }
}
