/*
 * Looks up menu texts in a language table loaded from a resource file and draws the console menu
 * with ANSI escape sequences at fixed rows and columns. The table pointer and the current prompt
 * text are file-level state: InitMenuTablesFrom or InitMenuTables must run before any lookup finds
 * text, and SetPrompt or one of its variants sets what PrintPrompt draws. Every drawing call cuts
 * its text to a per-row limit and writes it in one printf. When a key is missing, each caller
 * picks its own fallback.
 */
#include "menutext.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "filehand/mini.h"
#include "filehand/langfile.h"

// Selects the title in MenuTitle: 1 gives the IT title, and any other value gives the standard
// one.
unsigned char byZEBType = 0;

namespace {

// Owned here: InitMenuTablesFrom replaces it and ClearMenuTables disposes it. While it is null,
// MenuQuery returns null for every key, so every caller falls back to its built-in text.
ListStruct *pstLanguageTable = nullptr;
// Sized MENU_LINE_MAX + 1 so that a prompt cut to 58 characters still has room for its terminator.
char szCurrentPrompt[MENU_LINE_MAX + 1] = "";

constexpr const char *NO_MENU_TEXT = "No text in menufile!!";

/* Copies at most nMax characters of the text into a std::string. */
std::string Cut(const char *pszText, int nMax) {
  if (pszText == nullptr)
    return std::string();
  // strnlen stops at nMax, so a 70-character text with nMax 58 keeps only its first 58 characters,
  // and a shorter text is copied whole.
  return std::string(pszText, strnlen(pszText, static_cast<size_t>(nMax)));
}

void PrintAt(int nRow, int nColumn, const char *pszText, int nMax) {
  char szOut[160];
  // The 160-byte buffer also caps the output, including the cursor-positioning escape, even when
  // nMax is larger.
  std::snprintf(szOut, sizeof szOut, "\x1b[%i;%iH%s", nRow, nColumn, Cut(pszText, nMax).c_str());
  std::printf("%s", szOut);
}

void PrintInputAnswer(const char *pszKeyText, const char *pszFallback, const char *pszInput) {
  const std::string strInput = Cut(pszInput, MENU_INPUT_SHOWN_MAX);
  char szOut[200];
  // A configured key text is followed by the input in quotes. Without one, the fallback acts as
  // the printf format and the cut input is its only argument.
  if (pszKeyText != nullptr && pszKeyText[0] != '\0')
    std::snprintf(szOut, sizeof szOut, "%s \"%s\"", pszKeyText, strInput.c_str());
  else
    std::snprintf(szOut, sizeof szOut, pszFallback, strInput.c_str());
  PrintAnswerLine(szOut);
}

} // namespace

int InitMenuTablesFrom(const char *pszPrefix, int nLanguage) {
  // Clearing first disposes any earlier table when the language changes. If the load fails, the
  // table stays null and 0 is returned.
  ClearMenuTables();
  pstLanguageTable = LoadLanguageFile(pszPrefix, nLanguage);
  return pstLanguageTable != nullptr ? 1 : 0;
}

int InitMenuTables(int nLanguage) { return InitMenuTablesFrom(MENU_LANG_PATH, nLanguage); }

void ClearMenuTables() {
  if (pstLanguageTable != nullptr)
    DisposeIniFile(pstLanguageTable);
  pstLanguageTable = nullptr;
}

const char *MenuQuery(const char *pszSection, const char *pszKey) {
  // An empty section counts as missing, so PrintMenu("") draws only the header.
  if (pstLanguageTable == nullptr || pszSection == nullptr || pszSection[0] == '\0')
    return nullptr;
  return QueryIniFile(pstLanguageTable, pszSection, pszKey);
}

const char *MenuTitle() { return byZEBType == 1 ? MENU_TITLE_ZEB_IT : MENU_TITLE_ZEB; }

void ClearScreen() { std::printf("%s", "\x1b[2J\x1b[0;0H"); }

