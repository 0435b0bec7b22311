/*
 * Renders form controls and read-only values into the request's page, one Ctl function per control
 * kind. Each takes a tstControlCall that carries the node's raw bytes (sData), its lookup and
 * template variable, and the request being built. Most controls read template attributes through
 * TmplAttr to pick masks, conversions or related nodes, escape stored text with AppendHtml or
 * AppendJs, and append HTML to sPage; CtlUnixTs also adds script to sHeader. The helpers in the
 * anonymous namespace cut table rows and cells out of sData, read alarm masks and per-language
 * alarm texts, and build shared text and number fields. A control returns -1, with the error
 * logged and nothing written, when a needed attribute or node is missing; the table controls log a
 * missing table and still return 0.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <sys/sysinfo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "controls.h"
#include "escape.h"
#include "filehandle/minIni.h"
#include "save.h"
#include "season.h"
#include "session.h"
#include "translate.h"
#include "weblog.h"

namespace {

// True only when the call has a lookup with a variable whose offset IsSecretOffset reports as
// secret; a call without a lookup or variable counts as not secret.
bool NodeIsSecret(const tstControlCall &stCall) {
  return stCall.pstLookup != nullptr && stCall.pstLookup->pstVar != nullptr &&
         IsSecretOffset(stCall.pstLookup->pstVar->nOffset);
}

/* The value of a string node up to its zero byte. */
std::string TextValue(const std::string &sData) {
  // Bytes from the first zero byte on are dropped, so a fixed-size buffer "ab\0\0" yields "ab";
  // data without a zero byte is returned whole.
  size_t nZero = sData.find('\0');
  return nZero == std::string::npos ? sData : sData.substr(0, nZero);
}

int TextFieldWith(tstControlCall &stCall, const char *pszExtra, const char *pszMessage) {
  std::string sLabel = NodeLabel(stCall);
  // The field's maximum length is the high bound of the node's first range, and whether the node
  // is secret is handed on to AppendTextField.
  AppendTextField(stCall, sLabel, TextValue(stCall.sData), FirstRangeHigh(CallNode(stCall), 1), pszExtra,
                  NodeIsSecret(stCall));
  // A validation message is registered under the same label only by the wrappers that mark a
  // format check; a plain text field passes null and gets none.
  if (pszMessage != nullptr)
    AddValidationMessage(*stCall.pstReq, sLabel, pszMessage);
  return 0;
}

void AppendSeasonOptions(std::string &sPage, long lCurrent) {
  // Season ids 0 to 99 are probed, and ids whose name lookup fails or is empty are skipped, so
  // only defined seasons are listed. Option text is the id padded to two digits before the escaped
  // name, e.g. id 7 named X shows as "07: X", while the option value is the bare number "7".
  for (int n = 0; n < 100; ++n) {
    char acName[SEASON_NAME_SIZE + 1] = {};
    if (GetSeasonName(n, acName, sizeof acName) != 0 || acName[0] == '\0')
      continue;
    char acText[64];
    snprintf(acText, sizeof acText, "%02d: ", n);
    std::string sText = acText;
    AppendHtml(sText, acName);
    AppendOption(sPage, std::to_string(n), sText, lCurrent == n, false);
  }
}

/* The alarm node's and mask node's bytes; -1 after the item log. */
int AlarmAndMask(tstControlCall &stCall, std::string &sMask) {
  // The template's alarmMask attribute names the node that holds the mask. Its data must be
  // exactly as long as the alarm data, which lets callers index both strings with the same byte
  // position.
  const char *pszMaskNode = TmplAttr(stCall.pstVar, "alarmMask");
  if (pszMaskNode == nullptr) {
    ITEM_LOG("s", "Error: No alarm mask node defined!");
    return -1;
  }
  tstVarLookup stMask{};
  if (get_var_info(pszMaskNode, &stMask) != 1) {
    ITEM_LOG("s", "Error: Cannot load alarm mask node information!");
    return -1;
  }
  sMask = ReadNodeData(stMask);
  if (sMask.size() != stCall.sData.size()) {
    ITEM_LOG("s", "Error: Alarm array and mask have not the same length!");
    return -1;
  }
  return 0;
}

bool BitSet(const std::string &s, int nBit) {
  // Bits count from the least significant bit of the first byte: bit 10 is byte 1, mask 0x04. A
  // bit beyond the data reads as clear.
  size_t nByte = static_cast<size_t>(nBit / 8);
  return nByte < s.size() && (static_cast<unsigned char>(s[nByte]) & (1u << (nBit % 8))) != 0;
}

