/*
 * Turns each TMPL_VAR tag reported by the template engine into page output, and appends the
 * literal text between tags to the page. A tag without a node name is looked up only in the
 * free-control table. A tag with a node name is first resolved through get_var_info, and the
 * node's current bytes are read into the call. The node-control table is searched next, and when
 * no name matches, a generic control is chosen from the node's access, the control attribute and
 * its ASN type. Once a control sets bDownload, both callbacks stop adding output, so the page
 * buffer keeps only the downloaded file.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>

#include "controls.h"
#include "weblog.h"

namespace {

// Pairs a control= name with the function that renders it.
struct tstControlEntry {
  const char *pszName;
  tControlFn pfn;
};

/* Controls bound to a node (nodename= and control=). */
constexpr tstControlEntry astNodeControls[] = {
    {"tzSelect", CtlTzSelect},
    {"unixTs", CtlUnixTs},
    {"sysStatus", CtlSysStatus},
    {"sysType", CtlSysType},
    {"ipv4", CtlIpv4},
    {"ipv6", CtlIpv6},
    {"ipvX", CtlIpvX},
    {"oid", CtlOid},
    {"eMail", CtlEMail},
    {"ntpTrustedKeys", CtlTrustedKeys},
    {"sourceQuality", CtlSourceQuality},
    {"lastCorrDrift", CtlLastCorrDrift},
    {"leapSecondDate", CtlLeapSecondDate},
    {"ntpServerCfgTbl", CtlNtpServerTable},
    {"ntpBroadcastServerCfgTbl", CtlNtpBroadcastTable},
    {"dateTime", CtlDateTime},
    {"alarmMask", CtlAlarmMask},
    {"timeCorrection", CtlTimeCorrection},
    {"activeAlarmsList", CtlActiveAlarms},
    {"tzServerTzTableSel", CtlTzServerTable},
    {"restartDevice", CtlRestartDevice},
    {"runInternalDeviceBackup", CtlRunBackup},
    {"restoreInternalDeviceBackup", CtlRestoreBackup},
    {"restoreDefaults", CtlRestoreDefaults},
    {"firmwareUpdate", CtlFirmwareUpdate},
    {"ntpKeysImportCmd", CtlNtpKeysImport},
    {"autokeyCommandsLink", CtlAutokeyLink},
    {"autokeyCmdExecute", CtlAutokeyExecute},
    {"autokeyCmdImport", CtlAutokeyImport},
};

/* Controls without a node (control= only). */
constexpr tstControlEntry astFreeControls[] = {
    {"unixTs", CtlUnixTs},
    {"sysUpTime", CtlSysUpTime},
    {"fileContent", CtlFileContent},
    {"macAddress", CtlMacAddress},
    {"waitAndRedirect", CtlWaitAndRedirect},
    {"fileDownload", CtlFileDownload},
    {"dirList", CtlDirList},
    {"httpServerVersion", CtlHttpServerVersion},
    {"httpModuleVersion", CtlHttpModuleVersion},
    {"csrfToken", CtlCsrfToken},
};

// Linear search with exact, case-sensitive strcmp, so the first entry with that name wins. A null
// name returns null, which lets the caller fall back to the generic controls.
template <size_t N> tControlFn FindControl(const tstControlEntry (&ast)[N], const char *pszName) {
  if (pszName == nullptr)
    return nullptr;
  for (const tstControlEntry &st : ast)
    if (strcmp(st.pszName, pszName) == 0)
      return st.pfn;
  return nullptr;
}

} // namespace

// Always returns 0. After a download has started, the literal template text is dropped instead of
// being mixed into the file bytes.
int web_text_callback(void *pUser, const char *pText, size_t nLen) {
  tstRequest *pstReq = static_cast<tstRequest *>(pUser);
  if (!pstReq->bDownload)
    pstReq->sPage.append(pText, nLen);
  return 0;
}

// A return of -1 reports an error to the engine. For a free control whose name is not in the
// table, 0 is returned and nothing is written.
int web_tag_callback(void *pUser, const tstTmplVar *pstVar) {
  tstRequest *pstReq = static_cast<tstRequest *>(pUser);
  if (pstReq->bDownload)
    return 0;
  tstControlCall stCall{pstReq, pstVar, nullptr, std::string()};
  // For free controls, any nonzero result from the control is reduced to -1.
  if (pstVar->pszNodeName == nullptr) {
    tControlFn pfn = FindControl(astFreeControls, pstVar->pszControl);
    return pfn != nullptr ? (pfn(stCall) != 0 ? -1 : 0) : 0;
  }
  tstVarLookup stLookup{};
  // Only a result of exactly 1 counts as found. Any other result aborts the tag before a control
  // runs.
  if (get_var_info(pstVar->pszNodeName, &stLookup) != 1)
    return -1;
  stCall.pstLookup = &stLookup;
  stCall.sData = ReadNodeData(stLookup);
  if (tControlFn pfn = FindControl(astNodeControls, pstVar->pszControl); pfn != nullptr)
    return pfn(stCall) != 0 ? -1 : 0;
  // A table node with no named control has no generic rendering, because the generic controls
  // below all read pstVar.
  if (stLookup.pstTable != nullptr)
    return -1;
  struct tree *pstNode = stLookup.pstVar->pstNode;
  // A missing control attribute becomes "" so the strcmp calls below stay valid.
  const char *pszControl = pstVar->pszControl != nullptr ? pstVar->pszControl : "";
  if (pstNode->access == MIB_ACCESS_READONLY || strcmp(pszControl, "label") == 0)
    return CtlLabel(stCall);
  if (strcmp(pszControl, "select") == 0)
    return CtlSelect(stCall);
  // Example: an INTEGER with enums becomes a select, an INTEGER without enums or a counter becomes
  // a number field, and an OCTET STRING becomes a text field.
  int nAsn = stLookup.pstVar->nAsnType;
  if (nAsn == ASN_INTEGER && pstNode->enums != nullptr)
    return CtlSelect(stCall);
  if (IsNumericAsn(nAsn))
    return CtlNumber(stCall);
  if (nAsn == ASN_OCTET_STR)
    return CtlText(stCall);
  ITEM_LOG("sd", "MIB type not supported.", nAsn);
  return -1;
}
