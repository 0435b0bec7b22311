/*
 * Draws the configuration screens. Each Print function first draws its language section with
 * PrintMenu. It then writes the stored values into numbered rows with PrintParameter, read by
 * MenuByte, MenuWord, MenuLong and MenuText at OFS_ offsets. Screens showing one of several
 * numbered entries (NTP server, broadcast, trap sink, SNMP user or view) add a per-entry stride to
 * the first entry's offsets. PrintTimeConfigMenu can also write a replacement leap-second date
 * back into the configuration while drawing.
 */
#include "menuscreens.h"

#include <cstdio>
#include <cstring>

#include "dataofs.h"
#include "menudata.h"
#include "menuformat.h"
#include "menustate.h"
#include "menutext.h"
#include "season.h"
#include "validate.h"

#include <sys/time.h>

namespace {

// One 257-byte buffer serves every width used here, which reaches 64 at most.
void ShowText(int nRow, int nOfs, int nWidth) {
  char sz[257];
  MenuText(nOfs, nWidth, sz);
  PrintParameter(nRow, sz);
}

// Only SecretText's result is printed, so the operator can see whether a secret is set but never
// its content.
void ShowSecret(int nRow, int nOfs, int nWidth) {
  char sz[257];
  MenuText(nOfs, nWidth, sz);
  PrintParameter(nRow, SecretText(sz));
}

// The format must take a long, and callers append units after the conversion, so "%lims" shows 250
// as "250ms".
void ShowNumber(int nRow, const char *pszFormat, long l) {
  char sz[64];
  std::snprintf(sz, sizeof sz, pszFormat, l);
  PrintParameter(nRow, sz);
}

void ShowOnOff(int nRow, bool bOn) { PrintParameter(nRow, TextOnOff(bOn)); }

// Shows the same eight-byte mask layout that ToggleMaskBit edits, formatted by FormatMask.
void ShowMask(int nRow, int nOfs) {
  unsigned char aby[8];
  MenuBytes(nOfs, 8, aby);
  char sz[64];
  FormatMask(aby, sz, sizeof sz);
  PrintParameter(nRow, sz);
}

void ShowKey(int nRow, int nOfs) {
  char sz[32];
  FormatKeyNumber(MenuWord(nOfs), TextOnOff(false), sz, sizeof sz);
  PrintParameter(nRow, sz);
}

void ShowSeason(int nRow, int nIndex) {
  char sz[SEASON_NAME_SIZE + 16];
  SeasonNameText(nIndex, sz, sizeof sz);
  PrintParameter(nRow, sz);
}

} // namespace

// Any non-empty value gives the same eight asterisks, so the secret's length is hidden too.
const char *SecretText(const char *pszValue) { return pszValue[0] != '\0' ? "********" : ""; }

// A -1 from GetSeasonName marks an index it could not name, and the fixed fallback text is written
// instead.
void SeasonNameText(int nIndex, char *pszOut, int nSize) {
  if (GetSeasonName(nIndex, pszOut, static_cast<size_t>(nSize)) == -1)
    std::snprintf(pszOut, static_cast<size_t>(nSize), "Unknown season");
}

void PrintGenMenu() {
  PrintMenu("GEN_MENU");
  ShowNumber(6, "%li", MenuByte(OFS_GEN_LANG));
  ShowSeason(7, MenuByte(OFS_GEN_LOC_TZ));
  ShowSecret(8, OFS_GEN_PASSWORD, 16);
}

void PrintNWGenMenu() {
  PrintMenu("NW_GEN_MENU");
  PrintParameter(8, LinkModeText(MenuByte(OFS_NW_LINK)));
  ShowText(9, OFS_NW_HOSTNAME, 12);
  ShowText(10, OFS_NW_DOMAIN, 64);
}

// With DHCP on, rows 7 to 10 show "DHCP" instead of stored values. The offsets array follows the
// row order: address, mask, gateway, DNS.
void PrintNW_IPV4_Menu() {
  PrintMenu("NW_IPV4_MENU");
  const bool bDhcp = MenuByte(OFS_NW_DHCP_V4) != 0;
  ShowOnOff(6, bDhcp);
  const int anOfs[] = {OFS_NW_IP_V4, OFS_NW_MASK_V4, OFS_NW_GW_V4, OFS_NW_DNS_V4};
  for (int n = 0; n < 4; ++n) {
    if (bDhcp)
      PrintParameter(7 + n, "DHCP");
    else
      ShowText(7 + n, anOfs[n], 64);
  }
}

