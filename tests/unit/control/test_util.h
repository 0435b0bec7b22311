// Small helpers of the alarm and mail tests: file text and broken-down times.
#ifndef ALARM_TEST_UTIL_H
#define ALARM_TEST_UTIL_H

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadFile(const std::string &sPath) {
  std::ifstream oIn(sPath);
  std::stringstream oS;
  oS << oIn.rdbuf();
  return oS.str();
}

inline struct tm Tm(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
  struct tm st{};
  st.tm_year = nYear - 1900;
  st.tm_mon = nMonth - 1;
  st.tm_mday = nDay;
  st.tm_hour = nHour;
  st.tm_min = nMin;
  st.tm_sec = nSec;
  return st;
}

#endif
