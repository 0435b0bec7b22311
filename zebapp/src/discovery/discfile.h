/*
 * Small file helpers of the set-up routines: whole files replaced in one
 * step, so that a crash leaves the old or the new file, never a part.
 */
#ifndef DISCFILE_H
#define DISCFILE_H

#include <string>
#include <sys/types.h>

/* Reads a whole file; false when it cannot be opened or read. */
bool ReadWholeFile(const char *pszPath, std::string *pstrOut);

/* Replaces the file whole with the data, mode nMode (the atomic file write of
 * common/fileio; a link at the path is replaced, not followed); 0, or -1 with
 * errno set (the old file stays). */
int WriteFileAtomic(const char *pszPath, const std::string &strData, mode_t nMode);

/* Copies a file the same way (the copy gets the source's mode). */
int CopyFileAtomic(const char *pszFrom, const char *pszTo);

#endif
