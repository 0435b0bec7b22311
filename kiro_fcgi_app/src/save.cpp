/*
 * Validates a saved form against the MIB bindings and writes it into the shared variable buffer.
 * save_post resolves each field name to a scalar variable or a table cell, checks writability,
 * secrets and the manual time, and turns the text into raw bytes through ConvertValue.
 * ConvertValue applies the type bounds, the MIB ranges and enums, and the extra text checks of
 * astFieldChecks. Values equal to the current bytes are dropped. Any refused field aborts the
 * whole save before anything is written; only then are all values written, followed by one write
 * of 1 to each distinct confirmation node.
 */
#include "save.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>

#include "filehandle/minIni.h"
#include "validate.h"
#include "weblog.h"

namespace {

/* Checks of text fields beyond the MIB's ranges. */
enum teCheck : int { CHECK_IPV4, CHECK_IPV6, CHECK_ADDRESS, CHECK_HOSTNAME, CHECK_DOMAIN, CHECK_DATETIME, CHECK_EMAIL, CHECK_KEYLIST };

struct tstFieldCheck {
  const char *pszOfs;
  int nColumn; /* table column sub-identifier, 0 for a scalar */
  int nCheck;
};

// FieldCheck applies only the entries with column 0, to scalar fields. An entry with a column
// number applies to that column of the table at that offset, which save_post handles.
constexpr tstFieldCheck astFieldChecks[] = {
    {"OFS_NW_IP_V4", 0, CHECK_IPV4},         {"OFS_NW_GW_V4", 0, CHECK_IPV4},
    {"OFS_NW_MASK_V4", 0, CHECK_IPV4},       {"OFS_NW_DNS_V4", 0, CHECK_IPV4},
    {"OFS_NW_IP1_V6", 0, CHECK_IPV6},        {"OFS_NW_IP2_V6", 0, CHECK_IPV6},
    {"OFS_NW_GW1_V6", 0, CHECK_IPV6},        {"OFS_NW_GW2_V6", 0, CHECK_IPV6},
    {"OFS_NW_DNS_V6", 0, CHECK_IPV6},        {"OFS_NW_HOSTNAME", 0, CHECK_HOSTNAME},
    {"OFS_NW_DOMAIN", 0, CHECK_DOMAIN},      {"OFS_NTP_SERVER1", 2, CHECK_ADDRESS},
    {"OFS_NTP_BCASTIP1", 2, CHECK_ADDRESS},  {"OFS_MAIL_SERVER", 0, CHECK_ADDRESS},
    {"OFS_TRAP_SERVER1", 0, CHECK_ADDRESS},  {"OFS_TRAP_SERVER2", 0, CHECK_ADDRESS},
    {"OFS_TZSERVER_MCAST_IP", 0, CHECK_ADDRESS}, {"OFS_MAIL_DEST1", 0, CHECK_EMAIL},
    {"OFS_MAIL_DEST2", 0, CHECK_EMAIL},      {"OFS_MAIL_REPLY", 0, CHECK_EMAIL},
    {"OFS_MAIL_FROM", 0, CHECK_EMAIL},       {"OFS_MANTIME_UTC", 0, CHECK_DATETIME},
    {"OFS_TIME_LEAP_SEC_DATE", 0, CHECK_DATETIME}, {"OFS_NTP_KEY_TRUSTED", 0, CHECK_KEYLIST},
};

/* Fields whose stored value is never shown. */
constexpr const char *apszSecretFields[] = {
    "OFS_GEN_PASSWORD",   "OFS_MAIL_PASSWORD",   "OFS_SNMPV3_USERPW1",  "OFS_SNMPV3_USERPW2",
    "OFS_NTP_AUTOKEY_PW", "OFS_SNMPV12C_ROCOMM", "OFS_SNMPV12C_RWCOMM", "OFS_TRAP_COMM",
};

/* The manual time and its correction: the correction is confirmed only by
 * its own command, never by the plain group confirmation. */
constexpr const char *OFS_MANUAL_TIME = "OFS_MANTIME_UTC";
// Its offset is never queued for confirmation, and a new manual time together with a correction
// makes save_post refuse the form.
constexpr const char *OFS_TIME_CORRECTION = "OFS_MANTIME_DIFF";

/* A refused value: the message key and the node's label. */
void Refuse(tstRequest &stReq, struct tree *pstNode, const char *pszKey) {
  // The label is appended only while the message stays within 254 bytes.
  std::string sText = pszKey;
  std::string sLabel = pstNode != nullptr && pstNode->label != nullptr ? pstNode->label : "";
  if (sText.size() + 1 + sLabel.size() <= 254)
    sText += " " + sLabel;
  AddUserMessage(stReq, sText, MSG_ERROR);
}
void OutOfRange(tstRequest &stReq, struct tree *pstNode) { Refuse(stReq, pstNode, "{[SaveErrValueOutOfRange]}"); }
void Invalid(tstRequest &stReq, struct tree *pstNode) { Refuse(stReq, pstNode, "{[SaveErrValueInvalid]}"); }

// No node or no ranges means unrestricted. ConvertValue passes a string's length or an integer's
// value.
bool InRanges(struct tree *pstNode, long long ll) {
  if (pstNode == nullptr || pstNode->ranges == nullptr)
    return true;
  for (struct range_list *p = pstNode->ranges; p != nullptr; p = p->next) {
    if (ll >= p->low && ll <= p->high)
      return true;
    if (p->low == p->high && ll <= p->high)
      return true;
  }
  return false;
}

bool InEnums(struct tree *pstNode, long long ll) {
  if (pstNode == nullptr || pstNode->enums == nullptr)
    return true;
  for (struct enum_list *p = pstNode->enums; p != nullptr; p = p->next)
    if (p->value == ll)
      return true;
  return false;
}

bool HasControlCharacters(const std::string &s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f)
      return true;
  return false;
}

