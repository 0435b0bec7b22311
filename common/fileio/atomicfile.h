// Whole-file writes: a crash at any moment leaves either the old or the new
// file, never a part of one. The new content goes into a temporary file
// beside the target (created exclusively, never through a link), is flushed
// and synced, renamed over the target, and the directory is synced. A
// symbolic link at the target keeps pointing to the new file (the link's
// final target is replaced, not the link). Owner and mode of a file being
// replaced are kept; a new file gets nMode.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// Writes nLen bytes. 0 on success, -1 with errno set.
int WriteFileAtomic(const char *pszPath, const void *pData, size_t nLen, mode_t nMode);

// Lets pfnWrite fill the temporary file through a stdio stream; pfnWrite
// returns false on any failure, which leaves the target untouched.
// 0 on success, -1 with errno set.
int WriteFileAtomicStream(const char *pszPath, mode_t nMode, bool (*pfnWrite)(FILE *pFile, void *pCtx),
                          void *pCtx);

// The path a write to pszPath replaces: pszPath with symbolic links at its
// end followed (at most 16 hops).
void ResolveFinalTarget(const char *pszPath, char *pszOut, size_t nOut);
