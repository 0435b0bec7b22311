/*
 * The version records of the programs built from these sources, and the
 * macro that places a program's record in its ".krversion" section with the
 * release date, build date and build time of the build.
 *
 * Use once per program, at namespace scope of one source file:
 *   KRVERSION_RECORD(stKRVersion, KRV_ZEBAPP);
 */
#ifndef KRVERSION_DEFS_H
#define KRVERSION_DEFS_H

#include <cstdint>

#include "krversion.h"

enum teKRVersionProgram { KRV_ZEBAPP, KRV_ZEBMENU, KRV_KIRO_SNMPD, KRV_COUNT };

struct tstKRVersionDef {
  const char *pszProgram;
  uint16_t wIdent, wMajor, wMinor, wThird;
  const char *pszVersion;
  const char *pszSWNbr;
  const char *pszProdName;
  uint8_t abyHWCode[8];
  const char *pszDescription;
};

inline constexpr tstKRVersionDef astKRVersionDefs[KRV_COUNT] = {
    {"zebapp", 6, 1, 4, 0, "1.04.0000", "710020", "Network Timeserver ZEB", {5, 0, 0, 0, 255, 255, 255, 255},
     "ZEB Application"},
    {"zebmenu", 6, 1, 4, 0, "1.04.0000", "710020", "Network Timeserver ZEB", {5, 0, 0, 0, 255, 255, 255, 255},
     "ZEB Application"},
    {"kiro-snmpd", 4, 1, 12, 0, "1.12.0000", "710028", "KIRO SNMP Subagent",
     {255, 255, 255, 255, 255, 255, 255, 255}, "KIRO SNMP Subagent"},
};

namespace krversion_detail {

template <size_t N> constexpr void CopyText(char (&szDest)[N], const char *pszSrc) {
  size_t n = 0;
  for (; n + 1 < N && pszSrc[n] != '\0'; ++n)
    szDest[n] = pszSrc[n];
  for (; n < N; ++n)
    szDest[n] = '\0';
}

/* "Aug  7 2025" (the compiler's build date) as "07.08.2025". */
constexpr void ReleaseDateFromBuildDate(char (&szDest)[12], const char *pszBuildDate) {
  constexpr const char *pszMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int nMonth = 0;
  for (int n = 0; n < 12; ++n)
    if (pszMonths[3 * n] == pszBuildDate[0] && pszMonths[3 * n + 1] == pszBuildDate[1] &&
        pszMonths[3 * n + 2] == pszBuildDate[2])
      nMonth = n + 1;
  szDest[0] = pszBuildDate[4] == ' ' ? '0' : pszBuildDate[4];
  szDest[1] = pszBuildDate[5];
  szDest[2] = '.';
  szDest[3] = static_cast<char>('0' + nMonth / 10);
  szDest[4] = static_cast<char>('0' + nMonth % 10);
  szDest[5] = '.';
  for (int n = 0; n < 4; ++n)
    szDest[6 + n] = pszBuildDate[7 + n];
  szDest[10] = '\0';
  szDest[11] = '\0';
}

} // namespace krversion_detail

/* The record of a program, with the given build date ("Mmm dd yyyy") and
 * time ("hh:mm:ss"); the release date is the build date. */
constexpr tstKRVersion MakeKRVersion(const tstKRVersionDef &stDef, const char *pszBuildDate,
                                     const char *pszBuildTime) {
  tstKRVersion st{};
  krversion_detail::CopyText(st.szMagic, KRVERSION_MAGIC);
  st.wIdent = stDef.wIdent;
  st.wMajor = stDef.wMajor;
  st.wMinor = stDef.wMinor;
  st.wThird = stDef.wThird;
  krversion_detail::CopyText(st.szVersion, stDef.pszVersion);
  krversion_detail::ReleaseDateFromBuildDate(st.szReleaseDate, pszBuildDate);
  krversion_detail::CopyText(st.szSWNbr, stDef.pszSWNbr);
  krversion_detail::CopyText(st.szProdName, stDef.pszProdName);
  for (int n = 0; n < 8; ++n)
    st.abyHWCode[n] = stDef.abyHWCode[n];
  krversion_detail::CopyText(st.szDescription, stDef.pszDescription);
  krversion_detail::CopyText(st.szBuildDate, pszBuildDate);
  krversion_detail::CopyText(st.szBuildTime, pszBuildTime);
  return st;
}

/* Defines the program's one record in section ".krversion". */
#define KRVERSION_RECORD(name, program)                                                                   \
  extern const tstKRVersion name;                                                                     \
  __attribute__((section(KRVERSION_SECTION), used)) const tstKRVersion name =                \
      MakeKRVersion(astKRVersionDefs[program], __DATE__, __TIME__)

#endif