std::string AlarmText(const tstControlCall &stCall, const std::string &sLangDir, int nBit) {
  // Texts come from section ALARMTEXT of <dir>/Language<n>.res, n being the request's language
  // number; bit 5 with language 2 reads key Bit5 from dir/Language2.res. A missing file or key
  // gives an empty string, and a text is cut to 49 characters by the buffer.
  std::string sFile = sLangDir + "/" + "Language" + std::to_string(stCall.pstReq->nLanguage) + ".res";
  char acKey[16];
  snprintf(acKey, sizeof acKey, "Bit%i", nBit);
  char acText[50];
  ini_gets("ALARMTEXT", acKey, "", acText, sizeof acText, sFile.c_str());
  return acText;
}

const char *LangDirAttr(tstControlCall &stCall) {
  // A missing langfiledir attribute is logged here; callers stop on null before writing anything.
  const char *psz = TmplAttr(stCall.pstVar, "langfiledir");
  if (psz == nullptr)
    ITEM_LOG("sss", "Language file directory not set! (Attribute \"", "langfiledir", "\".)");
  return psz;
}

/* One row of a table, and one cell of it (the cell's declared length). */
std::string TableRow(const std::string &sData, const tstTableInfo &stT, int nRow) {
  // Row r starts at r times the row size, clamped to the data length. With a row size of 20, row 2
  // is bytes 40 to 59, and a row past the end of short data comes back shorter or empty.
  size_t nStart = std::min(sData.size(), static_cast<size_t>(nRow) * static_cast<size_t>(stT.nRowSize));
  return sData.substr(nStart, static_cast<size_t>(stT.nRowSize));
}

std::string TableCell(const std::string &sRow, const tstTableInfo &stT, int nColumn) {
  // The cell's offset in row 1 minus the table's own offset gives the column's position inside any
  // row. A negative result is treated as 0, and a position past the row's end yields an empty
  // cell.
  int nPos = GetTableCellOffset(&stT, 1, nColumn) - stT.nOffset;
  return sRow.substr(std::min(sRow.size(), static_cast<size_t>(std::max(nPos, 0))),
                     static_cast<size_t>(stT.astColumn[nColumn].nLength));
}

/* "<td>" number field of a cell "</td>"; nBytes of the cell make the number. */
void NumberCell(tstControlCall &stCall, const tstTableInfo &stT, const std::string &sRow, int nRow, int nColumn,
                size_t nBytes) {
  // Field names use the 0-based row and the column number minus one, so row 0, column 3 is named
  // label[0][2].
  std::string sName = NodeLabel(stCall) + "[" + std::to_string(nRow) + "][" + std::to_string(nColumn - 1) + "]";
  long l = DataNumberField(TableCell(sRow, stT, nColumn).substr(0, nBytes));
  // Two-byte cells are shown as unsigned 16-bit numbers, so a result of -1 becomes 65535.
  if (nBytes == 2)
    l = static_cast<uint16_t>(l);
  stCall.pstReq->sPage += "<td>";
  AppendNumberField(stCall, sName, l, stT.astColumn[nColumn].pstNode);
  stCall.pstReq->sPage += "</td>";
}

// Writes the start of a server-table row (delete link, row number, address field); callers append
// the remaining cells and close the row.
void ServerTableCells(tstControlCall &stCall, const tstTableInfo &stT, int nRow, const std::string &sRow,
                      int nColumns) {
  std::string &s = stCall.pstReq->sPage;
  std::string sLabel = NodeLabel(stCall);
  auto name = [&](int k) { return sLabel + "[" + std::to_string(nRow) + "][" + std::to_string(k) + "]"; };
  /* Cell values in column order, each with its declared length. */
  std::vector<std::string> vCell(static_cast<size_t>(nColumns + 1));
  // Cell positions are summed from the declared lengths of the non-index columns in order rather
  // than taken from GetTableCellOffset. A row shorter than a cell's start leaves that cell empty,
  // and substr shortens a cell that runs past the row.
  size_t nPos = 0;
  for (int c = 1; c <= nColumns; ++c) {
    if (stT.astColumn[c].bIndex)
      continue;
    size_t nLen = static_cast<size_t>(stT.astColumn[c].nLength);
    vCell[static_cast<size_t>(c)] = nPos < sRow.size() ? sRow.substr(nPos, nLen) : std::string();
    nPos += nLen;
  }
  // Column 2 holds the server address. A row with an empty address gets a disabled delete icon
  // instead of a link.
  std::string sAddress = TextValue(vCell[2]);
  s += "<tr>";
  if (!sAddress.empty()) {
    s += "<td><a href=\"javascript:setCtrlValue('";
    std::string sJs;
    // The field name is escaped for the JavaScript string first and the result again for the HTML
    // attribute around it. The link empties field label[row][1], the address field written below.
    AppendJs(sJs, name(1));
    AppendHtml(s, sJs);
    s += "', '');\" title=\"{[Delete]}\"><img src=\"img/delete.png\" alt=\"del\" /></a></td>";
  } else {
    s += "<td><img src=\"img/delete.png\" alt=\"del\" class=\"img-disabled\" /></td>";
  }
  // Row numbers are shown counting from 1.
  s += "<td>" + std::to_string(nRow + 1) + ".</td>";
  s += "<td>";
  AppendTextField(stCall, name(1), sAddress, FirstRangeHigh(stT.astColumn[2].pstNode, 1), nullptr, false);
  s += "</td>";
}

} // namespace