void PrintScreenHeader() {
  char szOut[160];
  // ESC[1J erases from the start of the screen to the cursor on the prompt row, which clears rows
  // 1 to 20. Row 21 is then cleared separately with ESC[0K.
  std::snprintf(szOut, sizeof szOut, "\x1b[%i;%iH\x1b[1J", MENU_ROW_PROMPT, 0);
  std::printf("%s", szOut);
  std::snprintf(szOut, sizeof szOut, "\x1b[%i;%iH\x1b[0K", MENU_ROW_CLEARED, 0);
  std::printf("%s", szOut);
  const char *pszTitle = MenuTitle();
  PrintAt(MENU_ROW_TITLE, MENU_COL_TEXT, pszTitle, 80);
  // The underline takes the length of the full title, so it matches the title whenever the title
  // is under the 80-character cut.
  const std::string strUnderline(std::strlen(pszTitle), '=');
  PrintAt(MENU_ROW_UNDERLINE, MENU_COL_TEXT, strUnderline.c_str(), 80);
}

void PrintMenu(const char *pszSection) {
  PrintScreenHeader();
  // Keys Text0 to Text9 go to rows 5 to 14. A missing key leaves its row blank, because the header
  // has already erased it.
  for (int n = 0; n < 10; ++n) {
    char szKey[16];
    std::snprintf(szKey, sizeof szKey, "Text%i", n);
    const char *pszText = MenuQuery(pszSection, szKey);
    if (pszText != nullptr)
      PrintAt(MENU_ROW_TEXT0 + n, MENU_COL_TEXT, pszText, MENU_LINE_MAX);
  }
  const char *pszExit1 = MenuQuery(pszSection, "ExitLine1");
  if (pszExit1 != nullptr)
    PrintAt(MENU_ROW_EXIT1, MENU_COL_TEXT, pszExit1, MENU_LINE_MAX);
  const char *pszExit2 = MenuQuery(pszSection, "ExitLine2");
  if (pszExit2 != nullptr)
    PrintAt(MENU_ROW_EXIT2, MENU_COL_TEXT, pszExit2, MENU_LINE_MAX);
}

void PrintParameter(int nRow, const char *pszText) { PrintAt(nRow, MENU_COL_VALUE, pszText, MENU_VALUE_MAX); }

void PrintLine(int nRow, int nColumn, const char *pszText) { PrintAt(nRow, nColumn, pszText, MENU_VALUE_MAX); }

void PrintAnswerLine(const char *pszText) {
  char szOut[160];
  // ESC[2K erases the whole answer row first, so a shorter message leaves no trace of the previous
  // one.
  std::snprintf(szOut, sizeof szOut, "\x1b[%i;%iH\x1b[2K%s", MENU_ROW_ANSWER, MENU_COL_TEXT,
                Cut(pszText, MENU_ANSWER_MAX).c_str());
  std::printf("%s", szOut);
}

void PrintAnswerFromMenu(const char *pszSection, const char *pszKey) {
  const char *pszText = MenuQuery(pszSection, pszKey);
  PrintAnswerLine(pszText != nullptr ? pszText : NO_MENU_TEXT);
}

void PrintNotAvailable() {
  const char *pszText = MenuQuery("GENERAL", "TextNA");
  PrintAnswerLine(pszText != nullptr ? pszText : "not available");
}

void PrintWrongValue(const char *pszInput) {
  const char *pszText = MenuQuery("GENERAL", "WrongValue");
  PrintInputAnswer(pszText != nullptr ? pszText : nullptr, "wrong value \"%s\"", pszInput);
}

void PrintUnknownCMD(const char *pszInput) {
  PrintInputAnswer(MenuQuery("GENERAL", "UnknownCmd"), "unknown command \"%s\"", pszInput);
}

