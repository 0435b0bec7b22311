/* The emulator's log: standard error (the twin's init appends it to
 * /var/log/twin/emulator.log), or a file named with --log-file */
#ifndef EMU_LOG_H
#define EMU_LOG_H

#include <string>

void EmuLogOpen(const std::string &strPath);
void EmuLog(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));

#endif
