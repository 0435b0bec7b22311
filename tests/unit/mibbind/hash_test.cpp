// The chained hash table and the lookup3 hashes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "hashtable.h"
#include "lookup3.h"

namespace {

uint32_t HashStr(const void *p) {
  const char *psz = static_cast<const char *>(p);
  return hashlittle(psz, std::strlen(psz), 0xFFFF);
}
int EqualStr(const void *p1, const void *p2) {
  return std::strcmp(static_cast<const char *>(p1), static_cast<const char *>(p2)) == 0;
}
/* Every key in one bucket: chains and collisions are exercised. */
uint32_t HashConst(const void *) { return 7; }

int *NewInt(int n) {
  auto pn = static_cast<int *>(std::malloc(sizeof(int)));
  *pn = n;
  return pn;
}

} // namespace

TEST(Lookup3, KnownVectors) {
  // Values published with the reference implementation's self test.
  EXPECT_EQ(hashlittle("", 0, 0), 0xdeadbeefu);
  EXPECT_EQ(hashlittle("", 0, 0xdeadbeef), 0xbd5b7ddeu);
  EXPECT_EQ(hashlittle("Four score and seven years ago", 30, 0), 0x17770551u);
  EXPECT_EQ(hashlittle("Four score and seven years ago", 30, 1), 0xcd628161u);
  // hashword over words equals hashlittle over the same bytes only for
  // empty input; otherwise just check it depends on every word and the seed.
  const uint32_t al[] = {1, 3, 6, 1, 4, 1, 32473, 5, 5000};
  uint32_t l = hashword(al, 9, al[6]);
  EXPECT_NE(l, hashword(al, 8, al[6]));
  EXPECT_NE(l, hashword(al, 9, 0));
  EXPECT_EQ(hashword(al, 0, 5), 0xdeadbeefu + 5);
}

TEST(HashTable, InsertSearchRemoveAndGrow) {
  tstHashTable *pst = CreateHashTable(250, HashStr, EqualStr);
  ASSERT_NE(pst, nullptr);
  EXPECT_EQ(pst->nBuckets, 389u);   // first prime above 250
  for (int n = 0; n < 600; ++n)
    ASSERT_EQ(HashInsert(pst, strdup(("OFS_" + std::to_string(n)).c_str()), NewInt(n)), 1);
  EXPECT_EQ(pst->nBuckets, 1543u);  // 389 -> 769 at 253+1, -> 1543 at 500+1
  for (int n = 0; n < 600; ++n) {
    auto pn = static_cast<int *>(HashSearch(pst, ("OFS_" + std::to_string(n)).c_str()));
    ASSERT_NE(pn, nullptr) << n;
    EXPECT_EQ(*pn, n);
  }
  EXPECT_EQ(HashSearch(pst, "OFS_600"), nullptr);
  auto pn = static_cast<int *>(HashRemove(pst, "OFS_17"));
  ASSERT_NE(pn, nullptr);
  EXPECT_EQ(*pn, 17);
  std::free(pn);
  EXPECT_EQ(HashSearch(pst, "OFS_17"), nullptr);
  EXPECT_EQ(pst->nEntries, 599u);

  std::set<int> seen;
  tstHashIter stIt;
  for (int b = HashIterFirst(pst, &stIt); b; b = HashIterNext(&stIt))
    seen.insert(*static_cast<int *>(stIt.pstEntry->pValue));
  EXPECT_EQ(seen.size(), 599u);
  EXPECT_EQ(seen.count(17), 0u);
  DestroyHashTable(pst, true);
}

TEST(HashTable, EqualKeysLatestFirstAndSizeLimits) {
  tstHashTable *pst = CreateHashTable(10, HashConst, EqualStr);
  ASSERT_NE(pst, nullptr);
  EXPECT_EQ(pst->nBuckets, 53u);
  HashInsert(pst, strdup("a"), NewInt(1));
  HashInsert(pst, strdup("b"), NewInt(2));
  HashInsert(pst, strdup("a"), NewInt(3));
  EXPECT_EQ(*static_cast<int *>(HashSearch(pst, "a")), 3);
  EXPECT_EQ(*static_cast<int *>(HashSearch(pst, "b")), 2);
  std::free(HashRemove(pst, "a"));
  EXPECT_EQ(*static_cast<int *>(HashSearch(pst, "a")), 1);
  // Growth with colliding keys keeps the order of equal keys.
  for (int n = 0; n < 100; ++n)
    HashInsert(pst, strdup("z"), NewInt(100 + n));
  EXPECT_GT(pst->nBuckets, 53u);
  EXPECT_EQ(*static_cast<int *>(HashSearch(pst, "z")), 199);
  DestroyHashTable(pst, true);

  EXPECT_EQ(CreateHashTable((1u << 30) + 1, HashStr, EqualStr), nullptr);
}
