/*
 * Operations of other parts of the daemon that are built separately
 * (configuration file and fills, language table, host name). They are
 * referenced weakly so that the daemon builds before they are linked in; a
 * missing one counts as a failure of its step.
 */
#ifndef EXTDEPS_H
#define EXTDEPS_H

#include <cstdint>

/* Configuration file and fills */
int OpenConfigFile(const char *pszPath) __attribute__((weak));
void CloseConfigFile() __attribute__((weak));
char *ReadConfigFile(const char *pszSection, const char *pszKey) __attribute__((weak));
void FillConfigData() __attribute__((weak));

/* Language table */
int InitMenuTables(int nLanguage) __attribute__((weak));
void ClearMenuTables() __attribute__((weak));
void GetMenuString(const char *pszSection, const char *pszKey, char *pszBuffer, int nLen) __attribute__((weak));

/* Default host name into the factory configuration */
void InitHostname() __attribute__((weak));

#endif