int CtlLabel(tstControlCall &stCall) {
  std::string &s = stCall.pstReq->sPage;
  s += "<span class=\"label\">";
  // Numeric nodes show the text of the template mask's entry for the value when there is one,
  // otherwise the decimal number.
  if (IsNumericAsn(CallAsnType(stCall))) {
    long l = DataNumber(stCall.sData);
    std::vector<tstMaskEntry> vMask = ParseMask(TmplAttr(stCall.pstVar, "mask"));
    const tstMaskEntry *pst = MaskForNumber(vMask, l);
    if (pst != nullptr)
      s += pst->sText;
    else
      s += std::to_string(l);
  } else {
    const char *pszConvert = TmplAttr(stCall.pstVar, "convert");
    std::string sText;
    // With convert set to byteToStr each byte is shown as the first digit of its decimal value, so
    // bytes 3 and 12 give "31". Otherwise zero bytes become spaces and all other bytes are kept.
    for (char c : stCall.sData) {
      if (pszConvert != nullptr && strcmp(pszConvert, "byteToStr") == 0)
        sText += std::to_string(static_cast<unsigned char>(c)).substr(0, 1);
      else
        sText += c == '\0' ? ' ' : c;
    }
    // A secret node produces an empty label span.
    AppendHtml(s, NodeIsSecret(stCall) ? std::string() : sText);
  }
  s += "</span>";
  return 0;
}

int CtlSelect(tstControlCall &stCall) {
  std::string &s = stCall.pstReq->sPage;
  std::string sLabel = NodeLabel(stCall);
  long lCurrent = DataNumber(stCall.sData);
  struct tree *pstNode = CallNode(stCall);
  std::vector<tstMaskEntry> vMask = ParseMask(TmplAttr(stCall.pstVar, "mask"));
  s += "<select name=\"";
  AppendHtml(s, sLabel);
  s += "\" >";
  // Enumerations on the MIB node take precedence, and a mask entry for the same number replaces
  // the enum's own label.
  if (pstNode != nullptr && pstNode->enums != nullptr) {
    for (struct enum_list *p = pstNode->enums; p != nullptr; p = p->next) {
      const tstMaskEntry *pst = MaskForNumber(vMask, p->value);
      AppendOption(s, std::to_string(p->value), pst != nullptr ? pst->sText : std::string(p->label), lCurrent == p->value,
                   false);
    }
  } else if (!vMask.empty()) {
    // Without enums, mask entries with numeric keys are compared with the node's number and
    // entries with text keys with its text up to the zero byte.
    std::string sText = TextValue(stCall.sData);
    for (const tstMaskEntry &st : vMask) {
      if (st.bNumber)
        AppendOption(s, std::to_string(st.lNumber), st.sText, lCurrent == st.lNumber, false);
      else
        AppendOption(s, st.sKey, st.sText, st.sKey == sText, false);
    }
  } else {
    // With neither enums nor a mask the select is still written, but without options.
    ITEM_LOG("s", "Select control: No enums or mask defined!");
  }
  s += "</select>";
  return 0;
}

int CtlNumber(tstControlCall &stCall) {
  AppendNumberField(stCall, NodeLabel(stCall), DataNumberField(stCall.sData), CallNode(stCall));
  return 0;
}

int CtlText(tstControlCall &stCall) { return TextFieldWith(stCall, nullptr, nullptr); }
// These wrappers differ only in the marker attribute added to the text field and the validation
// message registered for it.
int CtlIpv4(tstControlCall &stCall) { return TextFieldWith(stCall, "ipv4=\"true\" ", "{[ErrIP4Format]}"); }
int CtlIpv6(tstControlCall &stCall) { return TextFieldWith(stCall, "ipv6=\"true\" ", "{[ErrIP6Format]}"); }
int CtlIpvX(tstControlCall &stCall) { return TextFieldWith(stCall, "ipvX=\"true\" ", "{[ErrIP46Format]}"); }
int CtlOid(tstControlCall &stCall) { return TextFieldWith(stCall, "oid=\"true\" ", "{[ErrValueInvalid]}"); }
int CtlEMail(tstControlCall &stCall) { return TextFieldWith(stCall, "email=\"true\" ", "{[ErrValueInvalid]}"); }
int CtlTrustedKeys(tstControlCall &stCall) {
  return TextFieldWith(stCall, "trustedKeys=\"true\" ", "{[ErrValueInvalid]}");
}

