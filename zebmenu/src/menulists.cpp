/*
 * Draws the paged list screens: the alarm bits, the season names, the time-zone server table and
 * the alarm history read from two log files. Each screen starts with PrintMenu, prints a page
 * number and rows in one or two columns, and ends with the section's prompt. PrintHistoryFrom
 * keeps its place in the caller's position counter, so successive calls page backwards through the
 * history, from the newest record to the oldest.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "dataofs.h"
#include "menudata.h"
#include "menuscreens.h"
#include "menutext.h"
#include "season.h"

namespace {

constexpr const char *HISTORY_CURRENT = "/var/log/zeberror.log";
constexpr const char *HISTORY_OLD = "/var/log/zeberror.old";
// Every history entry is a fixed 60-byte record, and the newest one is at the end of the current
// file.
constexpr long HISTORY_RECORD = 60;
constexpr int HISTORY_ROWS = 12;
constexpr int HISTORY_MAX = 240;

void PrintPageNumber(int nPage) {
  char sz[80];
  const char *pszPage = MenuQuery("GENERAL", "Page");
  // Falls back to the English word when the language table has no entry.
  if (pszPage != nullptr)
    std::snprintf(sz, sizeof sz, "%s %i", pszPage, nPage);
  else
    std::snprintf(sz, sizeof sz, "Page %i", nPage);
  PrintParameter(MENU_ROW_PAGE, sz);
}

void EndListPrompt(const char *pszSection) {
  PrintAnswerFromMenu(pszSection, "Answer");
  SetPromptFromMenu(pszSection, "Prompt");
  PrintPrompt();
}

/* Size of a file, or -1 when it does not exist. */
long FileSize(const char *pszPath) {
  struct stat st {};
  if (stat(pszPath, &st) != 0)
    return -1;
  return static_cast<long>(st.st_size);
}

/* One 60-byte record of a file at an offset, as a terminated text. */
void ReadRecord(const char *pszPath, long lOffset, char *pszOut) {
  // All 61 bytes are cleared first, so a failed open or seek leaves an empty text. The buffer must
  // hold HISTORY_RECORD + 1 bytes.
  std::memset(pszOut, 0, HISTORY_RECORD + 1);
  FILE *pst = std::fopen(pszPath, "rb");
  if (pst == nullptr)
    return;
  if (std::fseek(pst, lOffset, SEEK_SET) == 0) {
    const size_t n = std::fread(pszOut, 1, HISTORY_RECORD, pst);
    pszOut[n] = '\0';
  }
  std::fclose(pst);
  // Line breaks inside a record become spaces so that it stays on one screen row.
  for (char *p = pszOut; *p != '\0'; ++p)
    if (*p == '\n' || *p == '\r')
      *p = ' ';
}

void PrintEndList(int nRow) {
  char sz[64];
  GetMenuString("ALARMHISTORY_MENU", "EndList", sz, 60);
  PrintLine(nRow, MENU_COL_TEXT, sz);
}

} // namespace

void PrintAlarmList(const char *pszSection, const unsigned char *pbyBits, int nStart) {
  PrintMenu(pszSection);
  PrintPageNumber(nStart / 16 + 1);
  for (int k = 0; k < 16; ++k) {
    const int b = nStart + k;
    char szName[MENU_ALARM_NAME_MAX + 1];
    GetAlarmName(b, szName);
    // Bits are LSB-first within each byte: bit 19 is bit 3 of byte 2.
    const bool bSet = (pbyBits[b / 8] >> (b % 8)) & 1;
    char sz[64];
    std::snprintf(sz, sizeof sz, bSet ? "[*] Bit%02i: %s" : "[ ] Bit%02i: %s", b, szName);
    // Even entries go to the left column and odd ones to the right, two per row from row 7.
    PrintLine(7 + k / 2, k % 2 == 0 ? MENU_COL_TEXT : MENU_COL_LIST2, sz);
  }
  EndListPrompt(pszSection);
}

void PrintSeasonMenu(int nStart, int nCurrent) {
  PrintMenu("SEASON_MENU");
  PrintPageNumber(nStart / 20 + 1);
  for (int k = 0; k < 20; ++k) {
    const int i = nStart + k;
    char szName[SEASON_NAME_SIZE];
    char sz[64];
    if (GetSeasonName(i, szName, sizeof szName) == -1)
      std::snprintf(sz, sizeof sz, "  %02i: -", i);
    else if (i == nCurrent)
      std::snprintf(sz, sizeof sz, "* %02i: %s", i, szName);
    else
      std::snprintf(sz, sizeof sz, "  %02i: %s", i, szName);
    PrintLine(6 + k / 2, k % 2 == 0 ? MENU_COL_TEXT : MENU_COL_LIST2, sz);
  }
  EndListPrompt("SEASON_MENU");
}