void PrintNW_IPV6_Menu() {
  PrintMenu("NW_IPV6_MENU");
  ShowOnOff(6, MenuByte(OFS_NW_AUTOCONF) != 0);
  ShowOnOff(7, MenuByte(OFS_NW_DHCP_V6) != 0);
  char szIP[65];
  MenuText(OFS_NW_IP1_V6, 64, szIP);
  char sz[96];
  // Address and prefix share one row, so "fd00::1" with prefix 64 shows "fd00::1/64".
  std::snprintf(sz, sizeof sz, "%s/%i", szIP, static_cast<int>(MenuByte(OFS_NW_PREFIX1_V6)));
  PrintParameter(8, sz);
  ShowText(9, OFS_NW_GW1_V6, 64);
  ShowText(10, OFS_NW_DNS_V6, 64);
}

void PrintServicesMenu() {
  PrintMenu("SERVICES_MENU");
  ShowOnOff(6, MenuByte(OFS_SERVICE_TELNET) == 1);
  ShowOnOff(7, MenuByte(OFS_SERVICE_FTP) == 1);
  ShowOnOff(8, MenuByte(OFS_SERVICE_SSH) == 1);
  // HTTP rows hold values only for byZEBType 1; other types show the section's TextNA word, or a
  // blank when the query finds none.
  if (byZEBType == 1) {
    ShowOnOff(9, MenuByte(OFS_SERVICE_HTTP) == 1);
    ShowNumber(10, "%lu", MenuWord(OFS_SERVICE_HTTP_PORT));
  } else {
    const char *pszNA = MenuQuery("GENERAL", "TextNA");
    PrintParameter(9, pszNA != nullptr ? pszNA : "");
    PrintParameter(10, pszNA != nullptr ? pszNA : "");
  }
}

void PrintSNMPMenu() {
  PrintMenu("SNMP_MENU");
  const char *pszMode = SnmpModeText(MenuByte(OFS_SNMP_MODE));
  // A mode SnmpModeText cannot name shows as the off word.
  PrintParameter(6, pszMode != nullptr ? pszMode : TextOnOff(false));
  ShowMask(7, OFS_SNMP_MASK);
  ShowText(8, OFS_SNMP_LOCATION, 40);
  ShowText(9, OFS_SNMP_CONTACT, 40);
}

void PrintSNMPV12cMenu() {
  PrintMenu("SNMPV1_2_MENU");
  ShowSecret(6, OFS_SNMPV12C_ROCOMM, 40);
  ShowSecret(7, OFS_SNMPV12C_RWCOMM, 40);
}

void PrintSNMPV3UserMenu(int n) {
  PrintMenu("SNMP_USER_MENU");
  // Only n == 2 selects the second user; any other n shows the first.
  const int nShift = n == 2 ? MENU_V3USER_STRIDE : 0;
  PrintParameter(5, n == 2 ? "zebUser2" : "zebUser1");
  ShowSecret(6, OFS_SNMPV3_USERPW1 + nShift, 40);
  ShowText(7, OFS_SNMPV3_USERLEVEL1 + nShift, 40);
  ShowText(8, OFS_SNMPV3_USERREAD1 + nShift, 40);
  ShowText(9, OFS_SNMPV3_USERWRITE1 + nShift, 40);
}

void PrintSNMPV3ViewMenu(int n) {
  PrintMenu("SNMP_VIEW_MENU");
  const int nShift = n == 2 ? MENU_V3VIEW_STRIDE : 0;
  PrintParameter(5, n == 2 ? "viewZEB2" : "viewZEB1");
  // The six view lines lie 40 bytes apart, so line k = 3 is read at the base plus 120.
  for (int k = 0; k < 6; ++k)
    ShowText(6 + k, OFS_SNMPV3_VIEW1_1 + nShift + 40 * k, 40);
}

void PrintTrapMenu() {
  PrintMenu("TRAP_MENU");
  ShowOnOff(6, MenuByte(OFS_TRAP_MODE) == 1);
  ShowMask(7, OFS_TRAP_MASK);
  ShowSecret(8, OFS_TRAP_COMM, 40);
  char sz[65];
  MenuText(OFS_TRAP_SERVER1, 64, sz);
  // An empty trap server leaves its row untouched rather than printing a blank; the buffer is
  // reused for both servers.
  if (sz[0] != '\0')
    PrintParameter(9, sz);
  MenuText(OFS_TRAP_SERVER2, 64, sz);
  if (sz[0] != '\0')
    PrintParameter(10, sz);
  ShowNumber(11, "%lu", static_cast<long>(MenuLong(OFS_TRAP_ALIVE_TO)));
}

void PrintTrapSinkMenu(int n) {
  PrintMenu("TRAP_SINK_MENU");
  // Only n == 2 shifts to the second sink, so any other n shows sink 1.
  const int nShift = n == 2 ? MENU_TRAP_STRIDE : 0;
  PrintParameter(5, n == 2 ? "2" : "1");
  ShowText(6, OFS_TRAP_SERVER1 + nShift, 64);
  ShowNumber(7, "%lu", static_cast<long>(MenuLong(OFS_TRAP_PORT1 + nShift)));
  ShowNumber(8, "%li", MenuByte(OFS_TRAP_VERSION1 + nShift));
}

