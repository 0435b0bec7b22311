/*
 * Host and domain names: labels of letters, digits and hyphens separated by
 * single dots, each beginning and ending with a letter or digit.
 */
#include <regex.h>

#include <cstring>

#include "validate.h"

namespace {

const char *const kpszLabelPattern =
    "^([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9-]*[A-Za-z0-9])(\\.([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9-]*[A-Za-z0-9]))*$";

/* The pattern is matched newline-sensitively, so a text with a line break
 * (or any other control character) is refused before it is matched: it could
 * otherwise match on its first line alone. */
bool HasControlChar(const char *pszText) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(pszText); *p != 0; p++) {
    if (*p < 0x20 || *p == 0x7F)
      return true;
  }
  return false;
}

int MatchLabels(const char *pszText, const char *pszNoMatch) {
  if (HasControlChar(pszText)) {
    PrintLogMsg(VALIDATE_LOG_INFO, pszNoMatch);
    return 0;
  }
  regex_t stRegex;
  if (regcomp(&stRegex, kpszLabelPattern, REG_EXTENDED | REG_NEWLINE | REG_NOSUB) != 0)
    return 0;
  const int nResult = regexec(&stRegex, pszText, 0, nullptr, 0);
  regfree(&stRegex);
  if (nResult != 0) {
    PrintLogMsg(VALIDATE_LOG_INFO, pszNoMatch);
    return 0;
  }
  return 1;
}

} // namespace

int ValidateNetworkHostname(const char *pszText) {
  if (pszText == nullptr || std::strlen(pszText) > static_cast<size_t>(VALIDATE_HOSTNAME_MAX))
    return 0;
  return MatchLabels(pszText, VALIDATE_TXT_NO_MATCH);
}

int ValidateNetworkDomainname(const char *pszText, bool bEmptyAllowed) {
  if (pszText == nullptr || std::strlen(pszText) > static_cast<size_t>(VALIDATE_DOMAIN_MAX))
    return 0;
  if (pszText[0] == '\0' && bEmptyAllowed)
    return 1;
  return MatchLabels(pszText, VALIDATE_TXT_NO_MATCH_DOMAIN);
}