// Takes at most 24 characters, and the whole string must be a base-10 number. strtoll also accepts
// leading spaces and a sign, and overflow is refused through errno.
bool ParseWholeInteger(const std::string &s, long long *pll) {
  if (s.empty() || s.size() > 24)
    return false;
  errno = 0;
  char *pEnd = nullptr;
  long long ll = strtoll(s.c_str(), &pEnd, 10);
  if (errno != 0 || pEnd == s.c_str() || *pEnd != '\0')
    return false;
  *pll = ll;
  return true;
}

// ConvertValue calls this only for the five integer kinds, so there it never takes the false
// branch.
bool TypeBounds(int nVarType, long long *pllLow, long long *pllHigh) {
  switch (nVarType) {
  case VARTYPE_BYTE: *pllLow = 0; *pllHigh = 255; return true;
  case VARTYPE_SIGNED_BYTE: *pllLow = -128; *pllHigh = 127; return true;
  case VARTYPE_WORD: *pllLow = 0; *pllHigh = 65535; return true;
  case VARTYPE_DWORD: *pllLow = 0; *pllHigh = 4294967295LL; return true;
  case VARTYPE_INTEGER: *pllLow = INT32_MIN; *pllHigh = INT32_MAX; return true;
  default: return false;
  }
}

// Offsets are resolved by name on every call. Names unknown to the offset table are skipped, and
// -1 means no extra check.
int FieldCheck(int nOffset) {
  for (const tstFieldCheck &st : astFieldChecks) {
    int n = OffsetOf(st.pszOfs);
    if (n < 0)
      continue;
    if (st.nColumn == 0 && n == nOffset)
      return st.nCheck;
  }
  return -1;
}

// Needs exactly one '@', neither first nor last, and none of the listed separator or quoting
// characters. Example: "a@b" passes, while "a@b@c" and "@b" fail.
bool IsEmail(const std::string &s) {
  size_t nAt = s.find('@');
  if (nAt == std::string::npos || nAt == 0 || nAt + 1 >= s.size() || s.find('@', nAt + 1) != std::string::npos)
    return false;
  for (unsigned char c : s)
    if (c == ' ' || c == '<' || c == '>' || c == '"' || c == '\'' || c == ',' || c == ';' || c == '\\')
      return false;
  return true;
}