int CtlTzSelect(tstControlCall &stCall) {
  std::string &s = stCall.pstReq->sPage;
  s += "<select name=\"";
  AppendHtml(s, NodeLabel(stCall));
  s += "\" >";
  // The stored number selects the season with that id; a value with no defined season leaves no
  // option selected.
  AppendSeasonOptions(s, DataNumber(stCall.sData));
  s += "</select>";
  return 0;
}

int CtlUnixTs(tstControlCall &stCall) {
  long long llTs;
  // A numeric node gives the timestamp as an unsigned 32-bit count of seconds; a call without a
  // lookup or with a non-numeric node shows the current time.
  if (stCall.pstLookup != nullptr && IsNumericAsn(CallAsnType(stCall)))
    llTs = static_cast<uint32_t>(DataNumber(stCall.sData));
  else
    llTs = time(nullptr);
  const char *pszTz = TmplAttr(stCall.pstVar, "useTz");
  // useTz names a node that holds a season id, and that season's offset at the current moment is
  // added. A failed offset lookup leaves the time unshifted; a node that cannot be found is logged
  // and the time also stays unshifted.
  if (pszTz != nullptr) {
    tstVarLookup stTz{};
    if (get_var_info(pszTz, &stTz) == 1) {
      long lOffset = 0;
      if (GetSeasonOffset(static_cast<int>(DataNumber(ReadNodeData(stTz))), time(nullptr), &lOffset) >= 0)
        llTs += lOffset;
    } else {
      ITEM_LOG("ss", "Unix ts control: Error loading time zone node:", pszTz);
    }
  }
  const char *pszRun = TmplAttr(stCall.pstVar, "letItRun");
  const char *pszDate = TmplAttr(stCall.pstVar, "showDate");
  bool bRun = pszRun != nullptr && strcmp(pszRun, "true") == 0;
  bool bDate = pszDate != nullptr && strcmp(pszDate, "true") == 0;
  // The random id ties the script in the header to the span written into the page.
  std::string sId = std::to_string(RandomId());
  std::string &h = stCall.pstReq->sHeader;
  // The clock is given milliseconds, hence the multiplication by 1000 inside the script.
  h += "<script type=\"text/javascript\">$(document).ready(function () {$(\"span#clock_" + sId +
       "\").clock({\"calendar\":\"" + (bDate ? "true" : "false") + "\",\"timestamp\":" + std::to_string(llTs) +
       " * 1000});";
  // Unless letItRun is exactly "true", the clock is destroyed right after it is created.
  if (!bRun)
    h += "$(\"span#clock_" + sId + "\").clock(\"destroy\");";
  h += "}); </script>";
  stCall.pstReq->sPage += "<span id=\"clock_" + sId + "\"></span>";
  return 0;
}

int CtlSysUpTime(tstControlCall &stCall) {
  struct sysinfo stInfo {};
  // If sysinfo fails nothing is written and the control still returns 0.
  if (sysinfo(&stInfo) != 0)
    return 0;
  long lUp = stInfo.uptime;
  // Uptime in seconds is split into whole days, hours and minutes, with seconds dropped: 90061 s
  // gives 1 day, 1 hour, 1 minute. Each unit takes its singular word only for exactly 1.
  long d = lUp / 86400, h = (lUp % 86400) / 3600, m = (lUp % 3600) / 60;
  stCall.pstReq->sPage += std::to_string(d) + " " + (d == 1 ? "{[Day]}" : "{[Days]}") + ", " + std::to_string(h) +
                          " " + (h == 1 ? "{[Hour]}" : "{[Hours]}") + ", " + std::to_string(m) + " " +
                          (m == 1 ? "{[Minute]}" : "{[Minutes]}");
  return 0;
}

int CtlSysStatus(tstControlCall &stCall) {
  std::string sMask;
  if (AlarmAndMask(stCall, sMask) != 0)
    return -1;
  bool bAlarm = false;
  // Any byte in which alarm and mask share a set bit turns the state to alarm; AlarmAndMask has
  // already ensured both strings have the same length.
  for (size_t n = 0; n < sMask.size(); ++n)
    if ((stCall.sData[n] & sMask[n]) != 0)
      bAlarm = true;
  stCall.pstReq->sPage += bAlarm ? "<span class=\"sysStateAlarm\">{[Alarm]}</span>"
                                 : "<span class=\"sysStateNoAlarm\">{[OK]}</span>";
  return 0;
}

