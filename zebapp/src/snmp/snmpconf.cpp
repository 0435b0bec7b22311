#include "snmp/snmpconf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <tuple>
#include <utility>

#include "atomicfile.h"
#include "zebconf.h"
#include "zeblog.h"

const tstSnmpInternalUser astSnmpInternalUsers[SNMP_INTERNAL_USERS] = {
    {"admin", "AdminPW", "Qx7fuLr2kd9"},
    {"zebMaster", "MasterPW", "Cobalt.Gate.Window"},
    {"zebInfo", "InfoPW", "quillpen"},
};

namespace {
constexpr const char *DEFAULT_RO_COMM = "pubview042";
constexpr const char *DEFAULT_RW_COMM = "setview913";
constexpr const char *DEFAULT_TRAP_COMM = "alertsink726";
constexpr mode_t CONF_MODE = 0600;
/* Longest snmpd.conf that is read back (hand-written part included). */
constexpr long CONF_MAX_BYTES = 1L << 20;

const char *const apszViewKeys[SNMP_VIEW_COUNT] = {"ViewIn1_1", "ViewIn1_2", "ViewIn1_3", "ViewEx1_1",
                                                   "ViewEx1_2", "ViewEx1_3", "ViewIn2_1", "ViewIn2_2",
                                                   "ViewIn2_3", "ViewEx2_1", "ViewEx2_2", "ViewEx2_3"};

/* A text field of a record: at most its size, zero-terminated or not. */
template <size_t N> std::string Field(const char (&acText)[N]) { return std::string(acText, strnlen(acText, N)); }

bool IsControl(unsigned char by) { return by < 0x20 || by == 0x7F; }

/* Collects the lines; a line with a refused argument is left out. */
struct tstConfText {
  std::string sText;
  std::string *psRefused;
};

void Refuse(tstConfText *pst, const char *pszSetting) {
  if (pst->psRefused == nullptr)
    return;
  if (!pst->psRefused->empty())
    *pst->psRefused += ' ';
  *pst->psRefused += pszSetting;
}

void Line(tstConfText *pst, const std::string &sLine) {
  pst->sText += sLine;
  pst->sText += '\n';
}

/* "prefix WORD suffix" when the word is safe, else nothing. */
void WordLine(tstConfText *pst, const char *pszPrefix, const std::string &sWord, const char *pszSetting,
              const char *pszSuffix = "") {
  if (!SnmpWordSafe(sWord.c_str())) {
    Refuse(pst, pszSetting);
    return;
  }
  Line(pst, pszPrefix + sWord + pszSuffix);
}

std::string OrDefault(const std::string &s, const char *pszDefault) { return s.empty() ? pszDefault : s; }

void CommunityLines(tstConfText *pst, const tstSNMPConfig &st) {
  const std::string sRO = OrDefault(Field(st.szROComm), DEFAULT_RO_COMM);
  const std::string sRW = OrDefault(Field(st.szRWComm), DEFAULT_RW_COMM);
  WordLine(pst, "com2sec secROSNMPv2 0.0.0.0/0.0.0.0 ", sRO, "SnmpROComm");
  WordLine(pst, "com2sec6 secROSNMPv2 ::/0 ", sRO, "SnmpROComm");
  WordLine(pst, "com2sec secRWSNMPv2 0.0.0.0/0.0.0.0 ", sRW, "SnmpRWComm");
  WordLine(pst, "com2sec6 secRWSNMPv2 ::/0 ", sRW, "SnmpRWComm");
}

void ViewLines(tstConfText *pst, const tstSNMPConfig &st, int nView) {
  const std::string sView = "view viewZEB" + std::to_string(nView + 1);
  for (int nKind = 0; nKind < 2; ++nKind) {
    for (int n = 0; n < 3; ++n) {
      const int nIndex = nView * 6 + nKind * 3 + n;
      const std::string sOid = Field(st.aszView[nIndex]);
      if (!sOid.empty())
        WordLine(pst, (sView + (nKind == 0 ? " included " : " excluded ")).c_str(), sOid, apszViewKeys[nIndex]);
    }
  }
  Line(pst, sView + " excluded .1.3.6.1.6.3");
}

void UserAccessLine(tstConfText *pst, int nUser, const std::string &sLevel, const std::string &sRead,
                    const std::string &sWrite) {
  const std::string sGroup = "access grpZEB" + std::to_string(nUser);
  if (sRead.empty() || sWrite.empty()) {
    Line(pst, sGroup + " \"\" usm auth prefix _all_ viewZEB" + std::to_string(nUser) + " _all_");
    return;
  }
  const std::string sNbr = std::to_string(nUser);
  bool bSafe = true;
  for (auto [sText, sKey] : {std::pair{sLevel, "UserLevel"}, std::pair{sRead, "UserRead"},
                             std::pair{sWrite, "UserWrite"}}) {
    if (!SnmpWordSafe(sText.c_str())) {
      Refuse(pst, (std::string(sKey) + sNbr).c_str());
      bSafe = false;
    }
  }
  if (bSafe)
    Line(pst, sGroup + " \"\" usm " + sLevel + " prefix " + sRead + " " + sWrite + " _all_");
}

void TrapLine(tstConfText *pst, const std::string &sServer, uint32_t lPort, unsigned char byVer,
              const char *pszSetting) {
  if (sServer.empty())
    return;
  WordLine(pst, byVer == 1 ? "trapsink " : "trap2sink ", sServer, pszSetting, (":" + std::to_string(
                                                                                    static_cast<int>(lPort))).c_str());
}

void UserLine(tstConfText *pst, const char *pszUser, const std::string &sPW, const char *pszSetting) {
  if (sPW.empty())
    return;
  WordLine(pst, (std::string("createUser ") + pszUser + " MD5 ").c_str(), sPW, pszSetting, " DES");
}

/* Reads the whole file; false when it cannot be opened or read. */
bool ReadWholeFile(const char *pszPath, std::string *ps) {
  FILE *pst = std::fopen(pszPath, "r");
  if (pst == nullptr)
    return false;
  struct stat stInfo{};
  bool bOk = fstat(fileno(pst), &stInfo) == 0 && stInfo.st_size <= CONF_MAX_BYTES;
  if (bOk) {
    ps->assign(static_cast<size_t>(stInfo.st_size), '\0');
    bOk = std::fread(ps->data(), 1, ps->size(), pst) == ps->size();
  }
  std::fclose(pst);
  return bOk;
}

/* The text above the marker line; false when there is no marker. */
bool KeptPart(const std::string &sFile, std::string *psKept) {
  const size_t nAt = sFile.find(std::string(SNMPD_CONF_MARKER) + "\n");
  if (nAt == std::string::npos)
    return false;
  *psKept = sFile.substr(0, nAt);
  return true;
}

/* The master's own records of its persistent file (engine id, boot
 * counter), without any user: users come only from the settings. */
std::string KeptPersistentLines(const std::string &sFile) {
  std::string sKept;
  size_t nPos = 0;
  while (nPos < sFile.size()) {
    size_t nEnd = sFile.find('\n', nPos);
    if (nEnd == std::string::npos)
      nEnd = sFile.size();
    const std::string sLine = sFile.substr(nPos, nEnd - nPos);
    nPos = nEnd + 1;
    const size_t nWord = sLine.find_first_not_of(" \t");
    if (nWord == std::string::npos)
      continue;
    if (sLine.compare(nWord, 7, "usmUser") == 0 || sLine.compare(nWord, 10, "createUser") == 0)
      continue;
    sKept += sLine + "\n";
  }
  return sKept;
}

void LogFile(const char *pszFormat, const char *pszPath) {
  char szText[160];
  std::snprintf(szText, sizeof szText, pszFormat, pszPath);
  PrintLogMsg(LOG_LEVEL_ERROR, szText);
}

void LogRefused(const char *pszPath, const std::string &sRefused) {
  if (sRefused.empty())
    return;
  char szText[400];
  std::snprintf(szText, sizeof szText, "WriteSNMPConf : %s: text of %.300s refused", pszPath, sRefused.c_str());
  PrintLogMsg(LOG_LEVEL_ERROR, szText);
}
} // namespace

