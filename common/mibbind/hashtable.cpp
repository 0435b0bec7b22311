/*
 * Keeps key and value pointers in singly linked chains hung off a calloc'd bucket array whose size
 * is always a prime from alPrimes, with nPrimeIndex recording which one. CreateHashTable picks the
 * starting prime. HashInsert calls Grow before adding whenever the new entry count would pass
 * nLoadLimit. HashSearch and HashRemove walk only the chain chosen by the stored hash modulo the
 * bucket count. The iterator walks buckets in index order and each chain from its head, keeping
 * its position in tstHashIter.
 */
#include "hashtable.h"

#include <cstdlib>

namespace {

// Each prime is about double the one before, so each Grow roughly doubles the bucket count; the
// last entry is where growth stops.
constexpr unsigned int alPrimes[] = {
    53,       97,       193,       389,       769,       1543,      3079,      6151,      12289,
    24593,    49157,    98317,     196613,    393241,    786433,    1572869,   3145739,   6291469,
    12582917, 25165843, 50331653,  100663319, 201326611, 402653189, 805306457, 1610612741};
constexpr unsigned int nPrimeCount = sizeof(alPrimes) / sizeof(alPrimes[0]);

// Example: 53 buckets give (3445 + 99) / 100 = 35, so the 36th insert grows the table to 97. The
// 64-bit product keeps 1610612741 * 65 from overflowing.
unsigned int LoadLimit(unsigned int nBuckets) {
  /* ceil(buckets * 0.65) */
  return static_cast<unsigned int>((static_cast<unsigned long long>(nBuckets) * 65 + 99) / 100);
}

void Grow(tstHashTable *pstTable) {
  // At the last prime, or when calloc fails, the old buckets stay and chains just get longer; the
  // insert that asked for growth still goes ahead.
  if (pstTable->nPrimeIndex + 1 >= nPrimeCount)
    return;
  unsigned int nNew = alPrimes[pstTable->nPrimeIndex + 1];
  auto apstNew = static_cast<tstHashEntry **>(std::calloc(nNew, sizeof(tstHashEntry *)));
  if (apstNew == nullptr)
    return;
  // Entries are relinked, not copied, so pointers to them stay valid, and the stored lHash is
  // reused so pfnHash is not called again.
  for (unsigned int n = 0; n < pstTable->nBuckets; ++n) {
    /* Walk each old chain from its tail end so that entries of equal keys
     * keep their order in the new chain. */
    tstHashEntry *pstRev = nullptr;
    for (tstHashEntry *pst = pstTable->apstBucket[n]; pst != nullptr;) {
      tstHashEntry *pstNext = pst->pstNext;
      pst->pstNext = pstRev;
      pstRev = pst;
      pst = pstNext;
    }
    // Example: old chain A, B, C (A newest) is reversed to C, B, A; pushing each onto its new head
    // leaves A before B before C wherever they share a bucket.
    while (pstRev != nullptr) {
      tstHashEntry *pstNext = pstRev->pstNext;
      unsigned int nIdx = pstRev->lHash % nNew;
      pstRev->pstNext = apstNew[nIdx];
      apstNew[nIdx] = pstRev;
      pstRev = pstNext;
    }
  }
  // The old array is freed only after every entry has moved.
  std::free(pstTable->apstBucket);
  pstTable->apstBucket = apstNew;
  pstTable->nBuckets = nNew;
  pstTable->nPrimeIndex++;
  pstTable->nLoadLimit = LoadLimit(nNew);
}

} // namespace

// The first prime above nMinSize is chosen, capped at the last one: 0 gives 53, and 100 gives 193.
tstHashTable *CreateHashTable(unsigned int nMinSize, tHashFunc pfnHash, tEqualFunc pfnEqual) {
  if (nMinSize > (1u << 30) || pfnHash == nullptr || pfnEqual == nullptr)
    return nullptr;
  unsigned int nIdx = 0;
  while (nIdx + 1 < nPrimeCount && alPrimes[nIdx] <= nMinSize)
    ++nIdx;
  auto pstTable = static_cast<tstHashTable *>(std::calloc(1, sizeof(tstHashTable)));
  if (pstTable == nullptr)
    return nullptr;
  pstTable->apstBucket = static_cast<tstHashEntry **>(std::calloc(alPrimes[nIdx], sizeof(tstHashEntry *)));
  if (pstTable->apstBucket == nullptr) {
    std::free(pstTable);
    return nullptr;
  }
  pstTable->nBuckets = alPrimes[nIdx];
  pstTable->nPrimeIndex = nIdx;
  pstTable->nLoadLimit = LoadLimit(pstTable->nBuckets);
  pstTable->pfnHash = pfnHash;
  pstTable->pfnEqual = pfnEqual;
  return pstTable;
}