int CtlSysType(tstControlCall &stCall) {
  // The fourth byte chooses between two fixed names: data shorter than four bytes or a zero fourth
  // byte gives the shorter one.
  stCall.pstReq->sPage += stCall.sData.size() >= 4 && stCall.sData[3] != '\0' ? "ZEB IT" : "ZEB";
  return 0;
}

int CtlSourceQuality(tstControlCall &stCall) {
  std::string &s = stCall.pstReq->sPage;
  s += "<span class=\"label\">";
  if (IsNumericAsn(CallAsnType(stCall))) {
    unsigned long u = static_cast<uint32_t>(DataNumber(stCall.sData));
    char acText[64];
    // Each set bit adds 12.5 percent, so eight set bits show 100%, and the raw value follows in
    // octal: 255 shows as "100% (377)".
    snprintf(acText, sizeof acText, "%.0f%% (%lo)", __builtin_popcountl(u) * 12.5, u);
    s += acText;
  } else {
    s += "-";
  }
  s += "</span>";
  return 0;
}

int CtlLastCorrDrift(tstControlCall &stCall) {
  std::string &s = stCall.pstReq->sPage;
  s += "<span class=\"label\">";
  if (IsNumericAsn(CallAsnType(stCall))) {
    // The stored number is divided by 1000 to give ppm. Values beyond plus or minus 0.5 ppm, e.g.
    // 600, show a dashed placeholder, while 250 shows as "0.250ppm".
    double x = DataNumber(stCall.sData) / 1000.0;
    char acText[64];
    if (x > 0.5 || x < -0.5)
      snprintf(acText, sizeof acText, "-.---ppm");
    else
      snprintf(acText, sizeof acText, "%.3fppm", x);
    s += acText;
    const char *pszFreq = TmplAttr(stCall.pstVar, "freqNode");
    tstVarLookup stFreq{};
    // The number from the node named by freqNode is appended in parentheses, also divided by 1000,
    // only when that node can be found and is numeric; a value of -2147483648 is shown as 0.000.
    if (pszFreq != nullptr && get_var_info(pszFreq, &stFreq) == 1 && stFreq.pstVar != nullptr &&
        IsNumericAsn(stFreq.pstVar->nAsnType)) {
      long f = DataNumber(ReadNodeData(stFreq));
      if (f == -2147483648L)
        f = 0;
      snprintf(acText, sizeof acText, " (%.3f)", f / 1000.0);
      s += acText;
    }
  } else {
    s += "-";
  }
  s += "</span>";
  return 0;
}

int CtlLeapSecondDate(tstControlCall &stCall) {
  time_t tNow = time(nullptr);
  struct tm stNow {};
  gmtime_r(&tNow, &stNow);
  struct tm stJune {};
  stJune.tm_year = stNow.tm_year;
  stJune.tm_mon = 5;
  stJune.tm_mday = 30;
  stJune.tm_isdst = -1;
  time_t tJune = mktime(&stJune); /* compared as local time */
  struct tm astDates[2] = {};
  // tm_mon counts from 0, so 5 is June and 11 is December. After 30 June the choices are 31
  // December of this year and 30 June of next year; up to then they are 30 June and 31 December of
  // this year.
  if (tNow > tJune) {
    astDates[0].tm_year = stNow.tm_year, astDates[0].tm_mon = 11, astDates[0].tm_mday = 31;
    astDates[1].tm_year = stNow.tm_year + 1, astDates[1].tm_mon = 5, astDates[1].tm_mday = 30;
  } else {
    astDates[0].tm_year = stNow.tm_year, astDates[0].tm_mon = 5, astDates[0].tm_mday = 30;
    astDates[1].tm_year = stNow.tm_year, astDates[1].tm_mon = 11, astDates[1].tm_mday = 31;
  }
  std::string sCurrent = TextValue(stCall.sData);
  std::string &s = stCall.pstReq->sPage;
  s += "<select name=\"";
  AppendHtml(s, NodeLabel(stCall));
  s += "\" >";
  for (const struct tm &st : astDates) {
    char acValue[32], acText[16];
    // Each option's value puts a midnight time in front of the date while its text shows only the
    // date; the stored text selects an option only when it equals the value exactly.
    strftime(acValue, sizeof acValue, "00:00:00 %d.%m.%y", &st);
    strftime(acText, sizeof acText, "%d.%m.%y", &st);
    AppendOption(s, acValue, acText, sCurrent == acValue, true);
  }
  s += "</select>";
  return 0;
}

