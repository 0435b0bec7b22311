/* The emulator's own log (/var/log/twin/emulator.log) and standard error */
#ifndef EMU_LOG_H
#define EMU_LOG_H

#include <string>

void EmuLogOpen(const std::string &strPath);
void EmuLog(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));

#endif