int HashInsert(tstHashTable *pstTable, void *pKey, void *pValue) {
  if (pstTable == nullptr)
    return 0;
  // Growth runs before the entry is allocated, so the bucket index below already uses the new
  // bucket count.
  if (pstTable->nEntries + 1 > pstTable->nLoadLimit)
    Grow(pstTable);
  auto pstEntry = static_cast<tstHashEntry *>(std::malloc(sizeof(tstHashEntry)));
  if (pstEntry == nullptr)
    return 0;
  pstEntry->pKey = pKey;
  pstEntry->pValue = pValue;
  // The stored hash lets lookups skip pfnEqual unless the hashes match.
  pstEntry->lHash = pstTable->pfnHash(pKey);
  unsigned int nIdx = pstEntry->lHash % pstTable->nBuckets;
  pstEntry->pstNext = pstTable->apstBucket[nIdx];
  pstTable->apstBucket[nIdx] = pstEntry;
  pstTable->nEntries++;
  return 1;
}

void *HashSearch(const tstHashTable *pstTable, const void *pKey) {
  if (pstTable == nullptr)
    return nullptr;
  uint32_t lHash = pstTable->pfnHash(pKey);
  for (tstHashEntry *pst = pstTable->apstBucket[lHash % pstTable->nBuckets]; pst != nullptr; pst = pst->pstNext) {
    if (pst->lHash == lHash && pstTable->pfnEqual(pKey, pst->pKey))
      return pst->pValue;
  }
  // A miss and a stored null value both return nullptr.
  return nullptr;
}

void *HashRemove(tstHashTable *pstTable, const void *pKey) {
  if (pstTable == nullptr)
    return nullptr;
  uint32_t lHash = pstTable->pfnHash(pKey);
  // Holding a pointer to the link lets a head entry and an inner entry be unlinked the same way.
  tstHashEntry **ppst = &pstTable->apstBucket[lHash % pstTable->nBuckets];
  for (; *ppst != nullptr; ppst = &(*ppst)->pstNext) {
    tstHashEntry *pst = *ppst;
    if (pst->lHash == lHash && pstTable->pfnEqual(pKey, pst->pKey)) {
      *ppst = pst->pstNext;
      void *pValue = pst->pValue;
      // The key is released with free, so keys must come from malloc.
      std::free(pst->pKey);
      std::free(pst);
      pstTable->nEntries--;
      return pValue;
    }
  }
  return nullptr;
}

// Keys are always freed; values are freed only with bFreeValues, otherwise they stay the caller's.
void DestroyHashTable(tstHashTable *pstTable, bool bFreeValues) {
  if (pstTable == nullptr)
    return;
  for (unsigned int n = 0; n < pstTable->nBuckets; ++n) {
    for (tstHashEntry *pst = pstTable->apstBucket[n]; pst != nullptr;) {
      tstHashEntry *pstNext = pst->pstNext;
      std::free(pst->pKey);
      if (bFreeValues)
        std::free(pst->pValue);
      std::free(pst);
      pst = pstNext;
    }
  }
  std::free(pstTable->apstBucket);
  std::free(pstTable);
}

// The fields are set before the null check, so a following HashIterNext on a null table returns 0.
int HashIterFirst(tstHashTable *pstTable, tstHashIter *pstIter) {
  pstIter->pstTable = pstTable;
  pstIter->nBucket = 0;
  pstIter->pstEntry = nullptr;
  if (pstTable == nullptr)
    return 0;
  for (; pstIter->nBucket < pstTable->nBuckets; ++pstIter->nBucket) {
    if (pstTable->apstBucket[pstIter->nBucket] != nullptr) {
      pstIter->pstEntry = pstTable->apstBucket[pstIter->nBucket];
      return 1;
    }
  }
  return 0;
}

// The current entry must still be allocated, since its pstNext is read; a Grow during iteration
// relinks every chain.
int HashIterNext(tstHashIter *pstIter) {
  if (pstIter->pstEntry == nullptr)
    return 0;
  if (pstIter->pstEntry->pstNext != nullptr) {
    pstIter->pstEntry = pstIter->pstEntry->pstNext;
    return 1;
  }
  for (++pstIter->nBucket; pstIter->nBucket < pstIter->pstTable->nBuckets; ++pstIter->nBucket) {
    if (pstIter->pstTable->apstBucket[pstIter->nBucket] != nullptr) {
      pstIter->pstEntry = pstIter->pstTable->apstBucket[pstIter->nBucket];
      return 1;
    }
  }
  pstIter->pstEntry = nullptr;
  return 0;
}
