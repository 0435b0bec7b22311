/*
 * Draws the information views of the console menu: system time source, time and NTP state, network
 * settings, device state, product data, software versions and ntpq output. Each view reads its
 * values from the shared menu data by offset through MenuLong, MenuByte, MenuText or MenuBytes,
 * formats them, and writes them at fixed rows with the primitives from menutext. The full menu
 * views first draw their screen with PrintMenu and end with PrintPrompt. The two *Param functions
 * only refresh the value column, so the screen must already be drawn.
 */
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dataofs.h"
#include "menudata.h"
#include "menuformat.h"
#include "menuscreens.h"
#include "menutext.h"
#include "netadmin.h"
#include "season.h"

namespace {

constexpr int VIEW_COL_NWINFO = 39;
// Both command lines run through std::system in PrintNTPQ, and their output goes to the terminal.
constexpr const char *NTPQ_PEERS = "/zebapp/bin/ntpq -np";
constexpr const char *NTPQ_SYSVARS = "/zebapp/bin/ntpq -c rl";

/* One labelled row "%-*.*s%s" with a label width of 20. */
void PrintLabelled(int nRow, const char *pszLabel, const char *pszValue) {
  char sz[128];
  // The label is padded or cut to exactly 20 characters, so the values line up in one column.
  std::snprintf(sz, sizeof sz, "%-*.*s%s", 20, 20, pszLabel, pszValue);
  PrintLine(nRow, MENU_COL_TEXT, sz);
}

// Describes one labelled row: the data offset and how many characters of text to read from it.
struct tstLabelledField {
  const char *pszLabel;
  int nOfs;
  int nWidth;
};

constexpr tstLabelledField astVersionsPage1[] = {
    {"zebapp:", OFS_VER_ZEB, 60},          {"timedev:", OFS_VER_ZEB_TIME, 60},
    {"ntpd:", OFS_VER_NTPD, 60},           {"snmpd:", OFS_VER_SNMPMASTER, 60},
    {"kiro-snmpd:", OFS_VER_SNMPSUBAGENT, 60}, {"Language:", OFS_VER_LANGUAGE, 60},
    {"Seasontbl:", OFS_VER_SEASON, 60},
};
constexpr tstLabelledField astVersionsPage2[] = {
    {"Kernel:", OFS_VER_KERNEL, 60},
    {"Busybox:", OFS_VER_BUSYBOX, 60},
    {"Filesystem:", OFS_VER_FILESYS, 60},
};
constexpr tstLabelledField astProductFields[] = {
    {"Firmware version:", OFS_PROD_FIRMW_VER, 40},
    {"Production number:", OFS_PROD_PROD_NR, 20},
    {"Article number:", OFS_PROD_ART_NR, 8},
    {"Hardware version:", OFS_PROD_HW_VER, 20},
};

void PrintLabelledFields(const tstLabelledField *pstFields, int nCount) {
  for (int n = 0; n < nCount; ++n) {
    char sz[64];
    // Each field gets its own row starting at row 6. Reading 60 characters into the 64-byte buffer
    // leaves spare room.
    MenuText(pstFields[n].nOfs, pstFields[n].nWidth, sz);
    PrintLabelled(6 + n, pstFields[n].pszLabel, sz);
  }
}

} // namespace

