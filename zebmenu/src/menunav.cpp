/*
 * Command interpreter: navigation, view and list screens, saving and
 * discarding groups, the maintenance commands, the season selection and the
 * alarm mask editor. Value entries are in menuentry.cpp.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dataofs.h"
#include "menudata.h"
#include "menuparse.h"
#include "menuscreens.h"
#include "menustate.h"
#include "menutext.h"

// The single shared menu state, holding the screen and entry, page counters, edit copies and the
// running flag. Every handler here and the input loop read and write it.
tstMenuGlobals g_stMenu;

namespace {

// NAV screens pick items. VIEW screens show data and page on an empty line. EDIT screens can also
// save (98) or discard (99) a group.
enum teScreenKind { SK_NAV, SK_VIEW, SK_EDIT };

/* One screen: its section, kind, group change flag (-1 none) and parent. */
struct tstScreenDef {
  teScreen eScreen;
  const char *pszSection;
  teScreenKind eKind;
  int nChangedOfs;
  teScreen eParent;
};

// Indexed by teScreen: entry n must describe screen n, which the static_assert below checks at
// compile time. nChangedOfs is written only for EDIT screens, and eParent is where back, save and
// discard return to.
constexpr tstScreenDef astScreens[SCR_COUNT] = {
    {SCR_MAIN, "MAIN_MENU", SK_NAV, -1, SCR_MAIN},
    {SCR_STATUS, "STATUS1_MENU", SK_VIEW, -1, SCR_MAIN},
    {SCR_ALARMDETAIL, "ALARMDETAIL_MENU", SK_VIEW, -1, SCR_STATUS},
    {SCR_HISTORY, "ALARMHISTORY_MENU", SK_VIEW, -1, SCR_STATUS},
    {SCR_TIMEINFO, "TIMEINFO_MENU", SK_VIEW, -1, SCR_STATUS},
    {SCR_SOURCEINFO, "SOURCEINFO_MENU", SK_VIEW, -1, SCR_STATUS},
    {SCR_NWINFO, "NW_INFO_MENU", SK_VIEW, -1, SCR_STATUS},
    {SCR_ZEBSTATE, "ZEBSTATE_MENU", SK_VIEW, -1, SCR_STATUS},
    {SCR_PRODUCT, "PRODUCT_MENU", SK_VIEW, -1, SCR_STATUS},
    {SCR_VERSIONS, "VERSION_MENU", SK_VIEW, -1, SCR_STATUS},
    {SCR_NTPQ, "NTPQ_MENU", SK_VIEW, -1, SCR_STATUS},
    {SCR_CONFIG, "CONFIG_MENU", SK_NAV, -1, SCR_MAIN},
    {SCR_MAINT, "MAINT_MENU", SK_NAV, -1, SCR_MAIN},
    {SCR_LINE, "LINE_MENU", SK_NAV, -1, SCR_CONFIG},
    {SCR_DCF_OUT, "DCF_OUT_MENU", SK_EDIT, OFS_DCF_CHANGED, SCR_LINE},
    {SCR_TZSRV, "TZSRV_MENU", SK_EDIT, OFS_TZSERVER_CHANGED, SCR_LINE},
    {SCR_TZTBL, "TZTBL_MENU", SK_VIEW, -1, SCR_TZSRV},
    {SCR_SEASON, "SEASON_MENU", SK_VIEW, -1, SCR_MAIN},
    {SCR_TIME, "TIME_MENU", SK_NAV, -1, SCR_CONFIG},
    {SCR_TIME_CONF, "TIME_CONF_MENU", SK_EDIT, OFS_TIME_CHANGED, SCR_TIME},
    {SCR_LOCAL_SOURCE, "LOCAL_SOURCE_MENU", SK_EDIT, OFS_TIME_CHANGED, SCR_TIME},
    {SCR_NTPSERVER, "NTPSERVER_MENU", SK_NAV, -1, SCR_TIME},
    {SCR_SERVER_ENTRY, "SERVER_ENTRY_MENU", SK_EDIT, OFS_NTP_CHANGED, SCR_NTPSERVER},
    {SCR_BCAST_ENTRY, "BROADCAST_ENTRY_MENU", SK_EDIT, OFS_NTP_CHANGED, SCR_NTPSERVER},
    {SCR_NTP_AUTH, "NTP_AUTH_MENU", SK_EDIT, OFS_NTP_CHANGED, SCR_NTPSERVER},
    {SCR_TIME_SET, "TIME_SET_MENU", SK_EDIT, OFS_TIME_CHANGED, SCR_TIME},
    {SCR_ALARM, "ALARM_MENU", SK_NAV, -1, SCR_CONFIG},
    {SCR_ALARM2, "ALARM2_MENU", SK_EDIT, OFS_AL_CHANGED, SCR_ALARM},
    {SCR_ALARM_MASK, "ALARM_MASK_MENU", SK_VIEW, -1, SCR_MAIN},
    {SCR_MAIL, "MAIL_MENU", SK_EDIT, OFS_MAIL_CHANGED, SCR_ALARM},
    {SCR_TRAP, "TRAP_MENU", SK_EDIT, OFS_SNMP_CHANGED, SCR_ALARM},
    {SCR_TRAP_SINK, "TRAP_SINK_MENU", SK_EDIT, OFS_SNMP_CHANGED, SCR_TRAP},
    {SCR_GEN, "GEN_MENU", SK_EDIT, OFS_GEN_CHANGED, SCR_CONFIG},
    {SCR_NW_GEN, "NW_GEN_MENU", SK_EDIT, OFS_NW_CHANGED, SCR_CONFIG},
    {SCR_NW_IPV4, "NW_IPV4_MENU", SK_EDIT, OFS_NW_CHANGED, SCR_NW_GEN},
    {SCR_NW_IPV6, "NW_IPV6_MENU", SK_EDIT, OFS_NW_CHANGED, SCR_NW_GEN},
    {SCR_SERVICES, "SERVICES_MENU", SK_EDIT, OFS_SERVICE_CHANGED, SCR_CONFIG},
    {SCR_SNMP, "SNMP_MENU", SK_EDIT, OFS_SNMP_CHANGED, SCR_CONFIG},
    {SCR_SNMPV12, "SNMPV1_2_MENU", SK_EDIT, OFS_SNMP_CHANGED, SCR_SNMP},
    {SCR_SNMPV3, "SNMPV3_MENU", SK_NAV, -1, SCR_SNMP},
    {SCR_SNMP_USER, "SNMP_USER_MENU", SK_EDIT, OFS_SNMP_CHANGED, SCR_SNMPV3},
    {SCR_SNMP_VIEW, "SNMP_VIEW_MENU", SK_EDIT, OFS_SNMP_CHANGED, SCR_SNMPV3},
};

