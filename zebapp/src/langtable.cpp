/*
 * Holds the loaded language table in a file-local pointer and copies its texts into caller
 * buffers. InitMenuTables releases any previous table before loading. Both readers fall back to a
 * fixed text when no table is loaded or the key is missing.
 */
#include "langtable.h"

#include <cstdio>
#include <cstring>

#include "filehand/mini.h"
#include "filehand/langfile.h"

namespace {
ListStruct *pstLanguageTable = nullptr;
} // namespace

int InitMenuTables(int nLanguage) {
  ClearMenuTables();
  pstLanguageTable = LoadLanguageFile(LANGUAGE_FILE_BASE, nLanguage);
  return pstLanguageTable != nullptr ? 1 : 0;
}

void ClearMenuTables() {
  if (pstLanguageTable == nullptr)
    return;
  DisposeIniFile(pstLanguageTable);
  pstLanguageTable = nullptr;
}

void GetMenuString(const char *pszSection, const char *pszKey, char *pszBuffer, int nLen) {
  if (pszBuffer == nullptr || nLen < 0)
    return;
  const char *pszText = pstLanguageTable != nullptr ? QueryIniFile(pstLanguageTable, pszSection, pszKey) : nullptr;
  if (pszText == nullptr)
    pszText = nLen > 22 ? MENU_NO_ENTRY : "";
  // strnlen caps the copy at nLen, so a longer text is cut and the terminator lands at index nLen
  // at most.
  size_t nCopy = strnlen(pszText, static_cast<size_t>(nLen));
  std::memcpy(pszBuffer, pszText, nCopy);
  pszBuffer[nCopy] = '\0';
}

void GetAlarmName(int nBit, char *pszBuffer) {
  char szKey[16];
  std::snprintf(szKey, sizeof szKey, "Bit%i", nBit);
  // An alarm without a name still shows something in the alarm log and the
  // notifications: the fall-back text cut to the name width.
  const char *pszText = pstLanguageTable != nullptr ? QueryIniFile(pstLanguageTable, "ALARMTEXT", szKey) : nullptr;
  const char *pszName = pszText != nullptr ? pszText : MENU_NO_ENTRY;
  // Cut at 22 characters, so the caller's buffer needs 23 bytes.
  size_t nCopy = strnlen(pszName, ALARM_NAME_LEN);
  std::memcpy(pszBuffer, pszName, nCopy);
  pszBuffer[nCopy] = '\0';
}