void PrintSourceInfoParam() {
  char sz[96];
  // Casting through int32_t makes a stored value such as 0xFFFFFFFF print as -1 rather than a
  // large unsigned number. The trailing spaces overwrite any leftovers of a longer earlier value.
  std::snprintf(sz, sizeof sz, "%lis %lius           ", static_cast<long>(static_cast<int32_t>(MenuLong(OFS_TINFO_DCF_OFFSET_S))),
                static_cast<long>(static_cast<int32_t>(MenuLong(OFS_TINFO_DCF_OFFSET_US))));
  PrintParameter(6, sz);
  const time_t tLast = static_cast<time_t>(MenuLong(OFS_TINFO_DCF_LASTTIME));
  struct tm stLast {};
  // The last reception time is shown in UTC.
  gmtime_r(&tLast, &stLast);
  char szDate[32];
  FormatDateTime(&stLast, szDate, sizeof szDate);
  std::snprintf(sz, sizeof sz, "%s  (%i) ", szDate, static_cast<int>(MenuLong(OFS_TINFO_DCF_SAT_NBR)));
  PrintParameter(7, sz);
  std::snprintf(sz, sizeof sz, "%lu             ", MenuLong(OFS_TINFO_DCF_SECCNT));
  PrintParameter(8, sz);
  std::snprintf(sz, sizeof sz, "%i            ", static_cast<int>(MenuLong(OFS_TINFO_DCF_STRATUM)));
  PrintParameter(9, sz);
}

void PrintTimeInfoParam() {
  struct timeval stNow {};
  gettimeofday(&stNow, nullptr);
  // Starts at 0 so that the UTC seconds are used unchanged if no offset is stored.
  long lOffset = 0;
  GetSeasonOffset(MenuByte(OFS_GEN_LOC_TZ), stNow.tv_sec, &lOffset);
  const time_t tLocal = stNow.tv_sec + lOffset;
  struct tm stLocal {};
  // The season offset is already added to the seconds, so gmtime_r yields local wall-clock fields
  // without relying on the process time zone.
  gmtime_r(&tLocal, &stLocal);
  char sz[96];
  FormatDateTime(&stLocal, sz, sizeof sz);
  PrintParameter(6, sz);
  std::snprintf(sz, sizeof sz, "%i            ", static_cast<int>(MenuLong(OFS_TINFO_ZEB_STRATUM)));
  PrintParameter(7, sz);
  FormatDrift(static_cast<int32_t>(MenuLong(OFS_TINFO_LASTDRIFT)), static_cast<int32_t>(MenuLong(OFS_TINFO_NTP_FREQ)), sz,
              sizeof sz);
  PrintParameter(8, sz);
  // One byte more than the 64 characters read.
  char szSource[65];
  MenuText(OFS_TINFO_NTP_SOURCE, 64, szSource);
  std::snprintf(sz, sizeof sz, "%s       ", szSource);
  PrintParameter(9, sz);
  // The offset passes through int32_t so that a negative microsecond offset keeps its sign.
  std::snprintf(sz, sizeof sz, "%lius          ", static_cast<long>(static_cast<int32_t>(MenuLong(OFS_TINFO_NTP_OFFSET))));
  PrintParameter(10, sz);
  std::snprintf(sz, sizeof sz, "%luus          ", MenuLong(OFS_TINFO_NTP_JITTER));
  PrintParameter(11, sz);
  std::snprintf(sz, sizeof sz, "%i            ", static_cast<int>(MenuLong(OFS_TINFO_NTP_STRATUM)));
  PrintParameter(12, sz);
  FormatReach(MenuByte(OFS_TINFO_NTP_REACH), sz, sizeof sz);
  PrintParameter(13, sz);
}

