// The offset hash table: OFS_* names (and constants) from the offset file.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lookup3.h"
#include "mibbind.h"
#include "mibbind_internal.h"

namespace {

constexpr unsigned int OFFSET_TABLE_MIN = 500;
constexpr int OFFSET_LINE_BUF = 128;

// Hashes the whole terminated name, and EqualName compares it the same way, so keys must be
// terminated strings.
uint32_t HashName(const void *pKey) {
  const char *psz = static_cast<const char *>(pKey);
  return hashlittle(psz, std::strlen(psz), 0xFFFF);
}

int EqualName(const void *p1, const void *p2) {
  return std::strcmp(static_cast<const char *>(p1), static_cast<const char *>(p2)) == 0;
}

tstHashTable *pstOffsetTable = nullptr;
bool bOffsetsLoaded = false;

} // namespace

namespace {

// Reads "NAME value" lines, counting them for the log. A line without both fields is logged and
// skipped; a line whose allocation or insert fails is skipped without a log. Returns 1 when at
// least one pair was stored, so a file holding only bad lines gives 0.
int LoadOffsetStream(FILE *pstFile) {
  char szLine[OFFSET_LINE_BUF];
  int nLine = 0;
  int nStored = 0;
  while (std::fgets(szLine, sizeof(szLine), pstFile) != nullptr) {
    ++nLine;
    char szName[OFFSET_LINE_BUF];
    int nValue = 0;
    if (std::sscanf(szLine, "%127s %d", szName, &nValue) != 2) {
      snmp_log(LOG_ERR, "Error in offset mapping file on line %d! Line skipped!\n", nLine);
      continue;
    }
    char *pszKey = strdup(szName);
    auto plValue = static_cast<int32_t *>(std::malloc(sizeof(int32_t)));
    if (pszKey == nullptr || plValue == nullptr || !HashInsert(pstOffsetTable, pszKey, plValue)) {
      std::free(pszKey);
      std::free(plValue);
      continue;
    }
    *plValue = nValue;
    ++nStored;
  }
  return nStored > 0 ? 1 : 0;
}

} // namespace

namespace {

bool NewOffsetTable() {
  // The flag is set first, so a failed creation or a missing file still counts as loaded and
  // GetOffsetByName does not retry on every call. Only DestroyOffsetHashTable clears the flag.
  bOffsetsLoaded = true;
  // The earlier table is destroyed before the new one is made, so a reload replaces the entries
  // and never merges them.
  DestroyHashTable(pstOffsetTable, true);
  pstOffsetTable = CreateHashTable(OFFSET_TABLE_MIN, HashName, EqualName);
  if (pstOffsetTable == nullptr) {
    snmp_log(LOG_ERR, "Ran out of memory allocating a offset hash table!\n");
    return false;
  }
  return true;
}

} // namespace

int LoadOffsetHashTableFromStream(FILE *pstFile) {
  if (!NewOffsetTable())
    return 0;
  return LoadOffsetStream(pstFile);
}

int LoadOffsetHashTableFrom(const char *pszPath) {
  if (!NewOffsetTable())
    return 0;
  FILE *pstFile = std::fopen(pszPath, "r");
  if (pstFile == nullptr) {
    snmp_log(LOG_ERR, "Cannot open offset mapping file %s!\n", pszPath);
    // The new empty table stays in place, so later lookups find nothing.
    return 0;
  }
  int nResult = LoadOffsetStream(pstFile);
  std::fclose(pstFile);
  return nResult;
}

int LoadOffsetHashTable() { return LoadOffsetHashTableFrom(MIBBIND_OFFSET_FILE); }

int GetOffsetByName(const char *pszName, size_t nNameLen, int32_t *plValue) {
  // The first lookup loads the default file on demand.
  if (!bOffsetsLoaded)
    LoadOffsetHashTable();
  if (pszName == nullptr || nNameLen > static_cast<size_t>(MIBBIND_MAX_NAME))
    return 0;
  // The name need not end at nNameLen, so it is copied into a terminated buffer of at most 127
  // characters for the string hash.
  char szKey[MIBBIND_MAX_NAME + 1];
  std::memcpy(szKey, pszName, nNameLen);
  szKey[nNameLen] = '\0';
  auto plFound = static_cast<int32_t *>(HashSearch(pstOffsetTable, szKey));
  if (plFound == nullptr)
    return 0;
  if (plValue != nullptr)
    *plValue = *plFound;
  return 1;
}

void DestroyOffsetHashTable() {
  DestroyHashTable(pstOffsetTable, true);
  pstOffsetTable = nullptr;
  bOffsetsLoaded = false;
}
