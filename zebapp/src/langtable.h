/*
 * The language table: the texts of /zebapp/bin/Language<n>.res (INI format),
 * loaded once at start and read by the alarm names, the version display and
 * the status texts. Shared by all threads; loaded and released by the main
 * thread while no worker runs.
 */
#ifndef LANGTABLE_H
#define LANGTABLE_H

inline constexpr const char *LANGUAGE_FILE_BASE = "/zebapp/bin/Language";
inline constexpr const char *MENU_NO_ENTRY = "No menu entry available";
inline constexpr int ALARM_NAME_LEN = 22;

/* Loads language n; 1, or 0 with "InitMenuTables: no Language file" printed. */
int InitMenuTables(int nLanguage);
/* Releases the table (nothing happens when none is loaded). */
void ClearMenuTables();
/* Copies at most nLen characters of the key's text into pszBuffer and
 * terminates it at nLen (the buffer holds nLen + 1 bytes). A missing key
 * gives "No menu entry available" when nLen > 22, else an empty text. */
void GetMenuString(const char *pszSection, const char *pszKey, char *pszBuffer, int nLen);
/* Name of alarm nBit: section ALARMTEXT, key "Bit<n>", at most 22
 * characters (buffer of 23); without an entry the first 22 characters of
 * "No menu entry available". */
void GetAlarmName(int nBit, char *pszBuffer);

#endif