static_assert([] {
  for (int n = 0; n < SCR_COUNT; ++n)
    if (astScreens[n].eScreen != n)
      return false;
  return true;
}(), "screen table out of order");

/* A navigation item: which screen it opens. */
struct tstNavItem {
  teScreen eFrom;
  int nItem;
  teScreen eTo;
};

// Items that open a plain screen. ProcessNavLine looks here only after SpecialItem and the save,
// discard and back items have been checked.
constexpr tstNavItem astNavItems[] = {
    {SCR_MAIN, 2, SCR_CONFIG},          {SCR_MAIN, 3, SCR_MAINT},
    {SCR_CONFIG, 1, SCR_LINE},          {SCR_CONFIG, 2, SCR_TIME},
    {SCR_CONFIG, 3, SCR_ALARM},         {SCR_CONFIG, 6, SCR_SERVICES},
    {SCR_LINE, 2, SCR_TZSRV},           {SCR_TIME, 1, SCR_TIME_CONF},
    {SCR_TIME, 2, SCR_LOCAL_SOURCE},    {SCR_TIME, 3, SCR_NTPSERVER},
    {SCR_TIME, 4, SCR_TIME_SET},        {SCR_NTPSERVER, 7, SCR_NTP_AUTH},
    {SCR_ALARM, 3, SCR_TRAP},           {SCR_NW_GEN, 1, SCR_NW_IPV4},
    {SCR_NW_GEN, 2, SCR_NW_IPV6},       {SCR_SNMP, 5, SCR_SNMPV12},
    {SCR_SNMP, 6, SCR_SNMPV3},
};

// Setting a screen always ends any open value entry by zeroing nEntry.
void Go(teScreen eScreen) {
  g_stMenu.stState.eScreen = eScreen;
  g_stMenu.stState.nEntry = 0;
}

/* Draws the screen with the normal prompt and makes it the state. */
void GoNormal(teScreen eScreen) {
  SetPromptNormal();
  DrawScreen(eScreen);
  Go(eScreen);
}

void SleepMs(int nMs) { usleep(static_cast<useconds_t>(nMs) * 1000); }

void ToStatusMenu() {
  SetPromptFromMenu("STATUS1_MENU", "Prompt");
  // Returns to the status page last shown, without resetting nStatusPage.
  PrintMenu(g_stMenu.nStatusPage == 1 ? "STATUS2_MENU" : "STATUS1_MENU");
  Go(SCR_STATUS);
}

void OpenSeason(teScreen eReturn, unsigned char byCurrent) {
  // byEditByte holds the chosen season, which is marked in the list. The list always opens on its
  // first page.
  g_stMenu.eSeasonReturn = eReturn;
  g_stMenu.byEditByte = byCurrent;
  g_stMenu.nSeasonPage = 0;
  PrintSeasonMenu(0, byCurrent);
  Go(SCR_SEASON);
}