/* Runs a check on a text (may normalise it); true when it passes. */
bool RunCheck(int nCheck, std::string &sText) {
  if (sText.empty())
    return true; /* an empty address or name means "not set" */
  // The text is copied into a zero-padded buffer 64 bytes larger. For IPv4 the text is taken back
  // from that buffer, so the form the check leaves there is what gets stored.
  std::vector<char> a(sText.begin(), sText.end());
  a.resize(sText.size() + 64, '\0');
  unsigned char byPrefix = 0;
  switch (nCheck) {
  case CHECK_IPV4:
    if (CheckIPV4AdrType(a.data()) != 1)
      return false;
    sText = a.data();
    return true;
  case CHECK_IPV6: return CheckIPV6AdrType(a.data(), false, &byPrefix) == 1;
  case CHECK_ADDRESS: {
    // Each attempt gets a fresh copy of the buffer, so a failed IPv4 check cannot affect the IPv6
    // one; a domain name is the last resort.
    std::vector<char> b = a;
    if (CheckIPV4AdrType(b.data()) == 1) {
      sText = b.data();
      return true;
    }
    b = a;
    if (CheckIPV6AdrType(b.data(), false, &byPrefix) == 1)
      return true;
    return ValidateNetworkDomainname(sText.c_str(), false) == 1;
  }
  case CHECK_HOSTNAME: return ValidateNetworkHostname(sText.c_str()) == 1;
  case CHECK_DOMAIN: return ValidateNetworkDomainname(sText.c_str(), true) == 1;
  case CHECK_DATETIME: {
    struct timeval stTime {};
    return static_cast<int>(sText.size()) < DATETIME_TEXT_LIMIT && CalcTimeDateToSec(sText.c_str(), &stTime) == 0;
  }
  case CHECK_EMAIL: return IsEmail(sText);
  case CHECK_KEYLIST:
    // Allows only digits, spaces and commas; an empty list already passed above.
    for (char c : sText)
      if (!isdigit(static_cast<unsigned char>(c)) && c != ' ' && c != ',')
        return false;
    return true;
  default: return true;
  }
}

} // namespace

// Returns -1 when the name is not in the offset table.
int OffsetOf(const char *pszName) {
  int32_t l = -1;
  if (GetOffsetByName(pszName, strlen(pszName), &l) != 1)
    return -1;
  return l;
}

bool IsSecretOffset(int nOffset) {
  for (const char *psz : apszSecretFields)
    if (OffsetOf(psz) == nOffset)
      return true;
  return false;
}

// Replaces the last sub-identifier with 100 and looks that OID up. Example: a field at x.y.7 is
// confirmed through x.y.100. Lengths outside 1..MIBBIND_MAX_OID give null.
tstVarInfo *FindConfirmNode(const uint32_t *alOid, int nOidLen) {
  if (nOidLen < 1 || nOidLen > MIBBIND_MAX_OID)
    return nullptr;
  uint32_t alConfirm[MIBBIND_MAX_OID];
  memcpy(alConfirm, alOid, sizeof(uint32_t) * static_cast<size_t>(nOidLen));
  alConfirm[nOidLen - 1] = 100;
  return FindVarInfo(alConfirm, static_cast<size_t>(nOidLen), 0);
}

