/*
 * The menu's screens: configuration screens with their values, the view
 * screens of the status menu and the selection lists.
 */
#ifndef MENUSCREENS_H
#define MENUSCREENS_H

/* Configuration screens (values at column 49). */
void PrintGenMenu();
void PrintNWGenMenu();
void PrintNW_IPV4_Menu();
void PrintNW_IPV6_Menu();
void PrintServicesMenu();
void PrintSNMPMenu();
void PrintSNMPV12cMenu();
void PrintSNMPV3UserMenu(int n);
void PrintSNMPV3ViewMenu(int n);
void PrintTrapMenu();
void PrintTrapSinkMenu(int n);
void PrintMailMenu(int nPage);
void PrintNTPMenu();
void PrintServerMenu(int n);
void PrintBroadcastMenu(int n);
void PrintNTPAuthMenu();
void PrintManualTimeMenu();
void PrintTimeConfigMenu();
void PrintLocalSourceMenu();
void PrintTZServerMenu();
void PrintDCFOutMenu();

/* View screens. */
void PrintSourceInfoParam();
void PrintTimeInfoParam();
void PrintNWInfoMenu(int nPage);
void PrintZEBStateMenu();
void PrintProductInfoMenu();
void PrintVersionsMenu(int nPage);
void PrintNTPQ(int nMode);

/* Lists. */
void PrintAlarmList(const char *pszSection, const unsigned char *pbyBits, int nStart);
void PrintSeasonMenu(int nStart, int nCurrent);
void PrintTZTableMenu();
void PrintHistoryMenu(int *pnPosition);
/* History of explicit files (tests). */
void PrintHistoryFrom(const char *pszCurrent, const char *pszOld, int *pnPosition);

/* The secret rule: eight asterisks when the field holds text, else nothing. */
const char *SecretText(const char *pszValue);
/* Season name of an index, or "Unknown season". */
void SeasonNameText(int nIndex, char *pszOut, int nSize);

#endif
