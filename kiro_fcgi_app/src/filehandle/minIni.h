/*
 * The small INI reader of the web backend (language files, the list of
 * fields saved without confirmation, the download permissions, alarm texts).
 * Every call opens, scans and closes the file; nothing is cached.
 */
#ifndef MININI_H
#define MININI_H

#include <cstddef>

/* Copies the value of key in section into pszOut (at most nSize - 1 bytes,
 * zero-terminated); the default when file, section or key is missing.
 * Returns the length copied. */
int ini_gets(const char *pszSection, const char *pszKey, const char *pszDefault, char *pszOut, size_t nSize,
             const char *pszFile);

/* Boolean value: first character Y, 1, T true; N, 0, F false; anything
 * else (or nothing) the default. */
int ini_getbool(const char *pszSection, const char *pszKey, int bDefault, const char *pszFile);

#endif
