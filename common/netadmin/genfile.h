/*
 * Generated configuration files are written next to their final place under
 * a temporary name and renamed over it only when complete, so that a crash
 * or a refused value never leaves a half-written file behind.
 */
#ifndef GENFILE_H
#define GENFILE_H

#include <cstdio>
#include <sys/types.h>

struct tstGenFile {
  FILE *pstFile;      /* the temporary file, null when closed */
  char szPath[256];   /* final name */
  char szTemp[272];   /* temporary name in the same folder */
};

/* Creates the temporary file for pszPath; 0, or -1 (errno set). */
int GenFileOpen(tstGenFile *pstGen, const char *pszPath);
/* Flushes, syncs, sets the mode and renames over the final name; 0, or -1
 * (the temporary file is removed, the old file stays). */
int GenFileCommit(tstGenFile *pstGen, mode_t nMode);
/* Drops the temporary file; the old file stays. */
void GenFileAbort(tstGenFile *pstGen);

/* True when the text holds a character below a blank or DEL: such a text
 * could add a line to a generated file. */
bool GenTextHasControlChar(const char *pszText);
/* True when every character of the text is in pszAllowed (an empty text
 * passes). */
bool GenTextOnlyChars(const char *pszText, const char *pszAllowed);

#endif
