/*
 * Runs the interactive menu. P_ZEBMenu takes the instance lock, loads the language tables and then
 * polls non-blocking standard input in passes of roughly 200 ms. Each pass handles a recorded
 * signal, shows the update spinner, checks the idle limit and the outside-change notices, and only
 * then reads input. AddInput gathers characters into a tstInputLine, and each complete line goes
 * to ProcessData. Passes with no input refresh the live screens through UpdateData. The signal
 * handler only records the signal; logging and shutdown happen in the loop.
 */
#include "menuloop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dataofs.h"
#include "menudata.h"
#include "menulock.h"
#include "menuscreens.h"
#include "menustate.h"
#include "menutext.h"

namespace {

/* Group notice fields the menu watches (bit 1 = the menu's notice). */
constexpr int anUpdateFields[] = {OFS_DCF_UPDATE, OFS_TZSERVER_UPDATE, OFS_TIME_UPDATE, OFS_NTP_UPDATE,
                                  OFS_AL_UPDATE,  OFS_MAIL_UPDATE,     OFS_SNMP_UPDATE, OFS_GEN_UPDATE,
                                  OFS_NW_UPDATE,  OFS_SERVICE_UPDATE};

constexpr const char *SCP_PROBE = "echo \"WinSCP: this is end-of-file:0\"";
constexpr int READ_MAX = 61;

volatile sig_atomic_t nPendingSignal = 0;
int nAlarmShown = 0;
int nSpinner = 0;
char szUpdateText[46] = "";
char szUpdateDone[31] = "";

void SleepMs(int nMs) { usleep(static_cast<useconds_t>(nMs) * 1000); }

void MenuSigHandler(int nSignal) {
  // An earlier unhandled signal is kept unless the new one ends the menu, so a stop request is
  // never hidden behind a signal that is only logged.
  if (nPendingSignal == 0 || nSignal == SIGINT || nSignal == SIGQUIT || nSignal == SIGTERM)
    nPendingSignal = nSignal;
}

/* Logs a signal caught since the last pass and ends the menu for the
 * terminating ones (the handler itself only records it). */
void HandlePendingSignal() {
  const int nSignal = nPendingSignal;
  if (nSignal == 0)
    return;
  nPendingSignal = 0;
  switch (nSignal) {
  case SIGINT:
  case SIGQUIT:
  case SIGTERM:
    if (g_stMenu.nMenuRunning == 1) {
      PrintLogMsg(6, nSignal == SIGTERM ? "ZEBMenuSigHandler: Term-Signal detected"
                                        : "ZEBMenuSigHandler: Quit-Signal detected");
      g_stMenu.nMenuRunning = 0;
    }
    break;
  case SIGPIPE:
    PrintLogMsg(6, "ZEBMenuSigHandler: Signal Network trouble");
    break;
  case SIGTSTP:
    PrintLogMsg(6, "PAVMenuSigHandler: Stop signal detected");
    break;
  default:
    break;
  }
}

/* Reads what standard input has waiting (at most 61 bytes, up to a 0xFF).
 * The count, 0 when nothing waits, -1 when the terminal has gone. */
int ReadStdin(char *pacBuffer) {
  const ssize_t n = read(STDIN_FILENO, pacBuffer, READ_MAX);
  // End of file means the terminal hung up. EAGAIN comes from the non-blocking mode set in
  // P_ZEBMenu, and together with EINTR it means nothing is waiting.
  if (n == 0)
    return -1;
  if (n < 0)
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  // Bytes from a 0xFF onward are dropped: a read of "12" followed by 0xFF returns 2.
  for (ssize_t k = 0; k < n; ++k)
    if (static_cast<unsigned char>(pacBuffer[k]) == 0xFF)
      return static_cast<int>(k);
  return static_cast<int>(n);
}

void SetStdinBlocking(bool bBlocking) {
  const int nFlags = fcntl(STDIN_FILENO, F_GETFL);
  if (nFlags == -1)
    return;
  fcntl(STDIN_FILENO, F_SETFL, bBlocking ? (nFlags & ~O_NONBLOCK) : (nFlags | O_NONBLOCK));
}

void ShowUpdateSpinner() {
  static constexpr const char *apszFrames[] = {"%s: - \n", "%s: \\ \n", "%s: | \n", "%s: / \n"};
  char sz[96];
  std::snprintf(sz, sizeof sz, apszFrames[nSpinner], szUpdateText);
  PrintAnswerLine(sz);
  nSpinner = (nSpinner + 1) % 4;
}

/* Another running menu holds the instance lock: show the other-menu screen. */
bool OtherMenuRunning(int *pnLockFd) {
  *pnLockFd = MenuLockTake(MENU_LOCK_FILE);
  if (*pnLockFd != -1)
    return false; /* taken, or no lock file possible (the menu still runs) */
  // While the lock is held elsewhere, the error screen is drawn with language tables loaded for
  // the moment and released again before returning true.
  InitMenuTables(MenuByte(OFS_GEN_LANG));
  PrintErrorScreen();
  std::fflush(stdout);
  SleepMs(100);
  ClearMenuTables();
  return true;
}

} // namespace