void OpenMaskEditor(teScreen eReturn) {
  // The editor works on the 8-byte copy in abyMask, which was loaded when the parent screen
  // opened. Nothing is written back until 99 is entered in the editor.
  g_stMenu.eMaskReturn = eReturn;
  g_stMenu.nAlarmPage = 0;
  PrintAlarmList("ALARM_MASK_MENU", g_stMenu.abyMask, 0);
  Go(SCR_ALARM_MASK);
}

int MaskFieldOf(teScreen eScreen) {
  switch (eScreen) {
  case SCR_ALARM2:
    return OFS_AL_RELAY_MASK;
  case SCR_MAIL:
    return OFS_MAIL_MASK;
  case SCR_TRAP:
    return OFS_TRAP_MASK;
  // SCR_SNMP and every other screen fall through to the SNMP mask.
  default:
    return OFS_SNMP_MASK;
  }
}

int SeasonFieldOf(teScreen eScreen) {
  switch (eScreen) {
  case SCR_DCF_OUT:
    return OFS_DCF_TZ;
  case SCR_LOCAL_SOURCE:
    return OFS_TIME_SOURCE_TZ;
  case SCR_TZTBL:
    // For the TZ table the zone byte is the one chosen in ProcessTZTableLine, with nZoneIndex 0 to
    // 14.
    return OFS_TZSERVER_TZTABLE + g_stMenu.nZoneIndex;
  default:
    return OFS_GEN_LOC_TZ;
  }
}

/* Writes 1 (save) or 2 (discard) to the screen's change flag and returns to
 * its parent. */
void SaveOrDiscard(teScreen eScreen, int nItem) {
  const tstScreenDef &st = astScreens[eScreen];
  // Every item other than 98 discards; callers pass only 98 or 99.
  const bool bSave = nItem == 98;
  switch (eScreen) {
  case SCR_GEN:
    if (bSave) {
      // Saving the general group reloads the language tables for the language now set, and the
      // menu ends if they cannot be loaded.
      ClearMenuTables();
      if (InitMenuTables(MenuByte(OFS_GEN_LANG)) != 1)
        g_stMenu.nMenuRunning = 0;
    }
    break;
  case SCR_NW_IPV4:
    if (bSave) {
      char szIP[65], szMask[65], szGW[65], szHost[13];
      MenuText(OFS_NW_IP_V4, 64, szIP);
      MenuText(OFS_NW_MASK_V4, 64, szMask);
      MenuText(OFS_NW_GW_V4, 64, szGW);
      MenuText(OFS_NW_HOSTNAME, 12, szHost);
      const int nCheck = CheckNWConfigValues(MenuByte(OFS_NW_DHCP_V4), szIP, szMask, szGW, szHost);
      // Check results 2, 3 and 5 show Error3, Error4 and Error5. The screen is redrawn and no flag
      // is written, so the entries stay unsaved.
      if (nCheck == 2 || nCheck == 3 || nCheck == 5) {
        GoNormal(SCR_NW_IPV4);
        PrintAnswerFromMenu("NW_IPV4_MENU", nCheck == 2 ? "Error3" : nCheck == 3 ? "Error4" : "Error5");
        return;
      }
    }
    break;
  default:
    break;
  }
  // Writes 1 to request a save or 2 to request a discard, into the group's change field taken from
  // the screen table.
  MenuSetByte(st.nChangedOfs, bSave ? 1 : 2);
  // A discard on the NTP server child screens or the trap sink waits 100 ms before the parent is
  // drawn.
  const bool bWaitAfterDiscard = st.eParent == SCR_NTPSERVER || eScreen == SCR_TRAP_SINK;
  if (!bSave && bWaitAfterDiscard)
    SleepMs(100);
  GoNormal(st.eParent);
  const bool bNetwork = eScreen == SCR_NW_GEN || eScreen == SCR_NW_IPV4 || eScreen == SCR_NW_IPV6;
  // nNetworkChanged is zeroed when the network screens are entered from the configuration menu. A
  // save made while a change is pending ends the session.
  if (bSave && bNetwork && g_stMenu.nNetworkChanged != 0) {
    PrintAnswerFromMenu("GENERAL", "LeaveTerm");
    g_stMenu.nMenuRunning = 0;
  }
}

/* Items of screens that open something other than a plain screen or an
 * entry. 1 when handled. */
