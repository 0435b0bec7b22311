// The MIB side of the binding: reading the modules, parsing REFERENCE
// clauses and building the binding tables.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lookup3.h"
#include "mibbind.h"
#include "mibbind_internal.h"

void (*pfnMibBindErrorPrint)(const char *pszText) = nullptr;

namespace {

constexpr unsigned int BIND_TABLE_MIN = 250;
// Keys are always the full 128-place array: EqualOid compares this many bytes, and every stored or
// searched key is zero-filled past the identifier.
constexpr size_t OID_KEY_BYTES = sizeof(uint32_t) * MIBBIND_MAX_OID;
// Identifier of the enterprise node; MibBindEnterpriseNode also checks its last place against the
// node it finds.
constexpr oid aEnterpriseOid[] = {1, 3, 6, 1, 4, 1, 32473};

// Scalar bindings keyed by identifier, filled in both modes.
tstHashTable *pstDataTable = nullptr;
// Table bindings, created and filled only in web mode; in subagent mode tables reach the program
// only through the pfnTable hook.
tstHashTable *pstTableTable = nullptr;

// Hashes the places up to the first zero, seeded by the seventh place (32473 for keys below the
// enterprise node, 0 for shorter keys). A zero place inside an identifier only shortens the hashed
// part, and EqualOid still compares every place.
uint32_t HashOid(const void *pKey) {
  const uint32_t *al = static_cast<const uint32_t *>(pKey);
  size_t n = 0;
  while (n < static_cast<size_t>(MIBBIND_MAX_OID) && al[n] != 0)
    ++n;
  return hashword(al, n, al[6]);
}

int EqualOid(const void *p1, const void *p2) { return std::memcmp(p1, p2, OID_KEY_BYTES) == 0; }

// The text is cut at 511 characters before it goes to the hook or to standard error.
void WebPrint(const char *pszFormat, const char *pszArg) {
  char szText[512];
  std::snprintf(szText, sizeof(szText), pszFormat, pszArg);
  if (pfnMibBindErrorPrint != nullptr)
    pfnMibBindErrorPrint(szText);
  else
    std::fputs(szText, stderr);
}

/* A zeroed 128-place key holding the identifier; null when it does not fit. */
uint32_t *MakeKey(const uint32_t *alOid, size_t nLen) {
  // Longer identifiers cannot be keys; BindScalar and BindNode then free what they allocated and
  // skip the binding.
  if (nLen > static_cast<size_t>(MIBBIND_MAX_OID))
    return nullptr;
  // calloc zero-fills the places after the identifier, which HashOid and EqualOid rely on.
  auto alKey = static_cast<uint32_t *>(std::calloc(MIBBIND_MAX_OID, sizeof(uint32_t)));
  if (alKey != nullptr && nLen > 0)
    std::memcpy(alKey, alOid, nLen * sizeof(uint32_t));
  return alKey;
}

/* The node's identifier by its parent chain; 0 when none or too long. */
int NodeOid(const struct tree *pstNode, uint32_t *alOid) {
  // Walking up the parent chain gives the sub-identifiers leaf first, so 1.3.6 is collected as 6,
  // 3, 1 and then reversed into alOid.
  uint32_t alRev[MIBBIND_MAX_OID];
  int n = 0;
  for (const struct tree *pst = pstNode; pst != nullptr; pst = pst->parent) {
    // A chain deeper than 128 nodes gives 0, which BindNode logs.
    if (n >= MIBBIND_MAX_OID)
      return 0;
    alRev[n++] = static_cast<uint32_t>(pst->subid);
  }
  for (int i = 0; i < n; ++i)
    alOid[i] = alRev[n - 1 - i];
  return n;
}

// Fills pstInfo from the table node's entry child: the offset of the OFS_* name, the row and
// column bounds, and one column record per entry column. Each column's length and type come from
// the table's own REFERENCE list, picked by the column's sub-identifier. Returns false when the
// entry, the offset or the index is missing.
bool ParseTableReference(struct tree *pstTable, const char *pszName, int nMinRows, int nMaxRows, int nMinCol,
                         int nMaxCol, tstTableInfo *pstInfo) {
  struct tree *pstEntry = pstTable->child_list;
  if (pstEntry == nullptr) {
    snmp_log(LOG_ERR, "No entry definition found for table %s\n", pstTable->label);
    return false;
  }
  int32_t lOffset = 0;
  if (!GetOffsetByName(pszName, std::strlen(pszName), &lOffset)) {
    snmp_log(LOG_ERR, "No offset value found for \"%s\"\n", pszName);
    return false;
  }
  if (pstEntry->indexes == nullptr || pstEntry->indexes->ilabel == nullptr) {
    snmp_log(LOG_ERR, "No index definition found for table %s\n", pstTable->label);
    return false;
  }
  // Only the first INDEX label is used; the column carrying it is marked as index and takes no
  // space in a row.
  const char *pszIndex = pstEntry->indexes->ilabel;
  // Zeroing leaves every column absent from the entry with a null pstNode, which
  // GetTableCellOffset treats as unknown.
  std::memset(pstInfo, 0, sizeof(*pstInfo));
  pstInfo->nOffset = lOffset;
  pstInfo->nMinRows = nMinRows;
  pstInfo->nMaxRows = nMaxRows;
  pstInfo->nMinColumn = nMinCol;
  pstInfo->nMaxColumn = nMaxCol;
  pstInfo->pstNode = pstTable;
  int nRowSize = 0;
  int nCount = 0;
  for (struct tree *pstCol = pstEntry->child_list; pstCol != nullptr; pstCol = pstCol->next_peer) {
    int nLength = 0;
    int nVarType = 0;
    // Sub-identifiers outside 1..20 would index past astColumn.
    if (pstCol->subid < 1 || pstCol->subid > static_cast<u_long>(MIBBIND_MAX_COLUMNS) ||
        !ParseColumnDef(pstTable->reference, static_cast<int>(pstCol->subid), pstTable->label, &nLength, &nVarType)) {
      snmp_log(LOG_ERR, "Cannot read length and type for column %s\n", pstCol->label);
      break;
    }
    tstColumnInfo &stCol = pstInfo->astColumn[pstCol->subid];
    stCol.nLength = nLength;
    stCol.nVarType = nVarType;
    stCol.nAsnType = mib_to_asn_type(pstCol->type);
    stCol.bIndex = std::strcmp(pstCol->label, pszIndex) == 0 ? 1 : 0;
    stCol.pstNode = pstCol;
    // Example: an index column plus columns of 4 and 16 bytes give a row size of 20.
    if (!stCol.bIndex)
      nRowSize += nLength;
    ++nCount;
  }
  pstInfo->nRowSize = nRowSize;
  pstInfo->nColumnCount = nCount;
  return true;
}

void BindScalar(struct tree *pstNode, const uint32_t *alOid, int nOidLen, const char *pszName, int nLength,
                const char *pszType, int nMode, const tstMibBindHooks *pstHooks) {
  // The subagent serves no not-accessible scalars; the web side still binds them.
  if (nMode == MIBBIND_SUBAGENT && pstNode->access == MIB_ACCESS_NOACCESS)
    return;
  int nVarType = ParseVarType(pszType);
  if (nVarType == VARTYPE_UNKNOWN) {
    if (nMode == MIBBIND_WEB)
      snmp_log(LOG_ERR, "Unknown vartype for %s\n", pstNode->label);
    else
      snmp_log(LOG_ERR, "Unknown vartype \"%s\"\n", pstNode->label);
    return;
  }
  int32_t lOffset = 0;
  if (!GetOffsetByName(pszName, std::strlen(pszName), &lOffset)) {
    if (nMode == MIBBIND_WEB)
      snmp_log(LOG_ERR, "No offset value found for %s\n", pszName);
    else
      snmp_log(LOG_ERR, "No offset value found for \"%s\"\n", pszName);
    return;
  }
  auto pstInfo = static_cast<tstVarInfo *>(std::malloc(sizeof(tstVarInfo)));
  uint32_t *alKey = MakeKey(alOid, static_cast<size_t>(nOidLen));
  // When an allocation or the insert fails, both blocks are freed and the node stays unbound
  // without a log line.
  if (pstInfo == nullptr || alKey == nullptr || !HashInsert(pstDataTable, alKey, pstInfo)) {
    std::free(pstInfo);
    std::free(alKey);
    return;
  }
  *pstInfo = {lOffset, nLength, nVarType, mib_to_asn_type(pstNode->type), pstNode};
  // The hook gets the same record that was inserted into the data table.
  if (pstHooks != nullptr && pstHooks->pfnScalar != nullptr)
    pstHooks->pfnScalar(alOid, nOidLen, pstInfo, pstHooks->pUser);
}

/* Binds one node; returns false when its children are not to be visited. */
bool BindNode(struct tree *pstNode, int nMode, const tstMibBindHooks *pstHooks) {
  uint32_t alOid[MIBBIND_MAX_OID];
  // A node whose identifier cannot be built is logged and skipped, but its children are still
  // visited.
  int nOidLen = NodeOid(pstNode, alOid);
  if (nOidLen == 0) {
    snmp_log(LOG_ERR, "Error loading OID for module %s\n", pstNode->label);
    return true;
  }
  const char *pszRef = pstNode->reference;
  // Nodes without a REFERENCE clause are not bound, but their children are still visited.
  if (pszRef == nullptr || *pszRef == '\0')
    return true;
  // Notifications are never bound; only in subagent mode are they passed to the hook.
  if (pstNode->type == TYPE_NOTIFTYPE) {
    if (nMode == MIBBIND_SUBAGENT && pstHooks != nullptr && pstHooks->pfnNotification != nullptr)
      pstHooks->pfnNotification(pstNode, pstHooks->pUser);
    return true;
  }
  char szName[MIBBIND_MAX_NAME + 1];
  int nMinRows = 0, nMaxRows = 0, nMinCol = 0, nMaxCol = 0;
  // The five-field table form is tried first, because a scalar clause "name, length, type" stops
  // at its third %d, where the type is text. The name is read up to the comma, at most 127
  // characters.
  if (std::sscanf(pszRef, "%127[^','], %d, %d, %d, %d", szName, &nMinRows, &nMaxRows, &nMinCol, &nMaxCol) == 5) {
    tstTableInfo stInfo;
    if (ParseTableReference(pstNode, szName, nMinRows, nMaxRows, nMinCol, nMaxCol, &stInfo)) {
      if (nMode == MIBBIND_WEB) {
        auto pstStored = static_cast<tstTableInfo *>(std::malloc(sizeof(tstTableInfo)));
        uint32_t *alKey = MakeKey(alOid, static_cast<size_t>(nOidLen));
        if (pstStored != nullptr && alKey != nullptr && HashInsert(pstTableTable, alKey, pstStored)) {
          *pstStored = stInfo;
        } else {
          std::free(pstStored);
          std::free(alKey);
        }
      }
      if (pstHooks != nullptr && pstHooks->pfnTable != nullptr)
        pstHooks->pfnTable(alOid, nOidLen, &stInfo, pstHooks->pUser);
    }
    // A table's entry and column nodes are never visited, whether or not the clause could be used;
    // its columns exist only inside the table record.
    return false;
  }
  int nLength = 0;
  char szType[64];
  // The type is the first word after the length, at most 63 characters.
  if (std::sscanf(pszRef, "%127[^','], %d, %63s", szName, &nLength, szType) == 3) {
    BindScalar(pstNode, alOid, nOidLen, szName, nLength, szType, nMode, pstHooks);
    return true;
  }
  if (nMode == MIBBIND_WEB)
    snmp_log(LOG_ERR, "Error parsing reference value for %s\n", pstNode->label);
  else
    snmp_log(LOG_ERR, "Referece value for %s cannot be parsed!\n", pstNode->label);
  return true;
}

// Peers are walked in a loop and children by recursion. Nodes of other modules are not bound, but
// they are still descended into, since this module's nodes can sit below them.
void VisitNodes(struct tree *pstNode, int nModId, int nMode, const tstMibBindHooks *pstHooks) {
  for (; pstNode != nullptr; pstNode = pstNode->next_peer) {
    bool bDescend = true;
    if (pstNode->modid == nModId)
      bDescend = BindNode(pstNode, nMode, pstHooks);
    if (bDescend && pstNode->child_list != nullptr)
      VisitNodes(pstNode->child_list, nModId, nMode, pstHooks);
  }
}

} // namespace