bool SnmpTextSafe(const char *pszText) {
  for (const char *p = pszText; *p != '\0'; ++p)
    if (IsControl(static_cast<unsigned char>(*p)))
      return false;
  return true;
}

bool SnmpWordSafe(const char *pszText) {
  if (pszText[0] == '\0' || pszText[0] == '#')
    return false;
  for (const char *p = pszText; *p != '\0'; ++p)
    if (IsControl(static_cast<unsigned char>(*p)) || std::strchr(" \"'\\", *p) != nullptr)
      return false;
  return true;
}

std::string BuildSNMPConfText(const tstSNMPConfig &st, const char *pszHostname, std::string *psRefused) {
  tstConfText stText{"", psRefused};
  tstConfText *pst = &stText;
  const bool bV2c = st.bySnmpMode == 1 || st.bySnmpMode == 2;
  const bool bV1 = st.bySnmpMode == 1;
  Line(pst, SNMPD_CONF_MARKER);
  Line(pst, "#  *            ---------              *");
  Line(pst, "#  *** PLEASE DO NOT EDIT THIS FILE! ***");
  Line(pst, "agentaddress udp:161,udp6:161");
  if (bV2c)
    CommunityLines(pst, st);
  if (bV2c)
    Line(pst, "group grpRWSNMPv2 v2c secRWSNMPv2");
  if (bV1)
    Line(pst, "group grpRWSNMPv2 v1  secRWSNMPv2");
  if (bV2c)
    Line(pst, "group grpROSNMPv2 v2c secROSNMPv2");
  if (bV1)
    Line(pst, "group grpROSNMPv2 v1  secROSNMPv2");
  Line(pst, "group grpZEBAdmin usm admin");
  Line(pst, "group grpZEBAdmin usm zebMaster");
  Line(pst, "group grpZEBInfo usm zebInfo");
  Line(pst, "group grpZEB1 usm zebUser1");
  Line(pst, "group grpZEB2 usm zebUser2");
  Line(pst, "view viewAllUsmBlock included .1");
  Line(pst, "view viewAllUsmBlock excluded .1.3.6.1.6.3");
  Line(pst, "view viewAllUsmBlockReadV2c included .1");
  Line(pst, std::string("view viewAllUsmBlockReadV2c excluded ") + SNMP_ENTERPRISE_OID + ".10.1.11");
  Line(pst, std::string("view viewAllUsmBlockReadV2c excluded ") + SNMP_PRODUCT_OID + ".1.8");
  Line(pst, std::string("view viewAllUsmBlockReadV2c excluded ") + SNMP_PRODUCT_OID + ".8.30");
  Line(pst, std::string("view viewZEBInfo included ") + SNMP_ENTERPRISE_OID + ".5");
  Line(pst, "view viewZEBInfo included .1.3.6.1.4.1.8072");
  Line(pst, "view viewZEBInfo included .1.3.6.1.4.1.2021");
  Line(pst, "view viewZEBInfo included .1.3.6.1.2");
  ViewLines(pst, st, 0);
  ViewLines(pst, st, 1);
  if (bV2c) {
    Line(pst, "access grpRWSNMPv2 \"\" any noauth prefix viewAllUsmBlockReadV2c viewAllUsmBlock  _all_");
    Line(pst, "access grpROSNMPv2 \"\" any noauth prefix viewAllUsmBlockReadV2c _none_  _all_");
  }
  // The built-in users have fixed names and default passwords: they read
  // everything but the secrets and write nothing.
  Line(pst, "access grpZEBAdmin \"\" usm auth prefix viewAllUsmBlockReadV2c _none_ _all_");
  Line(pst, "access grpZEBInfo \"\" usm auth prefix viewAllUsmBlockReadV2c _none_ _all_");
  UserAccessLine(pst, 1, Field(st.szUserLevel1), Field(st.szUserRead1), Field(st.szUserWrite1));
  UserAccessLine(pst, 2, Field(st.szUserLevel2), Field(st.szUserRead2), Field(st.szUserWrite2));
  Line(pst, "master  agentx");
  Line(pst, "agentuser  root");
  Line(pst, "agentgroup  root");
  Line(pst, std::string("sysobjectid ") + SNMP_PRODUCT_OID);
  const std::string sHost(pszHostname, strnlen(pszHostname, SNMP_HOSTNAME_LEN));
  if (SnmpTextSafe(sHost.c_str()))
    Line(pst, "sysname  " + sHost);
  else
    Refuse(pst, "hostname");
  for (auto [sText, pszPrefix, pszKey] : {std::tuple{Field(st.szLocation), "syslocation  ", "Location"},
                                          std::tuple{Field(st.szContact), "syscontact  ", "Contact"}}) {
    if (SnmpTextSafe(sText.c_str()))
      Line(pst, pszPrefix + OrDefault(sText, "Unknown"));
    else
      Refuse(pst, pszKey);
  }
  Line(pst, "sysservices 72");
  WordLine(pst, "trapcommunity ", OrDefault(Field(st.szTrapComm), DEFAULT_TRAP_COMM), "TrapComm");
  if (st.byTrapMode != 0) {
    TrapLine(pst, Field(st.szTrapServer1), st.lTrapPort1, st.byTrapVer1, "TrapServer1");
    TrapLine(pst, Field(st.szTrapServer2), st.lTrapPort2, st.byTrapVer2, "TrapServer2");
  }
  Line(pst, "");
  return stText.sText;
}