void PrintMailMenu(int nPage) {
  // Only page 2 selects the second section; any other page value draws page 1.
  if (nPage == 2) {
    PrintMenu("MAIL2_MENU");
    ShowNumber(6, "%lu", MenuByte(OFS_MAIL_AUTHMODE));
    ShowText(7, OFS_MAIL_USER, 64);
    ShowSecret(8, OFS_MAIL_PASSWORD, 64);
    return;
  }
  PrintMenu("MAIL_MENU");
  ShowOnOff(6, MenuByte(OFS_MAIL_MODE) == 1);
  ShowMask(7, OFS_MAIL_MASK);
  ShowText(8, OFS_MAIL_SERVER, 64);
  ShowNumber(9, "%lu", static_cast<long>(MenuLong(OFS_MAIL_PORT)));
  ShowText(10, OFS_MAIL_DEST1, 64);
  ShowText(11, OFS_MAIL_DEST2, 64);
  ShowText(12, OFS_MAIL_REPLY, 64);
  ShowText(13, OFS_MAIL_FROM, 64);
}

void PrintNTPMenu() {
  PrintMenu("NTPSERVER_MENU");
  const int anOfs[] = {OFS_NTP_SERVER1, OFS_NTP_SERVER2, OFS_NTP_SERVER3, OFS_NTP_SERVER4, OFS_NTP_BCASTIP1,
                       OFS_NTP_BCASTIP2};
  char sz[65];
  // The six addresses fill rows 6 to 11 in array order, and empty entries are skipped.
  for (int n = 0; n < 6; ++n) {
    MenuText(anOfs[n], 64, sz);
    if (sz[0] != '\0')
      PrintParameter(6 + n, sz);
  }
  const unsigned char byMode = MenuByte(OFS_TZSERVER_MODE);
  MenuText(OFS_TZSERVER_MCAST_IP, 64, sz);
  // The time zone server's multicast address appears on row 13 only in modes 1 or 2 and when it is
  // set.
  if ((byMode == 1 || byMode == 2) && sz[0] != '\0')
    PrintParameter(13, sz);
}

void PrintServerMenu(int n) {
  PrintMenu("SERVER_ENTRY_MENU");
  ShowNumber(5, "%li", n);
  // For n outside 1..4, fixed placeholders are printed and no configuration is read, so no offset
  // past the four entry blocks is formed.
  if (n < 1 || n > 4) {
    PrintParameter(6, "not defined");
    char sz[32];
    FormatPoll(0, true, sz, sizeof sz);
    PrintParameter(7, sz);
    PrintParameter(8, sz);
    PrintParameter(9, "server");
    PrintParameter(10, TextOnOff(false));
    PrintParameter(11, TextOnOff(false));
    return;
  }
  // n = 3 reads the third block, two strides past the first server's fields.
  const int nShift = (n - 1) * MENU_SERVER_STRIDE;
  ShowText(6, OFS_NTP_SERVER1 + nShift, 64);
  char sz[32];
  FormatPoll(MenuByte(OFS_NTP_SERVER_MINPOLL1 + nShift), true, sz, sizeof sz);
  PrintParameter(7, sz);
  FormatPoll(MenuByte(OFS_NTP_SERVER_MAXPOLL1 + nShift), true, sz, sizeof sz);
  PrintParameter(8, sz);
  // Any non-zero mode byte shows "peer", and any non-zero prefer byte shows "prefer".
  PrintParameter(9, MenuByte(OFS_NTP_SERVER_MODE1 + nShift) != 0 ? "peer" : "server");
  PrintParameter(10, MenuByte(OFS_NTP_SERVER_PREFER1 + nShift) != 0 ? "prefer" : TextOnOff(false));
  ShowKey(11, OFS_NTP_SERVER_KEY1 + nShift);
}

void PrintBroadcastMenu(int n) {
  PrintMenu("BROADCAST_ENTRY_MENU");
  ShowNumber(5, "%li", n);
  char sz[32];
  // Same placeholder rule as the server screen, for the two broadcast entries.
  if (n < 1 || n > 2) {
    PrintParameter(6, "not defined");
    FormatPoll(0, false, sz, sizeof sz);
    PrintParameter(7, sz);
    PrintParameter(8, "0hops");
    PrintParameter(9, TextOnOff(false));
    return;
  }
  const int nShift = (n - 1) * MENU_BCAST_STRIDE;
  ShowText(6, OFS_NTP_BCASTIP1 + nShift, 64);
  FormatPoll(MenuByte(OFS_NTP_BCASTPOLL1 + nShift), false, sz, sizeof sz);
  PrintParameter(7, sz);
  ShowNumber(8, "%lihops", MenuByte(OFS_NTP_BCASTTTL1 + nShift));
  ShowKey(9, OFS_NTP_BCAST_KEY1 + nShift);
}