int SpecialItem(teScreen eScreen, int nItem) {
  // Checked before the generic rules, so these items override save, discard, back and the
  // navigation table on their screens.
  switch (eScreen) {
  case SCR_MAIN:
    if (nItem == 1) {
      SetPromptFromMenu("STATUS1_MENU", "Prompt");
      PrintMenu("STATUS1_MENU");
      g_stMenu.nStatusPage = 0;
      Go(SCR_STATUS);
      return 1;
    }
    // The main menu is its own parent, so 99 here ends the menu instead of going back.
    if (nItem == 99) {
      PrintAnswerFromMenu("GENERAL", "LeaveTerm");
      g_stMenu.nMenuRunning = 0;
      return 1;
    }
    return 0;
  case SCR_CONFIG:
    if (nItem == 4) {
      // The season field is copied into byEditByte on entry so that item 2 opens the season list
      // on the current value.
      g_stMenu.byEditByte = MenuByte(OFS_GEN_LOC_TZ);
      GoNormal(SCR_GEN);
      return 1;
    }
    if (nItem == 5) {
      g_stMenu.nNetworkChanged = 0;
      GoNormal(SCR_NW_GEN);
      return 1;
    }
    if (nItem == 7) {
      MenuBytes(OFS_SNMP_MASK, 8, g_stMenu.abyMask);
      GoNormal(SCR_SNMP);
      return 1;
    }
    return 0;
  case SCR_LINE:
    if (nItem == 1) {
      g_stMenu.byEditByte = MenuByte(OFS_DCF_TZ);
      GoNormal(SCR_DCF_OUT);
      return 1;
    }
    return 0;
  case SCR_DCF_OUT:
  case SCR_LOCAL_SOURCE:
  case SCR_GEN:
    if (nItem == 2) {
      // DCF_OUT and GEN keep the byEditByte loaded on entry and updated by the season list;
      // LOCAL_SOURCE reloads it from its field.
      if (eScreen == SCR_LOCAL_SOURCE)
        g_stMenu.byEditByte = MenuByte(OFS_TIME_SOURCE_TZ);
      OpenSeason(eScreen, g_stMenu.byEditByte);
      return 1;
    }
    return 0;
  case SCR_TZSRV:
    if (nItem == 8) {
      PrintAnswerLine("");
      PrintTZTableMenu();
      Go(SCR_TZTBL);
      return 1;
    }
    return 0;
  case SCR_NTPSERVER:
    if (nItem >= 1 && nItem <= 4) {
      // Items 1 to 4 pick server entries 1 to 4, and items 5 and 6 become broadcast entries 1 and
      // 2.
      g_stMenu.nServerEntry = nItem;
      GoNormal(SCR_SERVER_ENTRY);
      return 1;
    }
    if (nItem == 5 || nItem == 6) {
      g_stMenu.nBcastEntry = nItem - 4;
      GoNormal(SCR_BCAST_ENTRY);
      return 1;
    }
    return 0;
  case SCR_ALARM:
    if (nItem == 1) {
      // Each alarm group copies its 8-byte mask into abyMask before its screen opens, so the mask
      // editor starts from the stored bits.
      MenuBytes(OFS_AL_RELAY_MASK, 8, g_stMenu.abyMask);
      GoNormal(SCR_ALARM2);
      return 1;
    }
    if (nItem == 2) {
      MenuBytes(OFS_MAIL_MASK, 8, g_stMenu.abyMask);
      GoNormal(SCR_MAIL);
      return 1;
    }
    if (nItem == 3) {
      MenuBytes(OFS_TRAP_MASK, 8, g_stMenu.abyMask);
      GoNormal(SCR_TRAP);
      return 1;
    }
    return 0;
  case SCR_ALARM2:
    if (nItem == 1) {
      OpenMaskEditor(eScreen);
      return 1;
    }
    return 0;
  case SCR_MAIL:
  case SCR_TRAP:
  case SCR_SNMP:
    if (nItem == 2) {
      OpenMaskEditor(eScreen);
      return 1;
    }
    if (eScreen == SCR_TRAP && (nItem == 4 || nItem == 5)) {
      g_stMenu.nTrapSink = nItem - 3;
      GoNormal(SCR_TRAP_SINK);
      return 1;
    }
    return 0;
  case SCR_SNMPV3:
    if (nItem == 1 || nItem == 2) {
      g_stMenu.nSnmpUser = nItem;
      GoNormal(SCR_SNMP_USER);
      return 1;
    }
    if (nItem == 3 || nItem == 4) {
      g_stMenu.nSnmpView = nItem - 2;
      GoNormal(SCR_SNMP_VIEW);
      return 1;
    }
    return 0;
  case SCR_NW_IPV4:
    // With DHCP on, the address items are refused with a fixed message.
    if (MenuByte(OFS_NW_DHCP_V4) == 1 && (nItem == 2 || nItem == 3 || nItem == 4 || nItem == 5 || nItem == 7)) {
      PrintAnswerLine("DHCP is on");
      return 1;
    }
    return 0;
  case SCR_SERVICES:
    // Items 4 and 5 are offered only when byZEBType is 1.
    if (byZEBType != 1 && (nItem == 4 || nItem == 5)) {
      PrintNotAvailable();
      return 1;
    }
    return 0;
  default:
    return 0;
  }
}