int CtlNtpServerTable(tstControlCall &stCall) {
  const tstTableInfo *pstT = stCall.pstLookup->pstTable;
  // Only a table with exactly seven columns is rendered; otherwise the problem is logged and the
  // control still returns 0.
  if (pstT == nullptr || pstT->nColumnCount != 7) {
    ITEM_LOG("s", "No table data available for NTP server configuration control!");
    return 0;
  }
  std::string &s = stCall.pstReq->sPage;
  std::string sLabel = NodeLabel(stCall);
  s += "<table id=\"ntpServerCfgTbl\"><tr><th></th><th>{[NumberShort]}</th><th>{[Address]}</th><th>{[MinPoll]}</th>"
       "<th>{[MaxPoll]}</th><th>{[ServerPeer]}</th><th>{[Prefer]}</th><th>{[AuthenticationKey]}</th></tr>";
  // Every row up to nMaxRows is written, unused ones included, so unused rows appear as blank
  // fields.
  for (int r = 0; r < pstT->nMaxRows; ++r) {
    std::string sRow = TableRow(stCall.sData, *pstT, r);
    ServerTableCells(stCall, *pstT, r, sRow, 7);
    // Columns 3 and 4 are one-byte numbers, columns 5 and 6 one-byte 0/1 choices, and column 7 a
    // two-byte number.
    NumberCell(stCall, *pstT, sRow, r, 3, 1);
    NumberCell(stCall, *pstT, sRow, r, 4, 1);
    static const struct {
      int nColumn;
      const char *pszText0, *pszText1;
    } astSelects[] = {{5, "{[Server]}", "{[Peer]}"}, {6, "{[No]}", "{[Yes]}"}};
    for (const auto &stSel : astSelects) {
      // The first byte of the cell selects option 0 or 1; any other stored value leaves neither
      // selected.
      long l = DataNumber(TableCell(sRow, *pstT, stSel.nColumn).substr(0, 1));
      s += "<td><select name=\"";
      AppendHtml(s, sLabel + "[" + std::to_string(r) + "][" + std::to_string(stSel.nColumn - 1) + "]");
      s += "\">";
      AppendOption(s, "0", stSel.pszText0, l == 0, false);
      AppendOption(s, "1", stSel.pszText1, l == 1, false);
      s += "</select></td>";
    }
    NumberCell(stCall, *pstT, sRow, r, 7, 2);
    s += "</tr>";
  }
  s += "</table>";
  return 0;
}

int CtlNtpBroadcastTable(tstControlCall &stCall) {
  const tstTableInfo *pstT = stCall.pstLookup->pstTable;
  // The broadcast table needs exactly five columns: the address, two one-byte numbers and a
  // two-byte number in column 5.
  if (pstT == nullptr || pstT->nColumnCount != 5) {
    ITEM_LOG("s", "No table data available for NTP broadcast server configuration control!");
    return 0;
  }
  std::string &s = stCall.pstReq->sPage;
  s += "<table id=\"ntpBCastServerCfgTbl\"><tr><th></th><th>{[NumberShort]}</th><th>{[Address]}</th>"
       "<th>{[Interval]}</th><th>{[TTLMulticast]}</th><th>{[AuthenticationKey]}</th></tr>";
  for (int r = 0; r < pstT->nMaxRows; ++r) {
    std::string sRow = TableRow(stCall.sData, *pstT, r);
    ServerTableCells(stCall, *pstT, r, sRow, 5);
    NumberCell(stCall, *pstT, sRow, r, 3, 1);
    NumberCell(stCall, *pstT, sRow, r, 4, 1);
    NumberCell(stCall, *pstT, sRow, r, 5, 2);
    s += "</tr>";
  }
  s += "</table>";
  return 0;
}

int CtlDateTime(tstControlCall &stCall) {
  std::string sLabel = NodeLabel(stCall);
  // The validation message is registered for every date-time field, before the field is written.
  AddValidationMessage(*stCall.pstReq, sLabel, "{[ErrValueInvalid]}");
  const char *pszSet = TmplAttr(stCall.pstVar, "setCurrentTime");
  std::string sValue = TextValue(stCall.sData);
  bool bNow = pszSet != nullptr && strcmp(pszSet, "true") == 0;
  // With setCurrentTime "true" the stored value is replaced by the current UTC time, formatted as
  // hours, minutes and seconds followed by day, month and two-digit year.
  if (bNow) {
    time_t t = time(nullptr);
    struct tm stTm {};
    gmtime_r(&t, &stTm);
    char acText[32];
    strftime(acText, sizeof acText, "%H:%M:%S %d.%m.%y", &stTm);
    sValue = acText;
  }
  AppendTextField(stCall, sLabel, sValue, FirstRangeHigh(CallNode(stCall), 1), "dateTime=\"true\"", false);
  if (bNow) {
    /* The offered time, so that the save step can tell an untouched field
     * from a time the operator entered. */
    std::string &s = stCall.pstReq->sPage;
    s += "<input type=\"hidden\" name=\"";
    AppendHtml(s, FIELD_SHOWN_PREFIX + sLabel);
    s += "\" value=\"";
    AppendHtml(s, sValue);
    s += "\" />";
  }
  return 0;
}

