/*
 * Shared data buffer layout: the OFS_* offsets, the field table used to write
 * the offset file, and the offset file writer.
 */
#ifndef DATAOFS_H
#define DATAOFS_H

#include <cstdio>

#include "dataofs_table.h"
#include "shmconst.h"
#include "zebstate.h"

/* The offsets as compiled-in constants (zebapp, zebmenu). */
enum teDataOfs : int {
#define ZEB_OFS_ENUM(name, ofs, slot) name = (ofs),
  ZEB_DATAOFS_TABLE(ZEB_OFS_ENUM)
#undef ZEB_OFS_ENUM
};

/* One row of the layout. */
struct tstDataOfsEntry {
  const char *pszName;
  int nOffset;
  int nSlot;
};

inline constexpr tstDataOfsEntry astDataOfsTable[] = {
#define ZEB_OFS_ROW(name, ofs, slot) {#name, (ofs), (slot)},
    ZEB_DATAOFS_TABLE(ZEB_OFS_ROW)
#undef ZEB_OFS_ROW
};

inline constexpr int nDataOfsCount = static_cast<int>(sizeof(astDataOfsTable) / sizeof(astDataOfsTable[0]));

/* Path of the offset file read by the web backend and the SNMP subagent. */
inline constexpr const char *DATAOFS_FILE = "/ram/dataofs";

/* Every field must start where the previous one's slot ends, and the last
 * slot must end exactly at the end of the buffer. */
constexpr bool DataOfsTableIsContiguous() {
  int nNext = 0;
  for (const tstDataOfsEntry &st : astDataOfsTable) {
    if (st.nOffset != nNext || st.nSlot < 0)
      return false;
    nNext = st.nOffset + st.nSlot;
  }
  return nNext == CONFIG_BUFFER_SIZE;
}
static_assert(DataOfsTableIsContiguous(), "shared buffer layout has a gap, an overlap or a wrong end");
static_assert(nDataOfsCount == 252, "shared buffer layout must name 252 fields");
static_assert(OFS_SYSTEM_RESERVE + 20 == CONFIG_BUFFER_SIZE);

/* Writes the offset file lines (one per field, then the notification mask) to
 * an open stream. Returns 0, or -1 when a write failed. */
int WriteDataOffset(FILE *pstFile);

/* Writes /ram/dataofs. The file is written beside and renamed into place, so
 * that a reader never sees half a file. When it cannot be created nothing is
 * written and start-up goes on. */
void PrintDataOffset();

/* Same, for another path (used by tools and tests). Returns 0 or -1. */
int PrintDataOffsetTo(const char *pszPath);

#endif
