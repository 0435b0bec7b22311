/*
 * Language table and drawing primitives of the console menu. Every primitive
 * formats into a local buffer and writes it with one printf; none flushes
 * (the input loop flushes standard output).
 */
#ifndef MENUTEXT_H
#define MENUTEXT_H

/* Product variant: 0 = ZEB, 1 = ZEB IT. */
extern unsigned char byZEBType;

/* Screen geometry (rows and columns as in "\e[row;colH"). */
inline constexpr int MENU_ROW_TITLE = 2;
inline constexpr int MENU_ROW_UNDERLINE = 3;
inline constexpr int MENU_ROW_PAGE = 5;
inline constexpr int MENU_ROW_TEXT0 = 5;
inline constexpr int MENU_ROW_EXIT1 = 15;
inline constexpr int MENU_ROW_EXIT2 = 16;
inline constexpr int MENU_ROW_ANSWER = 18;
inline constexpr int MENU_ROW_PROMPT = 20;
inline constexpr int MENU_ROW_CLEARED = 21;
inline constexpr int MENU_ROW_STATUS = 22;
inline constexpr int MENU_COL_TEXT = 4;
inline constexpr int MENU_COL_VALUE = 49;
inline constexpr int MENU_COL_LIST2 = 39;

inline constexpr int MENU_LINE_MAX = 58;
inline constexpr int MENU_VALUE_MAX = 65;
inline constexpr int MENU_ANSWER_MAX = 61;
inline constexpr int MENU_INPUT_SHOWN_MAX = 44;
inline constexpr int MENU_ALARM_NAME_MAX = 22;

inline constexpr const char *MENU_TITLE_ZEB = "Network Timeserver - ZEB  Kemra-Vold AG";
inline constexpr const char *MENU_TITLE_ZEB_IT = "Network Timeserver IT - ZEB IT  Kemra-Vold AG";
inline constexpr const char *MENU_LANG_PATH = "/zebapp/bin/Language";

/* Loads "/zebapp/bin/Language<n>.res"; 1, or 0 with a message when it
 * cannot be loaded (the table stays empty). */
int InitMenuTables(int nLanguage);
/* Same for another file name prefix (tests). */
int InitMenuTablesFrom(const char *pszPrefix, int nLanguage);
void ClearMenuTables();
/* The key's text, or null when the table or the key is missing. */
const char *MenuQuery(const char *pszSection, const char *pszKey);

void ClearScreen();
/* Erases rows 1 to 21 and writes the title and its underline. */
void PrintScreenHeader();
void PrintMenu(const char *pszSection);
void PrintParameter(int nRow, const char *pszText);
void PrintLine(int nRow, int nColumn, const char *pszText);
void PrintAnswerLine(const char *pszText);
void PrintAnswerFromMenu(const char *pszSection, const char *pszKey);
void PrintNotAvailable();
void PrintWrongValue(const char *pszInput);
void PrintUnknownCMD(const char *pszInput);
void PrintStatusLine(int nOn);
void PrintRelayState(unsigned long lState);
void SetPromptNormal();
void SetPromptFromMenu(const char *pszSection, const char *pszKey);
void SetPrompt(const char *pszText);
const char *CurrentPrompt();
void PrintPrompt();
void ClearAndPrintPrompt();
void GetMenuString(const char *pszSection, const char *pszKey, char *pszBuffer, int n);
void GetAlarmName(int nBit, char *pszBuffer);
void PrintErrorScreen();

/* GENERAL TextON / TextOFF. */
const char *TextOnOff(bool bOn);
/* The title of the product variant. */
const char *MenuTitle();

#endif
