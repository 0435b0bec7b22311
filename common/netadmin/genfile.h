/*
 * Generated configuration files are collected in memory and written whole
 * with the atomic file write only when complete, so that a crash or a
 * refused value never leaves a half-written file behind.
 */
#ifndef GENFILE_H
#define GENFILE_H

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

struct tstGenFile {
  FILE *pstFile;      /* the content being collected, null when closed */
  char *pszContent;   /* its buffer (owned by the stream until closed) */
  size_t nContentLen;
  char szPath[256];   /* final name */
};

/* Starts the content for pszPath; 0, or -1 (errno set). */
int GenFileOpen(tstGenFile *pstGen, const char *pszPath);
/* Writes the content to the final name (through a link: its target) with
 * mode nMode, replacing the old file in one step; 0, or -1 (the old file
 * stays). */
int GenFileCommit(tstGenFile *pstGen, mode_t nMode);
/* Drops the content; the old file stays. */
void GenFileAbort(tstGenFile *pstGen);

/* True when the text holds a character below a blank or DEL: such a text
 * could add a line to a generated file. */
bool GenTextHasControlChar(const char *pszText);
/* True when every character of the text is in pszAllowed (an empty text
 * passes). */
bool GenTextOnlyChars(const char *pszText, const char *pszAllowed);

#endif