void PrintStatusLine(int nOn) {
  char szOut[160];
  if (nOn == 1) {
    const char *pszText = MenuQuery("GENERAL", "AlarmActive");
    if (pszText != nullptr)
      std::snprintf(szOut, sizeof szOut, "\x1b" "7\x1b[5m\x1b[7m\x1b[%i;%iH%s\x1b[0m\x1b" "8", MENU_ROW_STATUS,
                    MENU_COL_TEXT, Cut(pszText, MENU_LINE_MAX).c_str());
    else
      std::snprintf(szOut, sizeof szOut, "\x1b[5m\x1b[%i;%iHAlarm active\x1b[0m", MENU_ROW_STATUS, MENU_COL_TEXT);
  } else {
    // Turning the status off erases from column 4 to the end of the status row, saving and
    // restoring the cursor around the erase.
    std::snprintf(szOut, sizeof szOut, "\x1b" "7\x1b[%i;%iH\x1b[0K\x1b" "8", MENU_ROW_STATUS, MENU_COL_TEXT);
  }
  std::printf("%s", szOut);
}

const char *TextOnOff(bool bOn) {
  const char *pszText = MenuQuery("GENERAL", bOn ? "TextON" : "TextOFF");
  return pszText != nullptr ? pszText : "";
}

// Only a state of exactly 1 shows the ON text; every other value shows OFF.
void PrintRelayState(unsigned long lState) { PrintLine(MENU_ROW_ANSWER, 20, TextOnOff(lState == 1)); }

void SetPrompt(const char *pszText) {
  std::snprintf(szCurrentPrompt, sizeof szCurrentPrompt, "%s", Cut(pszText, MENU_LINE_MAX).c_str());
}

void SetPromptNormal() {
  const char *pszText = MenuQuery("GENERAL", "Prompt");
  SetPrompt(pszText != nullptr ? pszText : "");
}

void SetPromptFromMenu(const char *pszSection, const char *pszKey) {
  const char *pszText = MenuQuery(pszSection, pszKey);
  SetPrompt(pszText != nullptr ? pszText : NO_MENU_TEXT);
}

const char *CurrentPrompt() { return szCurrentPrompt; }

void PrintPrompt() {
  char szOut[160];
  // The prompt is drawn with a '>' appended but the row is not erased first; ClearAndPrintPrompt
  // erases the row before drawing.
  std::snprintf(szOut, sizeof szOut, "\x1b[%i;%iH%s>", MENU_ROW_PROMPT, MENU_COL_TEXT, szCurrentPrompt);
  std::printf("%s", szOut);
}

void ClearAndPrintPrompt() {
  char szOut[160];
  std::snprintf(szOut, sizeof szOut, "\x1b[%i;%iH\x1b[2K%s>", MENU_ROW_PROMPT, MENU_COL_TEXT, szCurrentPrompt);
  std::printf("%s", szOut);
}

void GetMenuString(const char *pszSection, const char *pszKey, char *pszBuffer, int n) {
  const char *pszText = MenuQuery(pszSection, pszKey);
  // The fallback is 23 characters long and is used only when n is at least 23, so it always fits
  // whole. GetAlarmName passes 22 and therefore gets an empty string.
  if (pszText == nullptr)
    pszText = n > 22 ? "No menu entry available" : "";
  std::strncpy(pszBuffer, pszText, static_cast<size_t>(n));
  // strncpy leaves no terminator when the text has n or more characters, so one is written at
  // index n. The buffer must therefore hold n + 1 bytes.
  pszBuffer[n] = '\0';
}

void GetAlarmName(int nBit, char *pszBuffer) {
  char szKey[16];
  std::snprintf(szKey, sizeof szKey, "Bit%i", nBit);
  GetMenuString("ALARMTEXT", szKey, pszBuffer, MENU_ALARM_NAME_MAX);
}

void PrintErrorScreen() {
  // An empty section makes every lookup fail, so this draws only the header before the answer
  // line.
  PrintMenu("");
  const char *pszText = MenuQuery("GENERAL", "OtherMenuAct");
  if (pszText != nullptr) {
    std::string strText = std::string(pszText) + "\n";
    PrintAnswerLine(strText.c_str());
  } else {
    PrintAnswerLine("Other menu is active\n");
  }
}
