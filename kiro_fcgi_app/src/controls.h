/*
 * The controls: what a TMPL_VAR tag turns into. A tag names a MIB node
 * (nodename=), a control (control=) or both, plus free attributes that the
 * controls read by exact name. Values read from the shared data are always
 * HTML-escaped (JS-escaped inside scripts); the literal pieces and the
 * template's own attributes are written as they stand.
 */
#ifndef CONTROLS_H
#define CONTROLS_H

#include <string>
#include <vector>

#include "mibbind.h"
#include "tmpl.h"
#include "webctx.h"

/* One control call. pstLookup is null for the controls without a node. */
struct tstControlCall {
  tstRequest *pstReq;
  const tstTmplVar *pstVar;
  tstVarLookup *pstLookup;
  std::string sData; /* the node's current bytes (effective size) */
};

using tControlFn = int (*)(tstControlCall &stCall);

/* Template engine callbacks; the user data is the tstRequest. */
int web_tag_callback(void *pUser, const tstTmplVar *pstVar);
int web_text_callback(void *pUser, const char *pText, size_t nLen);

/* --- output pieces (controls_out.cpp) --- */
struct tstMaskEntry {
  bool bNumber;
  long lNumber;
  std::string sKey;
  std::string sText;
};
std::vector<tstMaskEntry> ParseMask(const char *pszMask);
const tstMaskEntry *MaskForNumber(const std::vector<tstMaskEntry> &vMask, long l);

std::string NodeLabel(const tstControlCall &stCall);
struct tree *CallNode(const tstControlCall &stCall);
int CallAsnType(const tstControlCall &stCall);
bool IsNumericAsn(int nAsnType);
long DataNumber(const std::string &sData);
long DataNumberField(const std::string &sData);
/* Reads the current bytes of a node (under the lock). */
std::string ReadNodeData(const tstVarLookup &stLookup);

void AppendOption(std::string &sPage, const std::string &sValue, const std::string &sText, bool bSelected,
                  bool bEscapeText);
void AppendTextField(tstControlCall &stCall, const std::string &sName, const std::string &sValue, int nMaxLen,
                     const char *pszExtra, bool bSecret);
void AppendNumberField(tstControlCall &stCall, const std::string &sName, long lValue, struct tree *pstNode);
void AddValidationMessage(tstRequest &stReq, const std::string &sName, const std::string &sMessage);
int FirstRangeHigh(struct tree *pstNode, int nDefault);
int RandomId();

/* Uses a translation as a format with one argument: the first %s, %d or
 * %i takes the argument, %% stands for %. */
std::string FormatWith(const std::string &sFormat, const std::string &sArg);

/* --- controls (controls_value.cpp, controls_cmd.cpp) --- */
int CtlLabel(tstControlCall &stCall);
int CtlSelect(tstControlCall &stCall);
int CtlNumber(tstControlCall &stCall);
int CtlText(tstControlCall &stCall);
int CtlTzSelect(tstControlCall &stCall);
int CtlUnixTs(tstControlCall &stCall);
int CtlSysUpTime(tstControlCall &stCall);
int CtlSysStatus(tstControlCall &stCall);
int CtlSysType(tstControlCall &stCall);
int CtlIpv4(tstControlCall &stCall);
int CtlIpv6(tstControlCall &stCall);
int CtlIpvX(tstControlCall &stCall);
int CtlOid(tstControlCall &stCall);
int CtlEMail(tstControlCall &stCall);
int CtlTrustedKeys(tstControlCall &stCall);
int CtlSourceQuality(tstControlCall &stCall);
int CtlLastCorrDrift(tstControlCall &stCall);
int CtlLeapSecondDate(tstControlCall &stCall);
int CtlNtpServerTable(tstControlCall &stCall);
int CtlNtpBroadcastTable(tstControlCall &stCall);
int CtlDateTime(tstControlCall &stCall);
int CtlAlarmMask(tstControlCall &stCall);
int CtlTimeCorrection(tstControlCall &stCall);
int CtlActiveAlarms(tstControlCall &stCall);
int CtlTzServerTable(tstControlCall &stCall);
int CtlCsrfToken(tstControlCall &stCall);

int CtlRestartDevice(tstControlCall &stCall);
int CtlRestoreDefaults(tstControlCall &stCall);
int CtlFirmwareUpdate(tstControlCall &stCall);
int CtlRunBackup(tstControlCall &stCall);
int CtlRestoreBackup(tstControlCall &stCall);
int CtlNtpKeysImport(tstControlCall &stCall);
int CtlAutokeyLink(tstControlCall &stCall);
int CtlAutokeyExecute(tstControlCall &stCall);
int CtlAutokeyImport(tstControlCall &stCall);
int CtlFileDownload(tstControlCall &stCall);
int CtlDirList(tstControlCall &stCall);
int CtlFileContent(tstControlCall &stCall);
int CtlMacAddress(tstControlCall &stCall);
int CtlWaitAndRedirect(tstControlCall &stCall);
int CtlHttpServerVersion(tstControlCall &stCall);
int CtlHttpModuleVersion(tstControlCall &stCall);

/* Seconds the backup check waits for the daemon (tests shorten it). */
extern unsigned nBackupWaitSeconds;

/* A redirect target reduced to a page of this server; "index.html" when
 * the target points elsewhere. */
std::string LocalRedirectTarget(const std::string &sTarget, const std::string &sHost);

/* True when a file may be offered for download (permission list and the
 * fixed refusals). */
bool DownloadPermitted(const tstRequest &stReq, const std::string &sPath);

#endif