// Tables that already exist are kept, so repeated calls add nothing; the result tells whether
// every table the mode needs exists.
bool CreateBindTables(int nMode) {
  if (pstDataTable == nullptr)
    pstDataTable = CreateHashTable(BIND_TABLE_MIN, HashOid, EqualOid);
  if (nMode == MIBBIND_WEB && pstTableTable == nullptr)
    pstTableTable = CreateHashTable(BIND_TABLE_MIN, HashOid, EqualOid);
  return pstDataTable != nullptr && (nMode != MIBBIND_WEB || pstTableTable != nullptr);
}

struct tree *MibBindReadModule(const char *pszModule) {
  /* Only the appliance's own MIB directory is searched; default modules
   * that are not there are skipped silently (warnings are still off). */
  netsnmp_set_mib_directory(MIBBIND_MIB_DIR);
  /* The library's default module list names modules the appliance does not
   * ship: their absence is not logged. Errors of the module read below are. */
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 0);
  netsnmp_init_mib();
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 1);
  netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 2);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_SAVE_MIB_DESCRS, 1);
  add_mibdir(MIBBIND_MIB_DIR);
  // The returned head is the whole parsed tree, not only this module; LoadOIDs limits binding to
  // the module by its id.
  if (read_module(pszModule) == nullptr)
    return nullptr;
  return get_tree_head();
}