void PrintNWInfoMenu(int nPage) {
  // Zero-initialised because the IPv6 gateway row reads it even after a failed query. An empty
  // gateway then shows NWDATA_NO_GW.
  tstNetworkData stData {};
  const int nResult = GetNetworkData("eth0", &stData);
  // A result of -1 means no interface data, and the rows then show NWDATA_NO_INFO.
  const bool bInfo = nResult != -1;
  char sz[96];
  // Page 2 is the IPv6 view; any other page number shows the IPv4 view.
  if (nPage == 2) {
    PrintMenu("NW_INFO_V6_MENU");
    PrintLine(6, VIEW_COL_NWINFO, TextOnOff(MenuByte(OFS_NW_AUTOCONF) != 0));
    PrintLine(7, VIEW_COL_NWINFO, TextOnOff(MenuByte(OFS_NW_DHCP_V6) != 0));
    PrintLine(8, VIEW_COL_NWINFO, bInfo ? stData.szIPv6LinkLocal : NWDATA_NO_INFO);
    for (int n = 0; n < 4; ++n)
      PrintLine(9 + n, VIEW_COL_NWINFO, bInfo ? stData.aszIPv6[n] : NWDATA_NO_INFO);
    PrintLine(13, VIEW_COL_NWINFO, stData.szIPv6Gateway[0] != '\0' ? stData.szIPv6Gateway : NWDATA_NO_GW);
  } else {
    PrintMenu("NW_INFO_MENU");
    PrintLine(6, VIEW_COL_NWINFO, TextOnOff(MenuByte(OFS_NW_DHCP_V4) != 0));
    // These six fields fill rows 7 to 12, with the link state on row 13 and the MAC address on row
    // 14.
    const char *apszRows[] = {stData.szIPAddress, stData.szNetmask,      stData.szGateway,
                              stData.szNameServer, stData.szHostname,    stData.szSearchDomain};
    for (int n = 0; n < 6; ++n)
      PrintLine(7 + n, VIEW_COL_NWINFO, bInfo ? apszRows[n] : NWDATA_NO_INFO);
    FormatLinkState(MenuLong(OFS_NWINFO_LINK), sz, sizeof sz);
    PrintLine(13, VIEW_COL_NWINFO, sz);
    PrintLine(14, VIEW_COL_NWINFO, bInfo ? stData.szMAC : NWDATA_NO_INFO);
  }
  PrintPrompt();
}

void PrintZEBStateMenu() {
  PrintMenu("ZEBSTATE_MENU");
  char sz[32];
  // Zero-padded hexadecimal, so a state of 0x1A prints as 0x0000001a.
  std::snprintf(sz, sizeof sz, "0x%08lx", MenuLong(OFS_ZEB_STATE));
  PrintParameter(6, sz);
  PrintPrompt();
}

void PrintProductInfoMenu() {
  PrintMenu("PRODUCT_MENU");
  // The four fields take rows 6 to 9, so the type line goes on row 10.
  PrintLabelledFields(astProductFields, 4);
  unsigned char aby[8];
  MenuBytes(OFS_PROD_HW_CODE, 8, aby);
  char sz[64];
  // The eight code bytes are printed as dotted decimal numbers.
  std::snprintf(sz, sizeof sz, "%i.%i.%i.%i.%i.%i.%i.%i", aby[0], aby[1], aby[2], aby[3], aby[4], aby[5], aby[6],
                aby[7]);
  PrintLabelled(10, "ZEB type:", sz);
  PrintPrompt();
}

void PrintVersionsMenu(int nPage) {
  PrintMenu("VERSION_MENU");
  char sz[16];
  std::snprintf(sz, sizeof sz, "%i", nPage);
  PrintParameter(MENU_ROW_PAGE, sz);
  // Page 2 fills rows 6 to 8; any other page fills rows 6 to 12.
  if (nPage == 2)
    PrintLabelledFields(astVersionsPage2, 3);
  else
    PrintLabelledFields(astVersionsPage1, 7);
  // This replaces the current prompt, and it stays in place until another SetPrompt call.
  SetPromptFromMenu("VERSION_MENU", "Prompt");
  PrintPrompt();
}

void PrintNTPQ(int nMode) {
  PrintScreenHeader();
  char sz[160];
  // Mode 1 shows the system variables; any other mode shows the peer list.
  const char *pszCommand = nMode == 1 ? NTPQ_SYSVARS : NTPQ_PEERS;
  std::snprintf(sz, sizeof sz, "\x1b[%i;%iH%s:\r\n", 5, 0, pszCommand);
  std::printf("%s", sz);
  // Flushing here makes the buffered heading reach the terminal before the child process writes
  // its own output there.
  std::fflush(stdout);
  /* A fixed command line; its output goes straight to the terminal. */
  if (std::system(pszCommand) == -1)
    std::printf("%s: cannot run\r\n", pszCommand);
  PrintPrompt();
}