/* Navigation and edit screens. */
void ProcessNavLine(const char *pszLine, int nBad) {
  const teScreen eScreen = g_stMenu.stState.eScreen;
  const tstScreenDef &st = astScreens[eScreen];
  // An empty line with no bad bytes redraws the screen. On the mail screen it first switches
  // between pages 1 and 2.
  if (pszLine[0] == '\0' && nBad == 0) {
    if (eScreen == SCR_MAIL)
      g_stMenu.nMailPage = g_stMenu.nMailPage == 1 ? 2 : 1;
    GoNormal(eScreen);
    return;
  }
  long lItem = 0;
  if (CheckNumber(pszLine, nBad, 1, 99, &lItem) == 0) {
    PrintUnknownCMD(pszLine);
    return;
  }
  const int nItem = static_cast<int>(lItem);
  if (SpecialItem(eScreen, nItem) != 0)
    return;
  // The order is: special items, save or discard on edit screens, back on navigation screens, the
  // navigation table, and last the value entries of OpenEntry. An edit screen's 99 therefore
  // discards and never means back.
  if (st.eKind == SK_EDIT && (nItem == 98 || nItem == 99)) {
    SaveOrDiscard(eScreen, nItem);
    return;
  }
  if (st.eKind == SK_NAV && nItem == 99) {
    GoNormal(st.eParent);
    return;
  }
  for (const tstNavItem &stNav : astNavItems) {
    if (stNav.eFrom == eScreen && stNav.nItem == nItem) {
      GoNormal(stNav.eTo);
      return;
    }
  }
  if (OpenEntry(eScreen, nItem) != 0)
    return;
  PrintUnknownCMD(pszLine);
}

/* The maintenance menu: items 1 to 5 wait for a confirmation. */
void ProcessMaintLine(const char *pszLine, int nBad) {
  if (pszLine[0] == '\0' && nBad == 0) {
    GoNormal(SCR_MAINT);
    return;
  }
  long lItem = 0;
  if (CheckNumber(pszLine, nBad, 1, 99, &lItem) == 0) {
    PrintUnknownCMD(pszLine);
    return;
  }
  if (lItem == 99) {
    GoNormal(SCR_MAIN);
    return;
  }
  // Items 6 to 98 are unknown.
  if (lItem < 1 || lItem > 5) {
    PrintUnknownCMD(pszLine);
    return;
  }
  PrintAnswerLine("");
  char szKey[16];
  std::snprintf(szKey, sizeof szKey, "Param%li", lItem);
  SetPromptFromMenu("MAINT_MENU", szKey);
  // A non-zero nEntry makes ProcessData send the next line to ProcessMaintConfirm.
  g_stMenu.stState.nEntry = static_cast<int>(lItem);
}

void ProcessMaintConfirm(const char *pszLine, int nBad) {
  const int nItem = g_stMenu.stState.nEntry;
  // ESC cancels and redraws the menu. Only an empty line with no bad bytes confirms; anything else
  // reports a wrong value and keeps waiting.
  if (CheckESC(pszLine) != 0) {
    GoNormal(SCR_MAINT);
    return;
  }
  if (pszLine[0] != '\0' || nBad != 0) {
    PrintWrongValue(pszLine);
    return;
  }
  switch (nItem) {
  case 1:
    GoNormal(SCR_MAINT);
    PrintAnswerFromMenu("MAINT_MENU", "Update");
    SetPromptFromMenu("MAINT_MENU", "Wait");
    ClearAndPrintPrompt();
    // Setting the update byte makes the input loop show its spinner on every pass.
    MenuSetByte(OFS_SYSTEM_UPDATE, 1);
    break;
  case 2:
    MenuSetByte(OFS_SYSTEM_BACKUP, 1);
    GoNormal(SCR_MAINT);
    break;
  case 3:
    MenuSetByte(OFS_SYSTEM_RESTORE, 1);
    PrintAnswerFromMenu("GENERAL", "LeaveTerm");
    g_stMenu.nMenuRunning = 0;
    break;
  case 4:
    MenuSetByte(OFS_SYSTEM_DEFAULT, 1);
    PrintAnswerFromMenu("GENERAL", "LeaveTerm");
    g_stMenu.nMenuRunning = 0;
    break;
  // Only item 5 can reach the default, because ProcessMaintLine accepts just 1 to 5; it requests a
  // restart.
  default:
    GoNormal(SCR_MAINT);
    SetPromptFromMenu("MAINT_MENU", "Restart");
    ClearAndPrintPrompt();
    MenuSetByte(OFS_SYSTEM_RESTART, 1);
    break;
  }
  // Needed for items 3 and 4, which end the menu without passing through Go.
  g_stMenu.stState.nEntry = 0;
}

