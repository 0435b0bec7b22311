/*
 * Helpers shared by the controls. They parse mask attributes, find a call's MIB node, and read a
 * node's bytes and decode them as little-endian numbers. They also build HTML options and text and
 * number inputs, whose jQuery validation messages are all gathered into one header script.
 * FormatWith fills a translated text with one argument.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <cstring>

#include "controls.h"
#include "escape.h"
#include "weblog.h"

// Parses "key=text;key=text" into entries. Empty entries are skipped, and a key without "=" gets
// empty text. A key that strtol consumes fully is numeric: "0=Off;1=On;x=Other" gives three
// entries, the first two numeric.
std::vector<tstMaskEntry> ParseMask(const char *pszMask) {
  std::vector<tstMaskEntry> v;
  if (pszMask == nullptr)
    return v;
  std::string s = pszMask;
  size_t nPos = 0;
  while (nPos < s.size()) {
    size_t nEnd = s.find(';', nPos);
    if (nEnd == std::string::npos)
      nEnd = s.size();
    std::string sEntry = s.substr(nPos, nEnd - nPos);
    nPos = nEnd + 1;
    if (sEntry.empty())
      continue;
    size_t nEq = sEntry.find('=');
    std::string sKey = nEq == std::string::npos ? sEntry : sEntry.substr(0, nEq);
    std::string sText = nEq == std::string::npos ? std::string() : sEntry.substr(nEq + 1);
    tstMaskEntry st{};
    char *pEnd = nullptr;
    long l = strtol(sKey.c_str(), &pEnd, 10);
    if (!sKey.empty() && *pEnd == '\0') {
      st.bNumber = true;
      st.lNumber = l;
    } else if (sKey.size() > 19) {
      ITEM_LOG("s", "Buffer too small to load mask key!");
      sText.clear();
    }
    st.sKey = sKey;
    st.sText = sText;
    v.push_back(st);
  }
  return v;
}

// Returns the first numeric entry equal to l, or null. Text keys never match.
const tstMaskEntry *MaskForNumber(const std::vector<tstMaskEntry> &vMask, long l) {
  for (const tstMaskEntry &st : vMask)
    if (st.bNumber && st.lNumber == l)
      return &st;
  return nullptr;
}

// A scalar binding wins over a table binding. Controls without a node get null.
struct tree *CallNode(const tstControlCall &stCall) {
  if (stCall.pstLookup == nullptr)
    return nullptr;
  if (stCall.pstLookup->pstVar != nullptr)
    return stCall.pstLookup->pstVar->pstNode;
  if (stCall.pstLookup->pstTable != nullptr)
    return stCall.pstLookup->pstTable->pstNode;
  return nullptr;
}

std::string NodeLabel(const tstControlCall &stCall) {
  struct tree *p = CallNode(stCall);
  return p != nullptr && p->label != nullptr ? p->label : "";
}

// Returns -1 when there is no scalar binding.
int CallAsnType(const tstControlCall &stCall) {
  if (stCall.pstLookup != nullptr && stCall.pstLookup->pstVar != nullptr)
    return stCall.pstLookup->pstVar->nAsnType;
  return -1;
}

bool IsNumericAsn(int nAsnType) {
  return nAsnType == ASN_INTEGER || nAsnType == ASN_COUNTER || nAsnType == ASN_GAUGE || nAsnType == ASN_TIMETICKS ||
         nAsnType == ASN_COUNTER64;
}

// Takes up to the first four bytes as little-endian and sign-extends from 32 bits. For example, FF
// FF FF FF gives -1, while the two bytes FF FF give 65535.
long DataNumber(const std::string &sData) {
  uint32_t u = 0;
  for (size_t n = 0; n < sData.size() && n < 4; ++n)
    u |= static_cast<uint32_t>(static_cast<unsigned char>(sData[n])) << (8 * n);
  return static_cast<int32_t>(u);
}

// A 2-byte field is signed 16-bit, so FF FF gives -1. Four bytes are decoded as in DataNumber. Any
// other size is read unsigned from at most four bytes, so the single byte FF gives 255.
long DataNumberField(const std::string &sData) {
  if (sData.size() == 2)
    return static_cast<int16_t>(static_cast<unsigned char>(sData[0]) | (static_cast<unsigned char>(sData[1]) << 8));
  if (sData.size() == 4)
    return DataNumber(sData);
  uint32_t u = 0;
  for (size_t n = 0; n < sData.size() && n < 4; ++n)
    u |= static_cast<uint32_t>(static_cast<unsigned char>(sData[n])) << (8 * n);
  return static_cast<long>(u);
}

// The offset comes from the scalar binding, else from the table binding. With no binding or nSize
// of 0 or less, the result is empty.
std::string ReadNodeData(const tstVarLookup &stLookup) {
  int nOffset = stLookup.pstVar != nullptr ? stLookup.pstVar->nOffset
                                           : (stLookup.pstTable != nullptr ? stLookup.pstTable->nOffset : -1);
  if (nOffset < 0 || stLookup.nSize <= 0)
    return std::string();
  std::string s(static_cast<size_t>(stLookup.nSize), '\0');
  int n = ReadKiroVar(nOffset, reinterpret_cast<unsigned char *>(s.data()), stLookup.nSize);
  // Trimmed to the count ReadKiroVar reports. A count of 0 or a negative count gives an empty
  // string.
  s.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return s;
}

// The value is always HTML-escaped. The text is escaped only when bEscapeText is set, so callers
// that pass false must supply text that is already fit for the page.
void AppendOption(std::string &sPage, const std::string &sValue, const std::string &sText, bool bSelected,
                  bool bEscapeText) {
  sPage += "<option value=\"";
  AppendHtml(sPage, sValue);
  sPage += "\" ";
  if (bSelected)
    sPage += "selected=\"selected\" ";
  sPage += ">";
  if (bEscapeText)
    AppendHtml(sPage, sText);
  else
    sPage += sText;
  sPage += "</option>";
}

// Only the first range of the node's list is used.
int FirstRangeHigh(struct tree *pstNode, int nDefault) {
  if (pstNode == nullptr || pstNode->ranges == nullptr)
    return nDefault;
  return pstNode->ranges->high;
}

// A secret field never echoes its current value into the page. pszExtra is written as it stands.
void AppendTextField(tstControlCall &stCall, const std::string &sName, const std::string &sValue, int nMaxLen,
                     const char *pszExtra, bool bSecret) {
  std::string &s = stCall.pstReq->sPage;
  s += bSecret ? "<input type=\"password\" value=\"" : "<input type=\"text\" value=\"";
  if (!bSecret)
    AppendHtml(s, sValue);
  s += "\" name=\"";
  AppendHtml(s, sName);
  s += "\" maxlength=\"" + std::to_string(nMaxLen) + "\" ";
  if (bSecret)
    s += "autocomplete=\"new-password\" ";
  if (pszExtra != nullptr)
    s += pszExtra;
  s += " />";
}

// The first call creates one document-ready script framed by start and end markers. Later calls
// insert their line before the end marker, so every message shares that handler. The field name is
// JS-escaped, and the message is inserted as given.
void AddValidationMessage(tstRequest &stReq, const std::string &sName, const std::string &sMessage) {
  static const char *pszEnd = "\n// #validate_doc_ready_end";
  std::string sLine = "\n$('form').each(function() { $(this).validate().settings.messages['";
  AppendJs(sLine, sName);
  sLine += "']=\"" + sMessage + "\"; });";
  size_t nEnd = stReq.sHeader.find(pszEnd);
  if (nEnd == std::string::npos) {
    stReq.sHeader += "<script type=\"text/javascript\">\n$(document).ready(function () {\n// #validate_doc_ready_start";
    stReq.sHeader += sLine;
    stReq.sHeader += pszEnd;
    stReq.sHeader += "\n}); </script>";
  } else {
    stReq.sHeader.insert(nEnd, sLine);
  }
}

// Ranges become a numberranges attribute plus a visible hint. For example, ranges 1..10 and 20
// give "(1..10, 20)". Without ranges the field is only marked as numeric.
void AppendNumberField(tstControlCall &stCall, const std::string &sName, long lValue, struct tree *pstNode) {
  std::string &s = stCall.pstReq->sPage;
  s += "<input type=\"text\" class=\"number_input\" value=\"" + std::to_string(lValue) + "\" name=\"";
  AppendHtml(s, sName);
  s += "\" ";
  bool bRanges = pstNode != nullptr && pstNode->ranges != nullptr;
  if (bRanges) {
    s += "numberranges=\"[";
    for (struct range_list *p = pstNode->ranges; p != nullptr; p = p->next) {
      if (p != pstNode->ranges)
        s += ", ";
      s += "{'low':" + std::to_string(p->low) + ", 'high':" + std::to_string(p->high) + "}";
    }
    s += "]\" ";
    AddValidationMessage(*stCall.pstReq, sName, "{[ErrValueOutOfRange]}");
  } else {
    s += "number=\"true\" ";
    AddValidationMessage(*stCall.pstReq, sName, "{[ErrValueInvalid]}");
  }
  s += "/>";
  if (bRanges) {
    s += "<span class=\"rangeinfo\">(";
    for (struct range_list *p = pstNode->ranges; p != nullptr; p = p->next) {
      if (p != pstNode->ranges)
        s += ", ";
      s += p->low == p->high ? std::to_string(p->low) : std::to_string(p->low) + ".." + std::to_string(p->high);
    }
    s += ")</span>";
  }
}

// Masking keeps the id non-negative.
int RandomId() { return static_cast<int>(random() & 0x7fffffff); }

// Only the first %s, %d or %i takes the argument, and later ones stay as written. "%%" gives "%",
// and a lone trailing "%" is kept. For example, "Wait %d s (100%%)" with "5" gives "Wait 5 s
// (100%)".
std::string FormatWith(const std::string &sFormat, const std::string &sArg) {
  std::string s;
  bool bUsed = false;
  for (size_t n = 0; n < sFormat.size(); ++n) {
    if (sFormat[n] == '%' && n + 1 < sFormat.size()) {
      char c = sFormat[n + 1];
      if (c == '%') {
        s += '%';
        ++n;
        continue;
      }
      if (!bUsed && (c == 's' || c == 'd' || c == 'i')) {
        s += sArg;
        bUsed = true;
        ++n;
        continue;
      }
    }
    s += sFormat[n];
  }
  return s;
}
