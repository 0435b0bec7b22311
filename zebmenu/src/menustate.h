/*
 * The menu's screens, its interpreter state and the globals kept between
 * input lines.
 */
#ifndef MENUSTATE_H
#define MENUSTATE_H

enum teScreen {
  SCR_MAIN,
  SCR_STATUS,
  SCR_ALARMDETAIL,
  SCR_HISTORY,
  SCR_TIMEINFO,
  SCR_SOURCEINFO,
  SCR_NWINFO,
  SCR_ZEBSTATE,
  SCR_PRODUCT,
  SCR_VERSIONS,
  SCR_NTPQ,
  SCR_CONFIG,
  SCR_MAINT,
  SCR_LINE,
  SCR_DCF_OUT,
  SCR_TZSRV,
  SCR_TZTBL,
  SCR_SEASON,
  SCR_TIME,
  SCR_TIME_CONF,
  SCR_LOCAL_SOURCE,
  SCR_NTPSERVER,
  SCR_SERVER_ENTRY,
  SCR_BCAST_ENTRY,
  SCR_NTP_AUTH,
  SCR_TIME_SET,
  SCR_ALARM,
  SCR_ALARM2,
  SCR_ALARM_MASK,
  SCR_MAIL,
  SCR_TRAP,
  SCR_TRAP_SINK,
  SCR_GEN,
  SCR_NW_GEN,
  SCR_NW_IPV4,
  SCR_NW_IPV6,
  SCR_SERVICES,
  SCR_SNMP,
  SCR_SNMPV12,
  SCR_SNMPV3,
  SCR_SNMP_USER,
  SCR_SNMP_VIEW,
  SCR_COUNT
};

/* Current screen and the item whose value (or confirmation) is awaited; 0 =
 * none. */
struct tstMenuState {
  teScreen eScreen;
  int nEntry;
};

/* Interpreter globals. */
struct tstMenuGlobals {
  tstMenuState stState;
  int nStatusPage;     /* 0 STATUS1_MENU, 1 STATUS2_MENU */
  int nAlarmPage;      /* 0..3 */
  int nHistoryPos;     /* 0..240 */
  int nNtpqMode;       /* 0 peers, 1 system variables */
  int nNWInfoPage;     /* 1, 2 */
  int nVersionsPage;   /* 1, 2 */
  int nMailPage;       /* 1, 2 */
  int nServerEntry;    /* 1..4 */
  int nBcastEntry;     /* 1, 2 */
  int nTrapSink;       /* 1, 2 */
  int nSnmpUser;       /* 1, 2 */
  int nSnmpView;       /* 1, 2 */
  int nSeasonPage;     /* 0..4 */
  teScreen eSeasonReturn;
  int nZoneIndex;      /* 0..14 */
  unsigned char byEditByte;
  unsigned char abyMask[8];
  teScreen eMaskReturn;
  int nNetworkChanged;
  int nMenuRunning;
  int nTimeInfoLatch;
};

extern tstMenuGlobals g_stMenu;

/* Resets the interpreter globals to their start values. */
void ResetMenuGlobals();

/* Draws a screen as it is drawn on entry (section text and values). */
void DrawScreen(teScreen eScreen);
/* The screen's language section. */
const char *ScreenSection(teScreen eScreen);

/* The command interpreter: one completed input line and the number of bad
 * characters typed in it. */
void ProcessData(const char *pszLine, int nBad);
/* An outside change: in navigation, view and list screens as an empty line;
 * in a pending entry or confirmation nothing happens. */
void RequestRedraw();

/* Value entry of the current screen (menuentry.cpp): 1 when the item opens a
 * value entry (and it was opened), else 0. */
int OpenEntry(teScreen eScreen, int nItem);
/* Handles a line while an entry is pending. */
void ProcessEntry(const char *pszLine, int nBad);
/* 1 when a value entry of that item exists on the screen. */
int HasEntry(teScreen eScreen, int nItem);
/* Restores the terminal's echo after a secret entry. */
void EndSecretEcho();

#endif