int CtlAlarmMask(tstControlCall &stCall) {
  // The language directory is checked first, so nothing is written when it is missing.
  const char *pszLangDir = LangDirAttr(stCall);
  if (pszLangDir == nullptr)
    return -1;
  std::string sLabel = NodeLabel(stCall);
  std::string sId1 = "alarmMaskDiv_" + std::to_string(RandomId());
  std::string sId2 = "alarmMaskBoxDiv_" + std::to_string(RandomId());
  std::string sHex;
  // The node's bytes become two-digit lower-case hex pairs separated by spaces, e.g. bytes 0x01
  // and 0xff give "01 ff".
  for (size_t n = 0; n < stCall.sData.size(); ++n) {
    char ac[4];
    snprintf(ac, sizeof ac, "%02x", static_cast<unsigned char>(stCall.sData[n]));
    if (n > 0)
      sHex += ' ';
    sHex += ac;
  }
  std::string sJsLabel;
  AppendJs(sJsLabel, sLabel);
  std::string &s = stCall.pstReq->sPage;
  // A hidden box with one checkbox and text per alarm bit 0 to 63 comes first; the Apply and
  // Change links pass the field name and both generated ids to the page's JavaScript functions.
  s += "<div style=\"display:none;\" id=\"" + sId1 +
       "\"><h2>{[AlarmMask]}</h2><div style=\"overflow-y:scroll; height:390px; margin-top:10px; margin-bottom:10px; "
       "padding:4px; border:1px solid gray;\">";
  for (int n = 0; n < 64; ++n) {
    s += "<div><input type=\"checkbox\" />Bit" + std::to_string(n) + ": ";
    std::string sText = AlarmText(stCall, pszLangDir, n);
    if (sText.empty())
      s += "&lt;{[NoTextAvailable]}&gt;";
    else
      AppendHtml(s, sText);
    s += "</div>";
  }
  s += "</div><a href=\"javascript:updateAlarmMaskFldAndCloseBox('" + sJsLabel + "','" + sId1 + "','" + sId2 +
       "');\">{[Apply]}</a></div>";
  std::string sExtra = "alarmMask=\"true\"";
  // The maximum length allows two hex digits per byte plus the separating spaces, 3n - 1 for n
  // bytes, e.g. 23 for an 8-byte node.
  AppendTextField(stCall, sLabel, sHex, 3 * FirstRangeHigh(CallNode(stCall), 1) - 1, sExtra.c_str(), false);
  s += "<a href=\"javascript:showalarmMaskSelBox('" + sJsLabel + "','" + sId1 + "', '" + sId2 +
       "');\">{[Change]}...</a><div style=\"display:inline;\" id=\"";
  AppendHtml(s, sLabel);
  s += "_ValErr\"></div><br /><span class=\"inputinfo\">HEX: xx xx xx xx xx xx xx xx</span>";
  AddValidationMessage(*stCall.pstReq, sLabel, "{[ErrValueInvalid]}");
  return 0;
}

int CtlTimeCorrection(tstControlCall &stCall) {
  tstRequest &stReq = *stCall.pstReq;
  std::string sLabel = NodeLabel(stCall);
  const tstFormField *pstField = FindFormField(stReq, sLabel.c_str());
  // A correction is applied only on a trusted post whose save succeeded and which submitted this
  // field.
  if (stReq.bTrustedPost && stReq.nSaveResult == SAVE_OK && pstField != nullptr) {
    char *pEnd = nullptr;
    // Only a whole decimal number other than 0 triggers the command; "", "12x" or "0" leave
    // everything unchanged.
    long l = strtol(pstField->sValue.c_str(), &pEnd, 10);
    /* The daemon shifts the clock by a signed number of milliseconds: a
     * correction backwards is applied like one forwards. */
    if (!pstField->sValue.empty() && *pEnd == '\0' && l != 0) {
      // The confirm node is found from this node's OID. A missing node refuses the save, and a
      // node without an address marks the save as failed.
      tstVarInfo *pstConfirm = FindConfirmNode(stCall.pstLookup->alOid, stCall.pstLookup->nOidLen);
      if (pstConfirm == nullptr) {
        ITEM_LOG("s", "No confirm node found for time correction!");
        AddUserMessage(stReq, "No confirm node found for time correction!", MSG_ERROR);
        stReq.nSaveResult = SAVE_REFUSED;
      } else if (GetKiroVarAddr(pstConfirm->nOffset) == nullptr) {
        ITEM_LOG("s", "Save error: Writing config changed command for time correction failed!");
        stReq.nSaveResult = SAVE_FAILED;
      } else {
        // The value 2 is written as a one-byte integer into the confirm node, and the operator is
        // told the time was adjusted.
        unsigned char byTwo = 2;
        SetKiroVar(pstConfirm->nOffset, ASN_INTEGER, pstConfirm->nLength, 1, &byTwo);
        AddUserMessage(stReq, "{[InfoTimeAdjusted]}", MSG_INFO);
      }
    }
  }
  // The field is always rendered as 0, so a later save sends no correction unless a new number is
  // typed.
  AppendNumberField(stCall, sLabel, 0, CallNode(stCall));
  return 0;
}

