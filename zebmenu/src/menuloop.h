/*
 * The menu process: the input loop, outside-change notices, the idle-time
 * refresh, signals and the log.
 */
#ifndef MENULOOP_H
#define MENULOOP_H

inline constexpr const char *MENU_LOG_FILE = "/var/log/zeb.log";
/* The daemon gives the log the operator group, group-writable; a log the
 * menu has to create itself gets the same mode. */
inline constexpr unsigned MENU_LOG_MODE = 0664;
inline constexpr int MENU_LINE_LEN = 65;
inline constexpr int MENU_IDLE_PASSES = 4000;

/* One line of the log file (3 = ERROR, 6 = INFO). */
void PrintLogMsg(int nType, const char *pszText);
void SetMenuLogPath(const char *pszPath);

/* Line assembly: the input line, its length and bad count. */
struct tstInputLine {
  char szLine[MENU_LINE_LEN + 1];
  int nLen;
  int nBad;
  bool bComplete;
  bool bTaken; /* a character was taken into the line by the last read */
};
/* Adds the characters of one read to the line: ESC and 32..122 are taken,
 * CR and LF complete it, Ctrl-D is dropped, anything else is dropped and
 * counted as bad; 65 characters complete it; the rest of the read after the
 * completing character is discarded. */
void AddInput(tstInputLine *pstLine, const char *pacData, int nCount);
void ClearInput(tstInputLine *pstLine);

/* 1 when an outside change must be shown (the notice bits are cleared). */
int CheckDataUpdate();
void UpdateData();
void InitMenuScreen();
/* Runs the menu until it ends. */
void P_ZEBMenu();
/* Signals that end the menu or are only logged. */
void InstallMenuSignals();

#endif