void ProcessStatusLine(const char *pszLine, int nBad) {
  // An empty line switches between status pages 0 and 1.
  if (pszLine[0] == '\0' && nBad == 0) {
    SetPromptFromMenu("STATUS1_MENU", "Prompt");
    if (g_stMenu.nStatusPage == 1) {
      PrintMenu("STATUS1_MENU");
      g_stMenu.nStatusPage = 0;
    } else {
      PrintMenu("STATUS2_MENU");
      g_stMenu.nStatusPage = 1;
    }
    return;
  }
  long lItem = 0;
  if (CheckNumber(pszLine, nBad, 1, 99, &lItem) == 0) {
    PrintUnknownCMD(pszLine);
    return;
  }
  switch (lItem) {
  case 1: {
    g_stMenu.nAlarmPage = 0;
    unsigned char aby[8];
    MenuBytes(OFS_ALSTATE_ALARMS, 8, aby);
    PrintAlarmList("ALARMDETAIL_MENU", aby, 0);
    PrintRelayState(MenuLong(OFS_ALSTATE_RELAY));
    Go(SCR_ALARMDETAIL);
    break;
  }
  case 2:
    // The history starts at its newest record each time the screen is opened.
    g_stMenu.nHistoryPos = 0;
    PrintHistoryMenu(&g_stMenu.nHistoryPos);
    Go(SCR_HISTORY);
    break;
  case 3:
  case 4:
  case 5:
  case 6:
  case 7:
    if (lItem == 5)
      g_stMenu.nNWInfoPage = 1;
    SetPromptNormal();
    DrawScreen(lItem == 3 ? SCR_TIMEINFO : lItem == 4 ? SCR_SOURCEINFO : lItem == 5 ? SCR_NWINFO : lItem == 6 ? SCR_ZEBSTATE : SCR_PRODUCT);
    Go(lItem == 3 ? SCR_TIMEINFO : lItem == 4 ? SCR_SOURCEINFO : lItem == 5 ? SCR_NWINFO : lItem == 6 ? SCR_ZEBSTATE : SCR_PRODUCT);
    // After drawing, time and source info print their prompt again.
    if (lItem == 3 || lItem == 4)
      PrintPrompt();
    break;
  case 8:
    g_stMenu.nVersionsPage = 1;
    PrintVersionsMenu(1);
    Go(SCR_VERSIONS);
    break;
  case 11:
  case 12:
    SetPromptFromMenu("NTPQ_MENU", "Prompt");
    // Item 12 selects mode 1 and item 11 mode 0. The mode is kept so that an empty line redraws
    // the same view.
    g_stMenu.nNtpqMode = lItem == 12 ? 1 : 0;
    PrintNTPQ(g_stMenu.nNtpqMode);
    Go(SCR_NTPQ);
    break;
  case 99:
    SetPromptNormal();
    PrintMenu("MAIN_MENU");
    Go(SCR_MAIN);
    break;
  default:
    PrintUnknownCMD(pszLine);
    break;
  }
}

void ProcessViewLine(const char *pszLine, int nBad) {
  const teScreen eScreen = g_stMenu.stState.eScreen;
  // On the alarm detail and history lists any bad byte makes the line an unknown command, even
  // when the line is empty.
  const bool bList = eScreen == SCR_ALARMDETAIL || eScreen == SCR_HISTORY;
  if (bList && nBad > 0) {
    PrintUnknownCMD(pszLine);
    return;
  }
  if (pszLine[0] != '\0' || nBad > 0) {
    long lItem = 0;
    // 99 is the only number accepted, and it returns to the status page last shown.
    if (CheckNumber(pszLine, nBad, 99, 99, &lItem) != 0)
      ToStatusMenu();
    else
      PrintUnknownCMD(pszLine);
    return;
  }
  switch (eScreen) {
  case SCR_ALARMDETAIL: {
    // Four pages of 16 cover the 64 alarm bits, and page 3 wraps to 0.
    g_stMenu.nAlarmPage = (g_stMenu.nAlarmPage + 1) % 4;
    unsigned char aby[8];
    MenuBytes(OFS_ALSTATE_ALARMS, 8, aby);
    PrintAlarmList("ALARMDETAIL_MENU", aby, 16 * g_stMenu.nAlarmPage);
    PrintRelayState(MenuLong(OFS_ALSTATE_RELAY));
    break;
  }
  case SCR_HISTORY:
    // Continues from nHistoryPos, which PrintHistoryFrom advances and resets to 0 at the end of
    // the history.
    PrintHistoryMenu(&g_stMenu.nHistoryPos);
    break;
  case SCR_NWINFO:
    g_stMenu.nNWInfoPage = g_stMenu.nNWInfoPage >= 2 ? 1 : g_stMenu.nNWInfoPage + 1;
    SetPromptNormal();
    PrintNWInfoMenu(g_stMenu.nNWInfoPage);
    break;
  case SCR_VERSIONS:
    g_stMenu.nVersionsPage = g_stMenu.nVersionsPage >= 2 ? 1 : 2;
    SetPromptNormal();
    PrintVersionsMenu(g_stMenu.nVersionsPage);
    break;
  case SCR_NTPQ:
    SetPromptFromMenu("NTPQ_MENU", "Prompt");
    PrintNTPQ(g_stMenu.nNtpqMode);
    break;
  default:
    SetPromptNormal();
    DrawScreen(eScreen);
    if (eScreen == SCR_TIMEINFO || eScreen == SCR_SOURCEINFO)
      PrintPrompt();
    break;
  }
}