void PrintTZTableMenu() {
  PrintMenu("TZTBL_MENU");
  for (int i = 0; i < 15; ++i) {
    const signed char z = static_cast<signed char>(MenuByte(OFS_TZSERVER_TZTABLE + i));
    char szName[SEASON_NAME_SIZE + 16];
    // A stored byte of 0xFF reads as -1 and means the zone has no season.
    if (z == -1)
      std::snprintf(szName, sizeof szName, "Not configured");
    else
      SeasonNameText(z, szName, sizeof szName);
    char sz[80];
    std::snprintf(sz, sizeof sz, "Zone%02i: %i %s", i + 1, static_cast<int>(z), szName);
    PrintLine(6 + i / 2, i % 2 == 0 ? MENU_COL_TEXT : MENU_COL_LIST2, sz);
  }
  EndListPrompt("TZTBL_MENU");
}

void PrintHistoryFrom(const char *pszCurrent, const char *pszOld, int *pnPosition) {
  PrintMenu("ALARMHISTORY_MENU");
  PrintPageNumber(*pnPosition / HISTORY_ROWS + 1);
  long lSizeCur = FileSize(pszCurrent);
  const long lSizeOld = FileSize(pszOld);
  if (lSizeCur < 0 && lSizeOld < 0) {
    PrintEndList(6);
    *pnPosition = 0;
  } else {
    // With no current file every current offset below is negative, so reading starts at the newest
    // record of the old file.
    if (lSizeCur < 0)
      lSizeCur = 0; /* only the old file: the listing starts in it */
    bool bEnded = false;
    bool bLastWasFirst = false;
    int nRow = 0;
    for (; nRow < HISTORY_ROWS; ++nRow) {
      const long lPos = *pnPosition;
      char szRecord[HISTORY_RECORD + 1];
      char szLabel[32];
      // Offset of the record lPos places back from the end. A 180-byte current file holds three
      // records: position 0 reads offset 120 with label 003, and position 2 reads offset 0 with
      // label 001.
      const long lOfsCur = lSizeCur - (lPos + 1) * HISTORY_RECORD;
      if (lOfsCur >= 0) {
        ReadRecord(pszCurrent, lOfsCur, szRecord);
        std::snprintf(szLabel, sizeof szLabel, "%03li ", lSizeCur / HISTORY_RECORD - lPos);
        // The first record of the current file ends the listing only when the old file has no
        // whole record to continue with.
        bLastWasFirst = lOfsCur == 0 && lSizeOld < HISTORY_RECORD;
      } else {
        // Past the current file, positions continue into the old file from its end. With 180 bytes
        // current, position 3 reads the old file's last record at lSizeOld - 60.
        const long lOfsOld = lSizeOld + lSizeCur - (lPos + 1) * HISTORY_RECORD;
        if (lSizeOld < 0 || lOfsOld < 0) {
          PrintEndList(6 + nRow);
          *pnPosition = 0;
          bEnded = true;
          break;
        }
        ReadRecord(pszOld, lOfsOld, szRecord);
        std::snprintf(szLabel, sizeof szLabel, "old ");
        bLastWasFirst = lOfsOld == 0;
      }
      char sz[96];
      std::snprintf(sz, sizeof sz, "%s%s", szLabel, szRecord);
      PrintLine(6 + nRow, MENU_COL_TEXT, sz);
      ++*pnPosition;
      // A page also stops after the 240th entry or at the oldest record. nRow is advanced so that
      // the end text goes below the last printed row.
      if (*pnPosition > HISTORY_MAX - 1 || bLastWasFirst) {
        ++nRow;
        break;
      }
    }
    if (!bEnded && (*pnPosition > HISTORY_MAX - 1 || bLastWasFirst)) {
      *pnPosition = 0;
      if (nRow < HISTORY_ROWS + 1)
        PrintEndList(6 + nRow);
    }
  }
  SetPromptFromMenu("ALARMHISTORY_MENU", "Prompt");
  PrintPrompt();
}

void PrintHistoryMenu(int *pnPosition) { PrintHistoryFrom(HISTORY_CURRENT, HISTORY_OLD, pnPosition); }