std::string BuildSNMPUserText(const tstSNMPConfig &st, const tstSnmpUserPW &stPW, std::string *psRefused) {
  tstConfText stText{"", psRefused};
  Line(&stText, "");
  for (int n = 0; n < SNMP_INTERNAL_USERS; ++n)
    UserLine(&stText, astSnmpInternalUsers[n].pszUser, Field(stPW.aszPW[n]), astSnmpInternalUsers[n].pszKey);
  UserLine(&stText, "zebUser1", Field(st.szUserPW1), "UserPW1");
  UserLine(&stText, "zebUser2", Field(st.szUserPW2), "UserPW2");
  Line(&stText, "");
  return stText.sText;
}

int RemoveOldSNMPConf() {
  std::string sFile, sKept;
  if (!ReadWholeFile(SNMPD_CONF_FILE, &sFile) || !KeptPart(sFile, &sKept))
    return -1;
  return WriteFileAtomicMode(SNMPD_CONF_FILE, sKept.data(), sKept.size(), CONF_MODE) == 0 ? 0 : -1;
}

int WriteSNMPConf(tstSNMPConfig stConfig, bool bWriteUsers) {
  // The kept part and the new generated part replace the file in one step:
  // a crash never leaves it without its generated part.
  std::string sFile, sKept;
  const bool bRead = ReadWholeFile(SNMPD_CONF_FILE, &sFile);
  struct stat stInfo{};
  if (!bRead && stat(SNMPD_CONF_FILE, &stInfo) == 0) {
    // There but not readable: its hand-written part must not be lost.
    LogFile("WriteSNMPConf : %s remove old failed", SNMPD_CONF_FILE);
    LogFile("WriteSNMPConf : %s missing", SNMPD_CONF_FILE);
    return 0;
  }
  if (!bRead || !KeptPart(sFile, &sKept)) {
    LogFile("WriteSNMPConf : %s remove old failed", SNMPD_CONF_FILE);
    sKept = bRead ? sFile : "";
  }
  char szHost[SNMP_HOSTNAME_LEN + 1] = {};
  if (gethostname(szHost, SNMP_HOSTNAME_LEN) != 0)
    szHost[0] = '\0';
  std::string sRefused;
  const std::string sText = sKept + BuildSNMPConfText(stConfig, szHost, &sRefused);
  LogRefused(SNMPD_CONF_FILE, sRefused);
  if (WriteFileAtomicMode(SNMPD_CONF_FILE, sText.data(), sText.size(), CONF_MODE) != 0) {
    std::perror("WriteSNMPConf snmpd.conf");
    LogFile("WriteSNMPConf : %s missing", SNMPD_CONF_FILE);
    return 0;
  }
  if (!bWriteUsers)
    return 1;
  // The persistent file is written anew, not appended to: the master keeps
  // the users it knows there, so a user whose password was cleared must not
  // remain in it. The master's other records are kept. The master is not
  // running while it is replaced (it would write its own copy back when it
  // ends).
  tstSnmpUserPW stPW;
  GetSnmpInternalPasswords(&stPW);
  sRefused.clear();
  const std::string sUsers = BuildSNMPUserText(stConfig, stPW, &sRefused);
  std::memset(&stPW, 0, sizeof stPW);
  LogRefused(SNMPD_PERSIST_FILE, sRefused);
  mkdir("/var/snmp", 0700);
  std::string sOld;
  const std::string sPersist =
      (ReadWholeFile(SNMPD_PERSIST_FILE, &sOld) ? KeptPersistentLines(sOld) : std::string()) + sUsers;
  const int nResult = WriteFileAtomicMode(SNMPD_PERSIST_FILE, sPersist.data(), sPersist.size(), CONF_MODE);
  if (nResult != 0) {
    std::perror("WriteSNMPConf persistent file");
    LogFile("WriteSNMPConf : %s missing", SNMPD_PERSIST_FILE);
    return 0;
  }
  return 1;
}

void GetSnmpInternalPasswords(tstSnmpUserPW *pstPW) {
  for (int n = 0; n < SNMP_INTERNAL_USERS; ++n) {
    char *pszOut = pstPW->aszPW[n];
    if (!ReadConfigFileText("SNMP", astSnmpInternalUsers[n].pszKey, pszOut, TXT_SNMP)) {
      std::strncpy(pszOut, astSnmpInternalUsers[n].pszDefault, TXT_SNMP - 1);
      pszOut[TXT_SNMP - 1] = '\0';
    }
  }
}

void CalcAlarm(const unsigned char *pbyMask, const unsigned char *pbyAlarms, unsigned char *pbyOut) {
  for (int n = 0; n < ALARM_MASK_LEN; ++n)
    pbyOut[n] = pbyAlarms[n] & pbyMask[n];
}