void ClearInput(tstInputLine *pstLine) { *pstLine = tstInputLine{}; }

void AddInput(tstInputLine *pstLine, const char *pacData, int nCount) {
  // bTaken reflects only this read. bComplete stays set from an earlier read, so nothing more is
  // added until ClearInput.
  pstLine->bTaken = false;
  for (int n = 0; n < nCount && !pstLine->bComplete; ++n) {
    const unsigned char c = static_cast<unsigned char>(pacData[n]);
    if (c == '\r' || c == '\n') {
      pstLine->bComplete = true;
    } else if (c == 0x1b || (c >= 32 && c <= 122)) {
      // The length is checked after each store, so the 65th character completes the line and
      // szLine's 66 bytes always keep the terminator.
      pstLine->szLine[pstLine->nLen++] = static_cast<char>(c);
      pstLine->szLine[pstLine->nLen] = '\0';
      pstLine->bTaken = true;
      if (pstLine->nLen >= MENU_LINE_LEN)
        pstLine->bComplete = true;
    } else if (c != 4) {
      ++pstLine->nBad;
    }
  }
}

int CheckDataUpdate() {
  int nChanged = 0;
  // Every field is checked even after a hit, so all pending notices clear in one pass. Only bit 1
  // is cleared; the other bits of each byte are kept.
  for (int nOfs : anUpdateFields) {
    const unsigned char by = MenuByte(nOfs);
    if ((by & 0x02) != 0) {
      MenuSetByte(nOfs, static_cast<unsigned char>(by & ~0x02));
      nChanged = 1;
    }
  }
  return nChanged;
}

void UpdateData() {
  const unsigned long lRelay = MenuLong(OFS_ALSTATE_RELAY);
  // The status line is redrawn only when the relay word changes between zero and non-zero.
  if (lRelay != 0 && nAlarmShown == 0) {
    nAlarmShown = 1;
    PrintStatusLine(1);
  } else if (lRelay == 0 && nAlarmShown == 1) {
    nAlarmShown = 0;
    PrintStatusLine(0);
  }
  // While a value entry is open the screen is not refreshed, so the typed input is not
  // overwritten.
  if (g_stMenu.stState.nEntry != 0)
    return;
  struct timeval stNow {};
  gettimeofday(&stNow, nullptr);
  // True only in the first 200 ms of every third second. With passes about 190 ms apart, this
  // usually redraws once in each three-second window.
  const bool bEarly = stNow.tv_sec % 3 == 1 && stNow.tv_usec <= 199999;
  switch (g_stMenu.stState.eScreen) {
  case SCR_ZEBSTATE:
    if (bEarly)
      PrintZEBStateMenu();
    break;
  case SCR_SOURCEINFO:
    if (bEarly) {
      PrintSourceInfoParam();
      PrintPrompt();
    }
    break;
  case SCR_TIMEINFO:
    // The latch is armed late in one second and fires once at the start of the next, giving one
    // refresh per second.
    if (stNow.tv_usec > 299999) {
      g_stMenu.nTimeInfoLatch = 1;
    } else if (g_stMenu.nTimeInfoLatch == 1) {
      PrintTimeInfoParam();
      PrintPrompt();
      g_stMenu.nTimeInfoLatch = 0;
    }
    break;
  default:
    break;
  }
}