void PrintNTPAuthMenu() {
  PrintMenu("NTP_AUTH_MENU");
  ShowText(8, OFS_NTP_KEY_TRUSTED, 50);
  ShowKey(9, OFS_NTP_KEY_REQUEST);
  ShowKey(10, OFS_NTP_KEY_CONTROL);
  ShowSecret(11, OFS_NTP_AUTOKEY_PW, 16);
  const unsigned short wAccess = MenuWord(OFS_NTP_ACCESS_CTL);
  // Access control 0 shows off, 1 shows "local", and any other value shows on.
  PrintParameter(13, wAccess == 0 ? TextOnOff(false) : wAccess == 1 ? "local" : TextOnOff(true));
}

void PrintManualTimeMenu() { PrintMenu("TIME_SET_MENU"); }

void PrintTimeConfigMenu() {
  PrintMenu("TIME_CONF_MENU");
  ShowNumber(6, "%li", MenuByte(OFS_TIME_ESTRATUM));
  ShowNumber(7, "%li", MenuByte(OFS_TIME_FSTRATUM));
  // The leap mode byte is read as signed, so a stored 255 shows as -1.
  const signed char byLeapMode = static_cast<signed char>(MenuByte(OFS_TIME_LEAP_SEC_MODE));
  ShowNumber(8, "%li", byLeapMode);
  char szDate[21];
  MenuText(OFS_TIME_LEAP_SEC_DATE, 20, szDate);
  // In mode 0 an unreadable date, or one earlier than now, is replaced by NextLeapDefault's date
  // and stored with MenuSetText. Drawing this screen can therefore change the configuration.
  if (byLeapMode == 0) {
    struct timeval stNow {};
    gettimeofday(&stNow, nullptr);
    struct timeval stDate {};
    if (CalcTimeDateToSec(szDate, &stDate) != 0 || stDate.tv_sec < stNow.tv_sec) {
      NextLeapDefault(stNow.tv_sec, szDate, sizeof szDate);
      MenuSetText(OFS_TIME_LEAP_SEC_DATE, 20, szDate);
    }
  }
  PrintParameter(9, szDate);
}

void PrintLocalSourceMenu() {
  PrintMenu("LOCAL_SOURCE_MENU");
  ShowNumber(6, "%li", MenuByte(OFS_TIME_LOCSOURCE));
  ShowSeason(7, MenuByte(OFS_TIME_SOURCE_TZ));
  // The correction is stored as 32 bits and read as signed, so 0xFFFFFF9C shows as "-100ms".
  ShowNumber(8, "%lims", static_cast<int32_t>(MenuLong(OFS_TIME_SOURCE_COR)));
  ShowNumber(9, "%lumin", static_cast<long>(MenuLong(OFS_TIME_SOURCE_TO)));
  ShowNumber(10, "%lums", static_cast<long>(MenuLong(OFS_TIME_SYN_ONLY)));
  ShowNumber(11, "%luh", static_cast<long>(MenuLong(OFS_TIME_STRATUM_TO)));
}

void PrintTZServerMenu() {
  PrintMenu("TZSRV_MENU");
  ShowNumber(6, "%li", MenuByte(OFS_TZSERVER_MODE));
  ShowText(7, OFS_TZSERVER_MCAST_IP, 64);
  ShowNumber(8, "%lu", static_cast<long>(MenuLong(OFS_TZSERVER_MCAST_PORT)));
  ShowNumber(9, "%li", MenuByte(OFS_TZSERVER_POLL));
  ShowNumber(10, "%li", MenuByte(OFS_TZSERVER_TTL));
  ShowNumber(11, "%lu", static_cast<long>(MenuLong(OFS_TZSERVER_TOTABLE)));
  ShowNumber(12, "%li", MenuByte(OFS_TZSERVER_TOENTRY));
}

void PrintDCFOutMenu() {
  PrintMenu("DCF_OUT_MENU");
  ShowNumber(6, "%li", MenuByte(OFS_DCF_MODE));
  ShowSeason(7, MenuByte(OFS_DCF_TZ));
  ShowNumber(8, "%li", MenuByte(OFS_DCF_PULSE_TYPE));
  ShowNumber(9, "%lims", MenuWord(OFS_DCF_PULSE_TIME));
  ShowNumber(10, "%lisec", MenuWord(OFS_DCF_PULSE_PERIOD));
  // The correction word is read as a signed short, so 0xFFF6 shows as "-10ms".
  ShowNumber(11, "%lims", static_cast<short>(MenuWord(OFS_DCF_CORRECTION)));
}
