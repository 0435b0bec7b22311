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

// As WriteFileAtomic / WriteFileAtomicStream, but the file always gets nMode
// (and the caller's ownership), whatever the file it replaces had: for files
// whose permissions are part of what is written (keys, generated files).
int WriteFileAtomicMode(const char *pszPath, const void *pData, size_t nLen, mode_t nMode);
int WriteFileAtomicStreamMode(const char *pszPath, mode_t nMode, bool (*pfnWrite)(FILE *pFile, void *pCtx),
                              void *pCtx);

// Options of the general forms below.
// AF_FORCE_MODE: the file gets nMode, not the mode of the file it replaces.
// AF_REPLACE_LINK: a symbolic link at pszPath is replaced by the new file,
// never followed: for folders that others can write (/ram, the shell users'
// copies), where a planted link must not redirect the write.
inline constexpr unsigned AF_FORCE_MODE = 0x1;
inline constexpr unsigned AF_REPLACE_LINK = 0x2;
int WriteFileAtomicOpts(const char *pszPath, mode_t nMode, unsigned nOpts, bool (*pfnWrite)(FILE *pFile, void *pCtx),
                        void *pCtx);
int WriteFileAtomicBufferOpts(const char *pszPath, const void *pData, size_t nLen, mode_t nMode, unsigned nOpts);

// The path a write to pszPath replaces: pszPath with symbolic links at its
// end followed (at most 16 hops).
void ResolveFinalTarget(const char *pszPath, char *pszOut, size_t nOut);
