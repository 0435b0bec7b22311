/*
 * Collects the library's log lines as "level text" for the tests and passes each one to an
 * optional callback.
 */
#include <string>
#include <vector>

std::vector<std::string> aConfigLog;
std::vector<std::string> aAppliedPasswords;

void (*pfnOnConfigLog)(const std::string &strLine) = nullptr;

void PrintLogMsg(int nLevel, const char *pszText) {
  aConfigLog.push_back(std::to_string(nLevel) + " " + pszText);
  if (pfnOnConfigLog != nullptr)
    pfnOnConfigLog(aConfigLog.back());
}
