/*
 * Small file helpers of the set-up routines: whole files replaced through a
 * temporary file and a rename, so that a crash leaves the old or the new
 * file, never a part.
 */
#ifndef DISCFILE_H
#define DISCFILE_H

#include <string>
#include <sys/types.h>

/* Reads a whole file; false when it cannot be opened or read. */
bool ReadWholeFile(const char *pszPath, std::string *pstrOut);

/* Writes the data to pszTemp (mode), syncs it and renames it to pszPath.
 * pszTemp null: "<path>.tmp". 0, or -1 with errno set (the temporary file is
 * removed again). */
int WriteFileAtomic(const char *pszPath, const std::string &strData, mode_t nMode, const char *pszTemp = nullptr);

/* Copies a file the same way (the copy gets the source's mode). */
int CopyFileAtomic(const char *pszFrom, const char *pszTo);

#endif
