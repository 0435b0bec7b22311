/*
 * Binding of MIB objects to shared-data fields, shared by the web backend and
 * the SNMP subagent.
 *
 * The offset file (/ram/dataofs) gives each OFS_* name its offset; the MIB
 * files under /etc/snmp/mibs carry in the REFERENCE clause of every served
 * object the OFS_* name, the declared length and the storage type of its
 * field ("name, length, type"; a table: "name, min rows, max rows, min
 * column, max column, {{length, type}, ...}"). From both, hash tables map an
 * object identifier to its binding record.
 *
 * Every shared-data read or write through the bindings is one field copy
 * under the buffer's semaphore.
 */
#ifndef MIBBIND_H
#define MIBBIND_H

#include <cstddef>
#include <cstdint>

#include "hashtable.h"

struct tree;

/* Storage types of a field, as named in a REFERENCE clause. */
enum teVarType : int {
  VARTYPE_UNKNOWN = 0,
  VARTYPE_STRING = 1,
  VARTYPE_BYTE = 2,
  VARTYPE_WORD = 3,
  VARTYPE_DWORD = 4,
  VARTYPE_QWORD = 5,
  VARTYPE_INTEGER = 6,
  VARTYPE_BYTEARR = 7,
  VARTYPE_WORDARR = 8,
  VARTYPE_DWORDARR = 9,
  VARTYPE_QWORDARR = 10,
  VARTYPE_FLOAT = 11,
  VARTYPE_STRUCTARR = 12,
  VARTYPE_SIGNED_BYTE = 13,
};

inline constexpr const char *MIBBIND_OFFSET_FILE = "/ram/dataofs";
inline constexpr const char *MIBBIND_MIB_DIR = "/etc/snmp/mibs";
inline constexpr const char *MIBBIND_ENTERPRISE_LABEL = "dervanta";
inline constexpr int MIBBIND_MAX_OID = 128;
inline constexpr int MIBBIND_MAX_COLUMNS = 20;
inline constexpr int MIBBIND_MAX_NAME = 127;

/* The three offsets that stand for the common MIB's version text. */
inline constexpr int MIBBIND_VERSION_OFS_FIRST = 1812063455;
inline constexpr int MIBBIND_VERSION_OFS_LAST = 1812063457;
inline constexpr const char *MIBBIND_VERSION_TEXT = "Kiro Common MIB V1.00.000";

/* Binding of a scalar object. */
struct tstVarInfo {
  int nOffset;
  int nLength;
  int nVarType;
  int nAsnType;
  struct tree *pstNode;
};

/* One column of a table binding. */
struct tstColumnInfo {
  int nLength;
  int nVarType;
  int nAsnType;
  int bIndex;
  struct tree *pstNode;
};

/* Binding of a table object; column records by sub-identifier (1..20). */
struct tstTableInfo {
  int nOffset;
  int nMinRows;
  int nMaxRows;
  int nMinColumn;
  int nMaxColumn;
  int nRowSize;
  int nColumnCount;
  struct tree *pstNode;
  tstColumnInfo astColumn[MIBBIND_MAX_COLUMNS + 1];
};

/* Which program binds: the two differ in log texts and in what they keep. */
enum teMibBindMode : int { MIBBIND_SUBAGENT = 0, MIBBIND_WEB = 1 };

/* Called by LoadOIDs for each binding made (the subagent registers handlers
 * here) and for each notification definition. Any of them may be null. */
struct tstMibBindHooks {
  void (*pfnScalar)(const uint32_t *alOid, int nOidLen, tstVarInfo *pstInfo, void *pUser);
  void (*pfnTable)(const uint32_t *alOid, int nOidLen, const tstTableInfo *pstInfo, void *pUser);
  void (*pfnNotification)(struct tree *pstNode, void *pUser);
  void *pUser;
};

/* --- offset file --- */
int LoadOffsetHashTable();
/* Same, from a given path (tools and tests). */
int LoadOffsetHashTableFrom(const char *pszPath);
int GetOffsetByName(const char *pszName, size_t nNameLen, int32_t *plValue);
int ParseVarType(const char *pszName);

/* --- shared segment --- */
/* Attaches the shared data buffer (no create). Returns true when attached. */
bool MibBindAttachBuffer();
void MibBindDetachBuffer();
unsigned char *GetKiroVarAddr(int nOffset);
int GetKiroVarSize(const unsigned char *pbyAddr, int nLength, int nVarType);
/* Writes a value into its field (cut or zero-filled to the declared length;
 * an odd-length text field also gets a zero behind it). Returns 0 when
 * written, -1 when nothing was written (no address, no value, or the field
 * would reach past its area); both cases are logged. */
int SetKiroVar(int nOffset, int nAsnType, int nLength, size_t nValueLen, const void *pValue);
/* Clears the bits of byMask in the first byte of a field in one locked
 * section; returns the bits that were set, or -1 without address. */
int TestAndClearKiroBits(int nOffset, unsigned char byMask);
/* Copies up to nMax bytes of a field out of the segment under the lock;
 * returns the count copied (bounded by the segment's end), or -1. */
int ReadKiroVar(int nOffset, unsigned char *pbyDest, int nMax);

/* --- bindings --- */
/* Creates the data hash table (and in web mode the table hash table). */
bool CreateBindTables(int nMode);
/* Initialises the MIB parser for /etc/snmp/mibs and reads the module by
 * name. Returns the tree head, or null. */
struct tree *MibBindReadModule(const char *pszModule);
/* The enterprise node, when it exists with its label; else null. */
struct tree *MibBindEnterpriseNode(struct tree *pstHead);
void LoadOIDs(struct tree *pstStart, const char *pszModule, int nMode, const tstMibBindHooks *pstHooks);
tstVarInfo *FindVarInfo(const uint32_t *alOid, size_t nOidLen, int bLog);
tstTableInfo *FindTableInfo(const uint32_t *alOid, size_t nOidLen);

/* Offset of a table cell: rows (numbered from 1) lie back to back from the
 * table's offset; inside a row the non-index columns follow each other in
 * sub-identifier order. -1 for a row outside 1..max rows, an unknown column
 * or the index column. */
int GetTableCellOffset(const tstTableInfo *pstTable, int nRow, int nColumn);

/* Parsing steps of a table clause, exposed for the tests. */
int ParseColumnDef(const char *pszReference, int nColumn, const char *pszTable, int *pnLength, int *pnVarType);

/* Resolves a node name for the web backend. On success returns 1 and fills
 * the outputs (either binding may be null); on failure 0. */
struct tstVarLookup {
  tstVarInfo *pstVar;
  tstTableInfo *pstTable;
  unsigned char *pbyData;
  int nSize;
  uint32_t alOid[MIBBIND_MAX_OID];
  int nOidLen;
};
int get_var_info(const char *pszNodeName, tstVarLookup *pstOut);
/* Where get_var_info prints its errors (the web backend points this at its
 * FastCGI error stream); null prints to standard error. */
extern void (*pfnMibBindErrorPrint)(const char *pszText);

void shutdown_tools();

#endif