// Returns WRITE_OK with the bytes to store, WRITE_OUT_OF_RANGE after adding a user message, or
// WRITE_FAILED for an unknown type. An nOffset of -1 skips the extra text checks.
int ConvertValue(tstRequest &stReq, int nVarType, int nLength, struct tree *pstNode, int nOffset,
                 const std::string &sTextIn, std::string &sBytes) {
  std::string sText = sTextIn;
  sBytes.clear();
  switch (nVarType) {
  case VARTYPE_STRING: {
    if (HasControlCharacters(sText)) {
      Invalid(stReq, pstNode);
      return WRITE_OUT_OF_RANGE;
    }
    int nCheck = nOffset >= 0 ? FieldCheck(nOffset) : -1;
    if (nCheck >= 0 && !RunCheck(nCheck, sText)) {
      Invalid(stReq, pstNode);
      return WRITE_OUT_OF_RANGE;
    }
    // The MIB range of a string node limits its length, and a positive nLength is a hard cap.
    if (!InRanges(pstNode, static_cast<long long>(sText.size())) ||
        (nLength > 0 && static_cast<int>(sText.size()) > nLength)) {
      OutOfRange(stReq, pstNode);
      return WRITE_OUT_OF_RANGE;
    }
    sBytes = sText;
    return WRITE_OK;
  }
  case VARTYPE_BYTE:
  case VARTYPE_WORD:
  case VARTYPE_DWORD:
  case VARTYPE_INTEGER:
  case VARTYPE_SIGNED_BYTE: {
    long long ll = 0;
    if (!ParseWholeInteger(sText, &ll)) {
      Invalid(stReq, pstNode);
      return WRITE_OUT_OF_RANGE;
    }
    long long llLow = 0, llHigh = 0;
    TypeBounds(nVarType, &llLow, &llHigh);
    if (ll < llLow || ll > llHigh || !InRanges(pstNode, ll) || !InEnums(pstNode, ll)) {
      OutOfRange(stReq, pstNode);
      return WRITE_OUT_OF_RANGE;
    }
    // Integers are stored little-endian in 1, 2 or 4 bytes. Example: a WORD of 258 becomes 0x02
    // 0x01, and a SIGNED_BYTE of -1 becomes 0xff.
    size_t nSize = nVarType == VARTYPE_BYTE || nVarType == VARTYPE_SIGNED_BYTE ? 1 : nVarType == VARTYPE_WORD ? 2 : 4;
    uint64_t u = static_cast<uint64_t>(ll);
    for (size_t n = 0; n < nSize; ++n)
      sBytes += static_cast<char>((u >> (8 * n)) & 0xff);
    return WRITE_OK;
  }
  case VARTYPE_QWORD: {
    long long ll = 0;
    if (!ParseWholeInteger(sText, &ll)) {
      Invalid(stReq, pstNode);
      return WRITE_OUT_OF_RANGE;
    }
    // A QWORD gets no range check beyond what strtoll can parse.
    uint64_t u = static_cast<uint64_t>(ll);
    for (size_t n = 0; n < 8; ++n)
      sBytes += static_cast<char>((u >> (8 * n)) & 0xff);
    return WRITE_OK;
  }
  case VARTYPE_BYTEARR: {
    // Spaces are ignored, then each pair of hex digits makes one byte: "0a 1B" gives 0x0a 0x1b.
    // More bytes than nLength are refused.
    std::string sHex;
    for (char c : sText)
      if (c != ' ')
        sHex += c;
    if (sHex.size() % 2 != 0) {
      Invalid(stReq, pstNode);
      return WRITE_OUT_OF_RANGE;
    }
    for (size_t n = 0; n < sHex.size(); n += 2) {
      if (!isxdigit(static_cast<unsigned char>(sHex[n])) || !isxdigit(static_cast<unsigned char>(sHex[n + 1]))) {
        Invalid(stReq, pstNode);
        return WRITE_OUT_OF_RANGE;
      }
      sBytes += static_cast<char>(std::stoi(sHex.substr(n, 2), nullptr, 16));
    }
    if (static_cast<int>(sBytes.size()) > nLength) {
      OutOfRange(stReq, pstNode);
      return WRITE_OUT_OF_RANGE;
    }
    return WRITE_OK;
  }
  case VARTYPE_FLOAT: {
    errno = 0;
    char *pEnd = nullptr;
    float f = strtof(sText.c_str(), &pEnd);
    if (sText.empty() || errno != 0 || *pEnd != '\0' || !std::isfinite(f)) {
      Invalid(stReq, pstNode);
      return WRITE_OUT_OF_RANGE;
    }
    // The float is stored as its 4 in-memory bytes in host byte order; infinities and NaN were
    // refused above.
    sBytes.assign(reinterpret_cast<const char *>(&f), 4);
    return WRITE_OK;
  }
  default:
    stReq.sDiag += "Save error: Unknown data type: " + std::to_string(nVarType) + "\n";
    return WRITE_FAILED;
  }
}

