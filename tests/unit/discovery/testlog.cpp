/*
 * Keeps the code under test's log lines in one static vector, each prefixed with its level and a
 * space, for tests to clear and search.
 */
#include "testlog.h"

#include <algorithm>

std::vector<std::string> &CaughtLog() {
  static std::vector<std::string> v;
  return v;
}

bool LogHas(const std::string &strText) {
  const auto &v = CaughtLog();
  return std::any_of(v.begin(), v.end(), [&](const std::string &s) { return s.find(strText) != std::string::npos; });
}

void PrintLogMsg(int nLevel, const char *pszText) { CaughtLog().push_back(std::to_string(nLevel) + " " + pszText); }