void ProcessTZTableLine(const char *pszLine, int nBad) {
  if (nBad > 0) {
    PrintUnknownCMD(pszLine);
    return;
  }
  if (pszLine[0] == '\0') {
    PrintAnswerLine("");
    PrintTZTableMenu();
    return;
  }
  long l = 0;
  // 99 returns. Numbers 1 to 15 pick a zone stored 0-based, so zone 3 edits table byte
  // OFS_TZSERVER_TZTABLE + 2.
  if (CheckNumber(pszLine, 0, 99, 99, &l) != 0) {
    GoNormal(SCR_TZSRV);
    return;
  }
  if (CheckNumber(pszLine, 0, 1, 15, &l) != 0) {
    g_stMenu.nZoneIndex = static_cast<int>(l) - 1;
    OpenSeason(SCR_TZTBL, MenuByte(OFS_TZSERVER_TZTABLE + g_stMenu.nZoneIndex));
    return;
  }
  PrintUnknownCMD(pszLine);
}

void ProcessSeasonLine(const char *pszLine, int nBad) {
  if (nBad > 0) {
    PrintUnknownCMD(pszLine);
    return;
  }
  if (pszLine[0] == '\0') {
    // Five pages of 20 cover seasons 0 to 99, wrapping after the last page.
    g_stMenu.nSeasonPage = (g_stMenu.nSeasonPage + 1) % 5;
    PrintSeasonMenu(20 * g_stMenu.nSeasonPage, g_stMenu.byEditByte);
    return;
  }
  if (CheckESC(pszLine) != 0) {
    GoNormal(g_stMenu.eSeasonReturn);
    return;
  }
  long l = 0;
  const int nStart = 20 * g_stMenu.nSeasonPage;
  // Only numbers on the shown page are accepted, so page 1 takes 20 to 39. The choice is written
  // to the return screen's field at once, and the page is redrawn with the new mark.
  if (CheckNumber(pszLine, 0, nStart, nStart + 19, &l) != 0) {
    MenuSetByte(SeasonFieldOf(g_stMenu.eSeasonReturn), static_cast<unsigned char>(l));
    g_stMenu.byEditByte = static_cast<unsigned char>(l);
    PrintSeasonMenu(nStart, g_stMenu.byEditByte);
    return;
  }
  PrintUnknownCMD(pszLine);
}

void ProcessMaskLine(const char *pszLine, int nBad) {
  if (nBad > 0) {
    PrintUnknownCMD(pszLine);
    return;
  }
  if (pszLine[0] == '\0') {
    g_stMenu.nAlarmPage = (g_stMenu.nAlarmPage + 1) % 4;
    PrintAlarmList("ALARM_MASK_MENU", g_stMenu.abyMask, 16 * g_stMenu.nAlarmPage);
    return;
  }
  long l = 0;
  // 99 copies the edited mask back to the field of the screen that opened the editor and returns
  // there. There is no exit from the editor that leaves the field unwritten.
  if (CheckNumber(pszLine, 0, 99, 99, &l) != 0) {
    MenuSetBytes(MaskFieldOf(g_stMenu.eMaskReturn), 8, g_stMenu.abyMask);
    GoNormal(g_stMenu.eMaskReturn);
    return;
  }
  const int nStart = 16 * g_stMenu.nAlarmPage;
  // A bit number on the shown page toggles that bit, so page 2 takes 32 to 47.
  if (CheckNumber(pszLine, 0, nStart, nStart + 15, &l) != 0) {
    ToggleMaskBit(g_stMenu.abyMask, static_cast<int>(l));
    PrintAlarmList("ALARM_MASK_MENU", g_stMenu.abyMask, nStart);
    return;
  }
  PrintUnknownCMD(pszLine);
}

} // namespace

const char *ScreenSection(teScreen eScreen) { return astScreens[eScreen].pszSection; }

void ResetMenuGlobals() {
  // Value-initialises everything, then sets the fields that do not start at 0: pages and entries
  // counted from 1, the default return screens, and nMenuRunning, which the loop needs at 1 to
  // run.
  g_stMenu = tstMenuGlobals{};
  g_stMenu.stState = {SCR_MAIN, 0};
  g_stMenu.nNWInfoPage = 1;
  g_stMenu.nVersionsPage = 1;
  g_stMenu.nMailPage = 1;
  g_stMenu.nServerEntry = 1;
  g_stMenu.nBcastEntry = 1;
  g_stMenu.nTrapSink = 1;
  g_stMenu.nSnmpUser = 1;
  g_stMenu.nSnmpView = 1;
  g_stMenu.eSeasonReturn = SCR_GEN;
  g_stMenu.eMaskReturn = SCR_ALARM2;
  g_stMenu.nMenuRunning = 1;
}