namespace {

struct tstPlannedWrite {
  int nOffset;
  int nAsnType;
  int nLength;
  std::string sBytes;
};

// Reads the list file on every call. A field that is not listed, or is listed with a false value,
// needs confirmation.
bool NoAutoConfirm(const tstRequest &stReq, const char *pszLabel) {
  std::string sFile = stReq.pstBackend->sDocRoot + WEB_NO_CONFIRM_LIST;
  return ini_getbool("noAutoConfirm", pszLabel, 0, sFile.c_str()) != 0;
}

void SaveError(tstRequest &stReq, const std::string &sText) {
  stReq.sDiag += sText + "\n";
  AddUserMessage(stReq, sText, MSG_ERROR);
}

/* Current bytes of a field, as the effective size reads them. */
std::string CurrentValue(int nOffset, int nLength, int nVarType) {
  // Reads enough for the declared length (8 when there is none), and at least the size of
  // fixed-size types. It then cuts to the size the stored bytes report. A read error gives an
  // empty string, which differs from any non-empty new value.
  int nMax = nLength > 0 ? nLength : 8;
  if (nVarType != VARTYPE_STRING && nVarType != VARTYPE_BYTEARR && nVarType != VARTYPE_WORDARR &&
      nVarType != VARTYPE_DWORDARR && nVarType != VARTYPE_QWORDARR && nVarType != VARTYPE_STRUCTARR)
    nMax = std::max(nMax, GetKiroVarSize(nullptr, nLength, nVarType));
  std::vector<unsigned char> a(static_cast<size_t>(nMax) + 1, 0);
  int nRead = ReadKiroVar(nOffset, a.data(), nMax);
  if (nRead < 0)
    return std::string();
  int nSize = GetKiroVarSize(a.data(), nLength, nVarType);
  nSize = std::min(nSize, nRead);
  return std::string(reinterpret_cast<const char *>(a.data()), static_cast<size_t>(std::max(nSize, 0)));
}

} // namespace