int CtlActiveAlarms(tstControlCall &stCall) {
  const char *pszLangDir = LangDirAttr(stCall);
  if (pszLangDir == nullptr)
    return -1;
  std::string sMask;
  if (AlarmAndMask(stCall, sMask) != 0)
    return -1;
  std::string &s = stCall.pstReq->sPage;
  bool bAny = false;
  // Only bits 0 to 63 are examined, and a bit beyond the data counts as clear. Bits also set in
  // the mask use the alarm class; the rest use the masked class and get a Masked note.
  for (int n = 0; n < 64; ++n) {
    if (!BitSet(stCall.sData, n))
      continue;
    if (bAny)
      s += "<br />";
    bAny = true;
    bool bCounts = BitSet(sMask, n);
    s += bCounts ? "<span class=\"alarm\">" : "<span class=\"alarm-masked\">";
    s += "Bit" + std::to_string(n) + ": ";
    std::string sText = AlarmText(stCall, pszLangDir, n);
    // A bit without a text gets a placeholder and no Masked note.
    if (sText.empty()) {
      s += "&lt;{[NoTextAvailable]}&gt;</span>";
      continue;
    }
    AppendHtml(s, sText);
    if (!bCounts)
      s += " ({[Masked]})";
    s += "</span>";
  }
  // When no bit is set, a single no-alarm notice is written instead.
  if (!bAny)
    s += "<span class=\"noalarm\">({[NoActiveAlarms]})</span>";
  return 0;
}

int CtlTzServerTable(tstControlCall &stCall) {
  const tstTableInfo *pstT = stCall.pstLookup->pstTable;
  // Without table data nothing is written and the control still returns 0.
  if (pstT == nullptr)
    return 0;
  std::string &s = stCall.pstReq->sPage;
  std::string sLabel = NodeLabel(stCall);
  s += "<table>";
  for (int r = 0; r < pstT->nMaxRows; ++r) {
    s += "<tr>";
    // Each non-index column that has a node gets an entry label and a cell; only numeric columns
    // get a season select, and other cells stay empty.
    for (int c = 1; c <= MIBBIND_MAX_COLUMNS; ++c) {
      const tstColumnInfo &stCol = pstT->astColumn[c];
      if (stCol.pstNode == nullptr || stCol.bIndex)
        continue;
      s += "<td>{[Entry]} " + std::to_string(r + 1) + ":</td><td>";
      if (IsNumericAsn(stCol.nAsnType)) {
        // The row is passed as r + 1, matching TableCell's use of 1 for the first row; a position
        // outside the data gives an empty cell.
        int nPos = GetTableCellOffset(pstT, r + 1, c) - pstT->nOffset;
        std::string sCell = nPos >= 0 && static_cast<size_t>(nPos) < stCall.sData.size()
                                ? stCall.sData.substr(static_cast<size_t>(nPos), static_cast<size_t>(stCol.nLength))
                                : std::string();
        long lCur = DataNumber(sCell);
        s += "<select name=\"";
        AppendHtml(s, sLabel + "[" + std::to_string(r) + "][" + std::to_string(c - 1) + "]");
        s += "\" >";
        AppendSeasonOptions(s, lCur);
        // The value 255 is offered as an extra option for an entry without a season.
        AppendOption(s, "255", "255: &lt;{[NotConfigured]}&gt;", lCur == 255, false);
        s += "</select>";
      }
      s += "</td>";
    }
    s += "</tr>";
  }
  s += "</table>";
  return 0;
}

int CtlCsrfToken(tstControlCall &stCall) {
  stCall.pstReq->sPage += stCall.pstReq->sCsrfToken;
  return 0;
}