// Screens with several pages or entries draw the one stored in g_stMenu. Plain navigation screens
// fall to the default, which prints only the section text.
void DrawScreen(teScreen eScreen) {
  switch (eScreen) {
  case SCR_STATUS:
    PrintMenu(g_stMenu.nStatusPage == 1 ? "STATUS2_MENU" : "STATUS1_MENU");
    break;
  case SCR_TIMEINFO:
    PrintMenu("TIMEINFO_MENU");
    PrintTimeInfoParam();
    break;
  case SCR_SOURCEINFO:
    PrintMenu("SOURCEINFO_MENU");
    PrintSourceInfoParam();
    break;
  case SCR_NWINFO:
    PrintNWInfoMenu(g_stMenu.nNWInfoPage);
    break;
  case SCR_ZEBSTATE:
    PrintZEBStateMenu();
    break;
  case SCR_PRODUCT:
    PrintProductInfoMenu();
    break;
  case SCR_VERSIONS:
    PrintVersionsMenu(g_stMenu.nVersionsPage);
    break;
  case SCR_DCF_OUT:
    PrintDCFOutMenu();
    break;
  case SCR_TZSRV:
    PrintTZServerMenu();
    break;
  case SCR_TZTBL:
    PrintTZTableMenu();
    break;
  case SCR_TIME_CONF:
    PrintTimeConfigMenu();
    break;
  case SCR_LOCAL_SOURCE:
    PrintLocalSourceMenu();
    break;
  case SCR_NTPSERVER:
    PrintNTPMenu();
    break;
  case SCR_SERVER_ENTRY:
    PrintServerMenu(g_stMenu.nServerEntry);
    break;
  case SCR_BCAST_ENTRY:
    PrintBroadcastMenu(g_stMenu.nBcastEntry);
    break;
  case SCR_NTP_AUTH:
    PrintNTPAuthMenu();
    break;
  case SCR_TIME_SET:
    PrintManualTimeMenu();
    break;
  case SCR_MAIL:
    PrintMailMenu(g_stMenu.nMailPage);
    break;
  case SCR_TRAP:
    PrintTrapMenu();
    break;
  case SCR_TRAP_SINK:
    PrintTrapSinkMenu(g_stMenu.nTrapSink);
    break;
  case SCR_GEN:
    PrintGenMenu();
    break;
  case SCR_NW_GEN:
    PrintNWGenMenu();
    break;
  case SCR_NW_IPV4:
    PrintNW_IPV4_Menu();
    break;
  case SCR_NW_IPV6:
    PrintNW_IPV6_Menu();
    break;
  case SCR_SERVICES:
    PrintServicesMenu();
    break;
  case SCR_SNMP:
    PrintSNMPMenu();
    break;
  case SCR_SNMPV12:
    PrintSNMPV12cMenu();
    break;
  case SCR_SNMP_USER:
    PrintSNMPV3UserMenu(g_stMenu.nSnmpUser);
    break;
  case SCR_SNMP_VIEW:
    PrintSNMPV3ViewMenu(g_stMenu.nSnmpView);
    break;
  case SCR_SEASON:
    PrintSeasonMenu(20 * g_stMenu.nSeasonPage, g_stMenu.byEditByte);
    break;
  case SCR_ALARM_MASK:
    PrintAlarmList("ALARM_MASK_MENU", g_stMenu.abyMask, 16 * g_stMenu.nAlarmPage);
    break;
  case SCR_NTPQ:
    PrintNTPQ(g_stMenu.nNtpqMode);
    break;
  default:
    PrintMenu(astScreens[eScreen].pszSection);
    break;
  }
}

void ProcessData(const char *pszLine, int nBad) {
  const teScreen eScreen = g_stMenu.stState.eScreen;
  // An open entry takes every line until it ends, whatever the screen; on the maintenance screen
  // that entry is the confirmation.
  if (g_stMenu.stState.nEntry != 0) {
    if (eScreen == SCR_MAINT)
      ProcessMaintConfirm(pszLine, nBad);
    else
      ProcessEntry(pszLine, nBad);
    return;
  }
  switch (eScreen) {
  case SCR_MAINT:
    ProcessMaintLine(pszLine, nBad);
    break;
  case SCR_STATUS:
    ProcessStatusLine(pszLine, nBad);
    break;
  case SCR_TZTBL:
    ProcessTZTableLine(pszLine, nBad);
    break;
  case SCR_SEASON:
    ProcessSeasonLine(pszLine, nBad);
    break;
  case SCR_ALARM_MASK:
    ProcessMaskLine(pszLine, nBad);
    break;
  default:
    // The remaining VIEW screens page or return, while NAV and EDIT screens interpret item
    // numbers.
    if (astScreens[eScreen].eKind == SK_VIEW)
      ProcessViewLine(pszLine, nBad);
    else
      ProcessNavLine(pszLine, nBad);
    break;
  }
}

void RequestRedraw() {
  if (g_stMenu.stState.nEntry != 0)
    return;
  // Redraws by feeding an empty line, so on paging screens it also moves to the next page as an
  // empty line would. It is skipped while an entry is open.
  ProcessData("", 0);
}
