/* Internals of the MIB binding shared by its source files. */
#ifndef MIBBIND_INTERNAL_H
#define MIBBIND_INTERNAL_H

#include <cstdio>

/* Fills a new offset table from an open stream; returns 1 when anything was
 * stored. */
int LoadOffsetHashTableFromStream(FILE *pstFile);
void DestroyOffsetHashTable();
/* Effective size measured under the buffer lock. */
int GetKiroVarSizeLocked(const unsigned char *pbyAddr, int nLength, int nVarType);
/* Bytes from an address to the end of its area; -1 outside. */
long KiroVarBytesAvailable(const unsigned char *pbyAddr);

#endif
