/* Helpers shared by the files of the network administration. */
#ifndef NWINTERNAL_H
#define NWINTERNAL_H

/* A failed system call: the text and the system's error text on stderr. */
void NwSysError(const char *pszText);
/* A formatted log line. */
void NwLog(int nLevel, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));

#endif