struct tree *MibBindEnterpriseNode(struct tree *pstHead) {
  if (pstHead == nullptr)
    return nullptr;
  // get_tree returns the deepest matching node when the full path is missing; the subid and label
  // checks accept only the enterprise node itself.
  struct tree *pstNode = get_tree(aEnterpriseOid, sizeof(aEnterpriseOid) / sizeof(aEnterpriseOid[0]), pstHead);
  if (pstNode == nullptr || pstNode->subid != aEnterpriseOid[6] || pstNode->label == nullptr ||
      std::strcmp(pstNode->label, MIBBIND_ENTERPRISE_LABEL) != 0)
    return nullptr;
  return pstNode;
}

void LoadOIDs(struct tree *pstStart, const char *pszModule, int nMode, const tstMibBindHooks *pstHooks) {
  if (pstStart == nullptr || pszModule == nullptr)
    return;
  // which_module gives -1 for a module the parser does not know, and nothing is bound then.
  int nModId = which_module(pszModule);
  if (nModId < 0)
    return;
  // The walk covers pstStart's peers too, not only its subtree.
  VisitNodes(pstStart, nModId, nMode, pstHooks);
}

int GetTableCellOffset(const tstTableInfo *pstTable, int nRow, int nColumn) {
  // Rows are checked only against nMaxRows; nMinRows plays no part here.
  if (pstTable == nullptr || nRow < 1 || nRow > pstTable->nMaxRows || nColumn < 1 || nColumn > MIBBIND_MAX_COLUMNS)
    return -1;
  const tstColumnInfo &stCol = pstTable->astColumn[nColumn];
  if (stCol.pstNode == nullptr || stCol.bIndex)
    return -1;
  // Example: offset 1000, row size 20, column 1 the index, column 2 of 4 bytes and column 3 of 16
  // bytes; row 2, column 3 lies at 1000 + 20 + 4 = 1024.
  int nOffset = pstTable->nOffset + (nRow - 1) * pstTable->nRowSize;
  for (int c = 1; c < nColumn; ++c) {
    if (pstTable->astColumn[c].pstNode != nullptr && !pstTable->astColumn[c].bIndex)
      nOffset += pstTable->astColumn[c].nLength;
  }
  return nOffset;
}