int save_post(tstRequest &stReq) {
  // An empty form saves nothing and counts as success.
  if (stReq.vForm.empty())
    return SAVE_OK;
  int nManualOffset = OffsetOf(OFS_MANUAL_TIME);
  int nCorrectionOffset = OffsetOf(OFS_TIME_CORRECTION);
  std::vector<tstPlannedWrite> vWrites;
  std::vector<tstVarInfo *> vConfirms;
  bool bManualTime = false, bCorrection = false;

  /* Fields to handle: the form's values, plus the explicit clears. */
  struct tstItem {
    std::string sName;
    std::string sValue;
    bool bClear;
  };
  std::vector<tstItem> vItems;
  for (const tstFormField &st : stReq.vForm) {
    // A clear field names a secret to empty, and its value must be set and not "0". Fields
    // containing WEB_INTERNAL_MARK are not saved.
    if (st.sName.compare(0, strlen(FIELD_CLEAR_PREFIX), FIELD_CLEAR_PREFIX) == 0) {
      if (!st.sValue.empty() && st.sValue != "0")
        vItems.push_back({st.sName.substr(strlen(FIELD_CLEAR_PREFIX)), "", true});
      continue;
    }
    if (st.sName.find(WEB_INTERNAL_MARK) != std::string::npos)
      continue;
    vItems.push_back({st.sName, st.sValue, false});
  }

  for (const tstItem &stItem : vItems) {
    if (stItem.sName.empty()) {
      SaveError(stReq, "Save error: NULL in POST data detected!");
      return SAVE_REFUSED;
    }
    if (stItem.sName.size() > WEB_MAX_NODE_NAME) {
      SaveError(stReq, "Save error: Field name too long!");
      return SAVE_REFUSED;
    }
    char acNode[WEB_MAX_NODE_NAME + 1] = {};
    unsigned nRow = 0, nCol = 0;
    bool bCell = false;
    // Example: "tbl[2][0]" yields node "tbl", row 2 and column 0, which map to row 3 and column
    // sub-identifier 1 below. Names without this form are used whole.
    if (stItem.sName.back() == ']' &&
        sscanf(stItem.sName.c_str(), "%254[^[][%u][%u]", acNode, &nRow, &nCol) == 3) {
      bCell = true;
    } else {
      snprintf(acNode, sizeof acNode, "%s", stItem.sName.c_str());
    }
    tstVarLookup stLookup{};
    if (get_var_info(acNode, &stLookup) != 1) {
      stReq.sDiag += std::string("Save error: Node not found ") + acNode + "\n";
      AddUserMessage(stReq, "Save error: Node not found!", MSG_ERROR);
      return SAVE_REFUSED;
    }
    struct tree *pstNode = stLookup.pstVar != nullptr ? stLookup.pstVar->pstNode : stLookup.pstTable->pstNode;
    const char *pszLabel = pstNode != nullptr && pstNode->label != nullptr ? pstNode->label : acNode;

    int nOffset, nLength, nVarType, nAsnType;
    struct tree *pstValueNode = pstNode;
    int nCheckOffset;
    if (stLookup.pstVar != nullptr && !bCell) {
      nOffset = stLookup.pstVar->nOffset;
      nLength = stLookup.pstVar->nLength;
      nVarType = stLookup.pstVar->nVarType;
      nAsnType = stLookup.pstVar->nAsnType;
      nCheckOffset = nOffset;
    } else if (stLookup.pstTable != nullptr && bCell) {
      const tstTableInfo *pstT = stLookup.pstTable;
      int nSub = static_cast<int>(nCol) + 1;
      // Rows and columns count from 0 in the form. Index columns and columns without a node cannot
      // be written.
      if (static_cast<int>(nRow) >= pstT->nMaxRows || static_cast<int>(nCol) >= pstT->nMaxColumn ||
          nSub > MIBBIND_MAX_COLUMNS || pstT->astColumn[nSub].pstNode == nullptr || pstT->astColumn[nSub].bIndex) {
        SaveError(stReq, "Save error: Table col / row out of range!");
        return SAVE_REFUSED;
      }
      nOffset = GetTableCellOffset(pstT, static_cast<int>(nRow) + 1, nSub);
      if (nOffset < 0) {
        SaveError(stReq, "Save error: Table col / row out of range!");
        return SAVE_REFUSED;
      }
      const tstColumnInfo &stCol = pstT->astColumn[nSub];
      nLength = stCol.nLength;
      nVarType = stCol.nVarType;
      nAsnType = stCol.nAsnType;
      pstValueNode = stCol.pstNode;
      /* Address columns are checked like the scalar address fields. */
      nCheckOffset = -1;
      // A checked column's code is stored as -2 minus the check. Example: CHECK_ADDRESS (2)
      // becomes -4, and -2 - (-4) recovers 2 below; -1 means no check.
      for (const tstFieldCheck &stCheck : astFieldChecks)
        if (stCheck.nColumn == nSub && OffsetOf(stCheck.pszOfs) == pstT->nOffset)
          nCheckOffset = -2 - stCheck.nCheck;
    } else {
      SaveError(stReq, "Save error: Table col / row out of range!");
      return SAVE_REFUSED;
    }

    /* Confirmation. */
    tstVarInfo *pstConfirm = nullptr;
    // The confirmation node is looked up before writability is checked, so a missing one refuses
    // the save even for a field that would only be skipped as read-only.
    if (!NoAutoConfirm(stReq, pszLabel)) {
      pstConfirm = FindConfirmNode(stLookup.alOid, stLookup.nOidLen);
      if (pstConfirm == nullptr) {
        stReq.sDiag += std::string("No confirm node found for ") + acNode + "\n";
        AddUserMessage(stReq, std::string("Save error: No confirm node found for ") + acNode + ".", MSG_ERROR);
        return SAVE_REFUSED;
      }
    }

    /* Access. */
    if (pstValueNode == nullptr ||
        (pstValueNode->access != MIB_ACCESS_READWRITE && pstValueNode->access != MIB_ACCESS_WRITEONLY)) {
      // Read-only fields are skipped with a warning and do not stop the save.
      stReq.sDiag += std::string("Save warning: Node ") + pszLabel + " is read-only!\n";
      AddUserMessage(stReq, std::string("Warning: ") + acNode + " is not writable!", MSG_WARN);
      continue;
    }

    /* An empty secret leaves the stored one as it is. */
    bool bSecret = IsSecretOffset(nOffset);
    if (bSecret && stItem.sValue.empty() && !stItem.bClear)
      continue;
    if (stItem.bClear && !bSecret) {
      SaveError(stReq, "Save error: Only secrets can be cleared!");
      return SAVE_REFUSED;
    }

    /* The date and time a page offered, sent back untouched, is no new
     * time: setting it would step the clock back by the time the page was
     * open. */
    if (nOffset == nManualOffset) {
      // The page's shown copy of the time is compared with the submitted value. An unchanged or
      // empty time is skipped and does not set the manual time flag.
      const tstFormField *pstShown = FindFormField(stReq, (FIELD_SHOWN_PREFIX + std::string(pszLabel)).c_str());
      if (pstShown != nullptr && pstShown->sValue == stItem.sValue)
        continue;
      if (stItem.sValue.empty())
        continue;
      bManualTime = true;
    }
    // A correction other than empty or "0" counts as requested.
    if (nOffset == nCorrectionOffset && stItem.sValue != "0" && !stItem.sValue.empty())
      bCorrection = true;

    std::string sBytes;
    int nResult;
    // A table address column is checked here with RunCheck, possibly normalised, and then
    // converted without extra checks. Empty text or text with control characters skips this check
    // and is left to ConvertValue.
    if (nCheckOffset <= -2) {
      /* A table address column: check it as an address. */
      std::string sText = stItem.sValue;
      if (!sText.empty() && !HasControlCharacters(sText) && !RunCheck(-2 - nCheckOffset, sText)) {
        Invalid(stReq, pstValueNode);
        return SAVE_REFUSED;
      }
      nResult = ConvertValue(stReq, nVarType, nLength, pstValueNode, -1, sText, sBytes);
    } else {
      nResult = ConvertValue(stReq, nVarType, nLength, pstValueNode, nCheckOffset, stItem.sValue, sBytes);
    }
    if (nResult == WRITE_OUT_OF_RANGE)
      return SAVE_REFUSED;
    if (nResult == WRITE_FAILED)
      return SAVE_FAILED;

    // Unchanged values are neither written nor confirmed.
    std::string sCurrent = CurrentValue(nOffset, nLength, nVarType);
    if (sCurrent.size() == sBytes.size() && sCurrent == sBytes)
      continue; /* unchanged: no write, no confirmation */
    vWrites.push_back({nOffset, nAsnType, nLength, sBytes});
    // The time correction is never confirmed through its group's node.
    if (pstConfirm != nullptr && nOffset != nCorrectionOffset)
      vConfirms.push_back(pstConfirm);
  }

  // Setting the time and a correction in one form refuses it as a whole, after every field has
  // passed.
  if (bManualTime && bCorrection) {
    AddUserMessage(stReq, "{[SaveErrTimeAndCorrection]}", MSG_ERROR);
    return SAVE_REFUSED;
  }

  /* The whole form passed: write the values, then the confirmations. */
  for (const tstPlannedWrite &st : vWrites) {
    // Each write is preceded by an address check; a failure here returns SAVE_FAILED with the
    // earlier values already written.
    if (GetKiroVarAddr(st.nOffset) == nullptr) {
      stReq.sDiag += "Error writing to shared memory!\n";
      return SAVE_FAILED;
    }
    SetKiroVar(st.nOffset, st.nAsnType, st.nLength, st.sBytes.size(), st.sBytes.data());
  }
  std::vector<int> vDone;
  // Several fields of one group share a confirmation node. Each distinct node is written once,
  // with the 32-bit value 1, after all the values.
  for (tstVarInfo *pst : vConfirms) {
    if (std::find(vDone.begin(), vDone.end(), pst->nOffset) != vDone.end())
      continue;
    vDone.push_back(pst->nOffset);
    int32_t lOne = 1;
    if (GetKiroVarAddr(pst->nOffset) == nullptr) {
      stReq.sDiag += "Save error: Writing config changed command failed!\n";
      return SAVE_FAILED;
    }
    SetKiroVar(pst->nOffset, ASN_INTEGER, pst->nLength, sizeof lOne, &lOne);
  }
  return SAVE_OK;
}
