/*
 * Chained hash table used for the offset names and the MIB bindings. Bucket
 * counts come from a fixed prime list; the table grows to the next prime when
 * it holds more than 65 % of its bucket count. A new entry goes to the head of
 * its bucket, so of equal keys the latest is found first. After an insert the
 * table owns key and value (both allocated with malloc).
 */
#ifndef HASHTABLE_H
#define HASHTABLE_H

#include <cstdint>

typedef uint32_t (*tHashFunc)(const void *pKey);
typedef int (*tEqualFunc)(const void *pKey1, const void *pKey2);

struct tstHashEntry {
  void *pKey;
  void *pValue;
  uint32_t lHash;
  tstHashEntry *pstNext;
};

struct tstHashTable {
  unsigned int nBuckets;
  tstHashEntry **apstBucket;
  unsigned int nEntries;
  unsigned int nLoadLimit;
  unsigned int nPrimeIndex;
  tHashFunc pfnHash;
  tEqualFunc pfnEqual;
};

struct tstHashIter {
  tstHashTable *pstTable;
  unsigned int nBucket;
  tstHashEntry *pstEntry;
};

tstHashTable *CreateHashTable(unsigned int nMinSize, tHashFunc pfnHash, tEqualFunc pfnEqual);
/* Returns 1, or 0 when no memory was to be had (key and value stay the caller's). */
int HashInsert(tstHashTable *pstTable, void *pKey, void *pValue);
void *HashSearch(const tstHashTable *pstTable, const void *pKey);
/* Removes the entry found first; returns its value (the caller's now) and frees its key. */
void *HashRemove(tstHashTable *pstTable, const void *pKey);
void DestroyHashTable(tstHashTable *pstTable, bool bFreeValues);

/* Iteration over all entries: HashIterFirst, then HashIterNext until 0. */
int HashIterFirst(tstHashTable *pstTable, tstHashIter *pstIter);
int HashIterNext(tstHashIter *pstIter);

#endif