// Starting from the first brace, drops blanks, tabs and newlines and reads the {length, type}
// groups in order, the n-th group describing column n. Returns 1 with both outputs set, or 0 when
// the list ends first, a group does not parse or the type is unknown.
int ParseColumnDef(const char *pszReference, int nColumn, const char *pszTable, int *pnLength, int *pnVarType) {
  if (pszReference == nullptr || nColumn < 1)
    return 0;
  const char *pszBrace = std::strchr(pszReference, '{');
  if (pszBrace == nullptr)
    return 0;
  std::string sGroups;
  for (const char *p = pszBrace + 1; *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n')
      sGroups += *p;
  }
  if (sGroups.empty())
    return 0;
  // The outer list's closing brace is overwritten, so every group, the last one too, has exactly
  // one character after its own brace, and the step below can always skip two. Example:
  // "{4,DWORD},{16,STRING}}" becomes "{4,DWORD},{16,STRING}0".
  sGroups.back() = '0';
  size_t nPos = 0;
  for (int n = 1; nPos < sGroups.size(); ++n) {
    int nLength = 0;
    char szType[64];
    int nUsed = 0;
    // The skipped set takes the group's opening brace, and %n counts the characters up to its
    // closing brace: 8 for "{4,DWORD".
    if (std::sscanf(sGroups.c_str() + nPos, "%*['{']%d, %63[^'}'] %n", &nLength, szType, &nUsed) != 2)
      return 0;
    if (n == nColumn) {
      int nVarType = ParseVarType(szType);
      if (nVarType == VARTYPE_UNKNOWN) {
        snmp_log(LOG_ERR, "Unknown table column type %s (table %s)\n", szType, pszTable != nullptr ? pszTable : "");
        return 0;
      }
      *pnLength = nLength;
      *pnVarType = nVarType;
      return 1;
    }
    // Skips the closing brace and the character after it, so 8 + 2 = 10 lands on "{16,STRING}0".
    nPos += static_cast<size_t>(nUsed) + 2;
  }
  return 0;
}