void InitMenuScreen() {
  SetPromptNormal();
  PrintMenu("MAIN_MENU");
  ClearAndPrintPrompt();
  g_stMenu.stState = {SCR_MAIN, 0};
}

void InstallMenuSignals() {
  struct sigaction st {};
  st.sa_handler = MenuSigHandler;
  sigemptyset(&st.sa_mask);
  for (int nSignal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGTSTP})
    sigaction(nSignal, &st, nullptr);
}

void P_ZEBMenu() {
  ClearScreen();
  int nLockFd = -1;
  if (OtherMenuRunning(&nLockFd))
    return;
  SetStdinBlocking(false);
  InitMenuTables(MenuByte(OFS_GEN_LANG));
  GetMenuString("MAINT_MENU", "Update", szUpdateText, 45);
  GetMenuString("MAINT_MENU", "UpdateDone", szUpdateDone, 30);
  InitMenuScreen();
  tstInputLine stLine {};
  int nIdle = 0;
  while (g_stMenu.nMenuRunning == 1) {
    HandlePendingSignal();
    if (g_stMenu.nMenuRunning != 1)
      break;
    if (MenuByte(OFS_SYSTEM_UPDATE) != 0)
      ShowUpdateSpinner();
    std::fflush(stdout);
    // Only passes that read nothing raise nIdle. 4000 such passes of about 190 ms end the menu
    // after roughly 13 minutes without input.
    if (nIdle >= MENU_IDLE_PASSES) {
      InitMenuScreen();
      PrintAnswerFromMenu("GENERAL", "LeaveTerm");
      g_stMenu.nMenuRunning = 0;
      break;
    }
    // An outside change redraws the current screen, and the pass ends before any input is read.
    if (CheckDataUpdate() != 0) {
      RequestRedraw();
      ClearAndPrintPrompt();
      SleepMs(200);
      continue;
    }
    char acRead[READ_MAX + 1];
    const int nRead = ReadStdin(acRead);
    if (nRead < 0) {
      /* the terminal has gone (hang-up): nobody is left to read the menu */
      PrintLogMsg(6, "P_ZEBMenu: terminal closed");
      g_stMenu.nMenuRunning = 0;
      break;
    }
    if (nRead == 0) {
      UpdateData();
      ++nIdle;
      SleepMs(190);
      continue;
    }
    AddInput(&stLine, acRead, nRead);
    // Bytes arrived but none were taken (only Ctrl-D or bad bytes), so the partial line and its
    // bad count are discarded.
    if (!stLine.bComplete && stLine.nLen == 0) {
      ClearAndPrintPrompt();
      ClearInput(&stLine);
      SleepMs(200);
      continue;
    }
    nIdle = 0;
    if (!stLine.bComplete) {
      SleepMs(10);
      continue;
    }
    // A line starting with the probe text gets the matching reply, and the process exits at once
    // without running the cleanup below.
    if (std::strncmp(stLine.szLine, SCP_PROBE, std::strlen(SCP_PROBE)) == 0) {
      std::printf("WinSCP: this is end-of-file:0");
      std::fflush(stdout);
      PrintLogMsg(3, "P_ZEBMenu: SCP request -> exit");
      std::_Exit(0);
    }
    ProcessData(stLine.szLine, stLine.nBad);
    ClearAndPrintPrompt();
    ClearInput(&stLine);
    if (g_stMenu.nMenuRunning != 1)
      break;
    SleepMs(200);
  }
  // Cleanup restores blocking input, shows the done text if an update was started, releases the
  // tables, and closes the lock descriptor only if one was taken.
  EndSecretEcho();
  SetStdinBlocking(true);
  if (MenuByte(OFS_SYSTEM_UPDATE) != 0) {
    char sz[96];
    std::snprintf(sz, sizeof sz, "%s\n           \n                    \n", szUpdateDone);
    PrintAnswerLine(sz);
    std::fflush(stdout);
    SleepMs(100);
  }
  ClearMenuTables();
  if (nLockFd >= 0)
    close(nLockFd);
}