tstVarInfo *FindVarInfo(const uint32_t *alOid, size_t nOidLen, int bLog) {
  // Zero-filling gives the search key the same form as the stored keys built by MakeKey.
  uint32_t alKey[MIBBIND_MAX_OID] = {};
  if (nOidLen > static_cast<size_t>(MIBBIND_MAX_OID))
    return nullptr;
  if (nOidLen > 0)
    std::memcpy(alKey, alOid, nOidLen * sizeof(uint32_t));
  auto pstInfo = static_cast<tstVarInfo *>(HashSearch(pstDataTable, alKey));
  // A zero bLog keeps probing callers quiet, as get_var_info is before it tries the table
  // bindings.
  if (pstInfo == nullptr && bLog)
    snmp_log(LOG_ERR, "Hash key not found \n");
  return pstInfo;
}

tstTableInfo *FindTableInfo(const uint32_t *alOid, size_t nOidLen) {
  uint32_t alKey[MIBBIND_MAX_OID] = {};
  if (nOidLen > static_cast<size_t>(MIBBIND_MAX_OID))
    return nullptr;
  if (nOidLen > 0)
    std::memcpy(alKey, alOid, nOidLen * sizeof(uint32_t));
  return static_cast<tstTableInfo *>(HashSearch(pstTableTable, alKey));
}

int get_var_info(const char *pszNodeName, tstVarLookup *pstOut) {
  oid aOid[MIBBIND_MAX_OID];
  size_t nLen = MIBBIND_MAX_OID;
  // get_node resolves the name through the parsed MIB; nLen goes in as the capacity and comes out
  // as the identifier's length.
  if (pszNodeName == nullptr || pstOut == nullptr || !get_node(pszNodeName, aOid, &nLen)) {
    WebPrint("Node not found: %s\n", pszNodeName != nullptr ? pszNodeName : "");
    return 0;
  }
  std::memset(pstOut, 0, sizeof(*pstOut));
  // Sub-identifiers are narrowed from oid to 32 bits to match the binding keys.
  for (size_t n = 0; n < nLen; ++n)
    pstOut->alOid[n] = static_cast<uint32_t>(aOid[n]);
  pstOut->nOidLen = static_cast<int>(nLen);
  // A scalar binding wins; the table bindings are searched only when no scalar binding exists.
  pstOut->pstVar = FindVarInfo(pstOut->alOid, nLen, 0);
  if (pstOut->pstVar == nullptr)
    pstOut->pstTable = FindTableInfo(pstOut->alOid, nLen);
  if (pstOut->pstVar == nullptr && pstOut->pstTable == nullptr) {
    WebPrint("get_var_info() for %s failed!\n", pszNodeName);
    return 0;
  }
  const char *pszLabel = pstOut->pstVar != nullptr ? pstOut->pstVar->pstNode->label : pstOut->pstTable->pstNode->label;
  int nOffset = pstOut->pstVar != nullptr ? pstOut->pstVar->nOffset : pstOut->pstTable->nOffset;
  pstOut->pbyData = GetKiroVarAddr(nOffset);
  if (pstOut->pbyData == nullptr) {
    WebPrint("Error reading buffer for node %s\n", pszLabel);
    return 0;
  }
  // Bytes from the field to the end of the segment, or -1 outside it; every size below is checked
  // against this.
  long nAvail = KiroVarBytesAvailable(pstOut->pbyData);
  if (pstOut->pstVar != nullptr) {
    pstOut->nSize = GetKiroVarSizeLocked(pstOut->pbyData, pstOut->pstVar->nLength, pstOut->pstVar->nVarType);
  } else {
    long nSize = static_cast<long>(pstOut->pstTable->nRowSize) * pstOut->pstTable->nMaxRows;
    pstOut->nSize = static_cast<int>(nSize);
    if (nSize < 0 || nSize > nAvail) {
      /* A table that would reach past the segment is not served. */
      WebPrint("Error reading buffer for node %s\n", pszLabel);
      return 0;
    }
  }
  // With nAvail at -1, any size that is not negative also fails here.
  if (pstOut->nSize > nAvail) {
    WebPrint("Error reading buffer for node %s\n", pszLabel);
    return 0;
  }
  return 1;
}

// The tables are nulled after destruction so that a later CreateBindTables builds new ones. The
// offset table is reset too, so the next GetOffsetByName reads the file again.
void shutdown_tools() {
  DestroyHashTable(pstDataTable, true);
  pstDataTable = nullptr;
  DestroyHashTable(pstTableTable, true);
  pstTableTable = nullptr;
  DestroyOffsetHashTable();
}
