// Registration of the bound objects and their request handlers.
#include "handlers.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mibbind_internal.h"
#include "setcheck.h"

namespace {

// Key under which MODE_SET_RESERVE2 stores a scalar's old bytes on the request's data list;
// MODE_SET_UNDO looks them up by the same key.
constexpr const char *OLD_VALUE_NAME = "kiroGeneric";
/* Room read for a text field without a cap. */
constexpr int UNCAPPED_TEXT = 256;

// Maps a node's MIB access to handler modes; any access value not listed is registered read-only.
int ScalarModes(int nAccess) {
  switch (nAccess) {
  case MIB_ACCESS_READONLY:
    return HANDLER_CAN_RONLY;
  case MIB_ACCESS_READWRITE:
    return HANDLER_CAN_RWRITE;
  case MIB_ACCESS_WRITEONLY:
    return HANDLER_CAN_SET;
  default:
    return HANDLER_CAN_RONLY;
  }
}

// Widens each 32-bit arc into the library's oid type, one element at a time.
void ToOid(const uint32_t *alOid, int nOidLen, oid *aOid) {
  for (int n = 0; n < nOidLen; ++n)
    aOid[n] = alOid[n];
}

// Read-write and write-only nodes both accept sets.
bool IsWritableAccess(int nAccess) { return nAccess == MIB_ACCESS_READWRITE || nAccess == MIB_ACCESS_WRITEONLY; }

/* The binding of a scalar request, by the request's identifier. */
tstVarInfo *ScalarBinding(const netsnmp_variable_list *pstVar) {
  uint32_t alOid[MIBBIND_MAX_OID];
  // An identifier longer than the local array has no binding and yields nullptr instead of being
  // copied.
  if (pstVar->name_length > static_cast<size_t>(MIBBIND_MAX_OID))
    return nullptr;
  for (size_t n = 0; n < pstVar->name_length; ++n)
    alOid[n] = static_cast<uint32_t>(pstVar->name[n]);
  return FindVarInfo(alOid, pstVar->name_length, 1);
}

// Runs one scalar request through the current agent mode. The set phases work as a chain: RESERVE1
// checks the value, RESERVE2 checks room and saves the old bytes, ACTION writes, and UNDO restores
// the saved bytes.
void HandleScalar(netsnmp_agent_request_info *pstReqInfo, netsnmp_request_info *pstRequest, tstVarInfo *pstInfo) {
  netsnmp_variable_list *pstVar = pstRequest->requestvb;
  switch (pstReqInfo->mode) {
  case MODE_GET:
    if (KiroReadValue(pstVar, pstInfo->nOffset, pstInfo->nLength, pstInfo->nVarType, pstInfo->nAsnType) != 0)
      netsnmp_set_request_error(pstReqInfo, pstRequest, SNMP_ERR_RESOURCEUNAVAILABLE);
    break;
  case MODE_SET_RESERVE1: {
    tstSetTarget stTarget = {pstInfo->nAsnType, pstInfo->nVarType, pstInfo->nLength, pstInfo->pstNode};
    int nErr = CheckSetValue(&stTarget, pstVar);
    if (nErr != SNMP_ERR_NOERROR)
      netsnmp_set_request_error(pstReqInfo, pstRequest, nErr);
    break;
  }
  case MODE_SET_RESERVE2: {
    // Zero-length fields and fields that do not fit inside the shared data are refused before any
    // memory is taken.
    if (pstInfo->nLength <= 0 || !KiroFieldWritable(pstInfo->nOffset, pstInfo->nLength, pstInfo->nAsnType)) {
      netsnmp_set_request_error(pstReqInfo, pstRequest, SNMP_ERR_RESOURCEUNAVAILABLE);
      break;
    }
    // The old value's nLength bytes are kept in a zeroed block. On success its ownership passes to
    // the request's data list with free as its destructor; on a failed allocation or short read it
    // is freed here.
    auto pbyOld = static_cast<unsigned char *>(std::calloc(1, static_cast<size_t>(pstInfo->nLength)));
    if (pbyOld == nullptr || ReadKiroVar(pstInfo->nOffset, pbyOld, pstInfo->nLength) != pstInfo->nLength) {
      std::free(pbyOld);
      netsnmp_set_request_error(pstReqInfo, pstRequest, SNMP_ERR_RESOURCEUNAVAILABLE);
      break;
    }
    netsnmp_request_add_list_data(pstRequest, netsnmp_create_data_list(OLD_VALUE_NAME, pbyOld, std::free));
    break;
  }
  case MODE_SET_ACTION:
    // The new value goes in with the length the manager sent; a failure is reported as
    // COMMITFAILED.
    if (SetKiroVar(pstInfo->nOffset, pstInfo->nAsnType, pstInfo->nLength, pstVar->val_len, pstVar->val.string) != 0)
      netsnmp_set_request_error(pstReqInfo, pstRequest, SNMP_ERR_COMMITFAILED);
    break;
  case MODE_SET_COMMIT:
  case MODE_SET_FREE:
    break;
  case MODE_SET_UNDO: {
    auto pbyOld = static_cast<unsigned char *>(netsnmp_request_get_list_data(pstRequest, OLD_VALUE_NAME));
    // The saved bytes go back with the field's full length and ASN_INTEGER as their type, whatever
    // the field's own type is. When RESERVE2 stored nothing, nothing is written.
    if (pbyOld != nullptr &&
        SetKiroVar(pstInfo->nOffset, ASN_INTEGER, pstInfo->nLength, static_cast<size_t>(pstInfo->nLength), pbyOld) != 0)
      netsnmp_set_request_error(pstReqInfo, pstRequest, SNMP_ERR_UNDOFAILED);
    break;
  }
  default:
    snmp_log(LOG_ERR, "Unknown mode %d!\n", pstReqInfo->mode);
    netsnmp_set_request_error(pstReqInfo, pstRequest, SNMP_ERR_GENERR);
    break;
  }
}

// Pre-checks return an error code instead of setting it on the request, so that the caller decides
// how the error is reported for the current mode.
int HandleTableCell(netsnmp_agent_request_info *pstReqInfo, netsnmp_request_info *pstRequest) {
  netsnmp_table_row *pstTableRow = netsnmp_extract_table_row(pstRequest);
  netsnmp_table_request_info *pstTableInfo = netsnmp_extract_table_info(pstRequest);
  if (pstTableRow == nullptr || pstTableInfo == nullptr || pstTableRow->data == nullptr)
    return SNMP_ERR_RESOURCEUNAVAILABLE;
  auto pstRow = static_cast<tstKiroTableRow *>(pstTableRow->data);
  if (!pstRow->bValid)
    return SNMP_ERR_RESOURCEUNAVAILABLE;
  const int nColumn = static_cast<int>(pstTableInfo->colnum);
  // The column number indexes astColumn directly, so it must lie between 1 and both the row's
  // column count and MIBBIND_MAX_COLUMNS.
  if (nColumn < 1 || nColumn > pstRow->nColumnCount || nColumn > MIBBIND_MAX_COLUMNS)
    return SNMP_ERR_RESOURCEUNAVAILABLE;
  const tstColumnInfo &stCol = pstRow->stTable.astColumn[nColumn];
  const int nCellOffset = GetTableCellOffset(&pstRow->stTable, static_cast<int>(pstRow->lIndex), nColumn);
  if (stCol.pstNode == nullptr || nCellOffset < 0)
    return SNMP_ERR_RESOURCEUNAVAILABLE;
  // Position of the cell inside its row, which is also its place in the row's undo buffer; a row
  // at offset 1000 with the cell at 1012 gives 12.
  const int nInRow = nCellOffset - pstRow->nOffset;
  netsnmp_variable_list *pstVar = pstRequest->requestvb;
  switch (pstReqInfo->mode) {
  case MODE_GET:
    if (KiroReadValue(pstVar, nCellOffset, stCol.nLength, stCol.nVarType, stCol.nAsnType) != 0)
      netsnmp_set_request_error(pstReqInfo, pstRequest, SNMP_ERR_RESOURCEUNAVAILABLE);
    break;
  case MODE_SET_RESERVE1: {
    // Unlike scalars, table cells have their type and access checked here before CheckSetValue
    // checks the value itself.
    if (pstVar->type != stCol.nAsnType) {
      netsnmp_set_request_error(pstReqInfo, pstRequest, SNMP_ERR_WRONGTYPE);
      break;
    }
    if (!IsWritableAccess(stCol.pstNode->access)) {
      netsnmp_set_request_error(pstReqInfo, pstRequest, SNMP_ERR_NOTWRITABLE);
      break;
    }
    tstSetTarget stTarget = {stCol.nAsnType, stCol.nVarType, stCol.nLength, stCol.pstNode};
    int nErr = CheckSetValue(&stTarget, pstVar);
    if (nErr != SNMP_ERR_NOERROR)
      netsnmp_set_request_error(pstReqInfo, pstRequest, nErr);
    break;
  }
  case MODE_SET_RESERVE2:
    // Nothing is allocated per request here, because each row already has its own undo buffer; a
    // row whose buffer could not be allocated refuses every set.
    if (pstRow->pbyUndo == nullptr || !KiroFieldWritable(nCellOffset, stCol.nLength, stCol.nAsnType))
      netsnmp_set_request_error(pstReqInfo, pstRequest, SNMP_ERR_RESOURCEUNAVAILABLE);
    break;
  case MODE_SET_ACTION:
    // The current bytes are copied into the undo buffer before the new value is written, so UNDO
    // can put them back. A short read or a failed write gives COMMITFAILED.
    if (ReadKiroVar(nCellOffset, pstRow->pbyUndo + nInRow, stCol.nLength) != stCol.nLength ||
        SetKiroVar(nCellOffset, stCol.nAsnType, stCol.nLength, pstVar->val_len, pstVar->val.string) != 0)
      netsnmp_set_request_error(pstReqInfo, pstRequest, SNMP_ERR_COMMITFAILED);
    break;
  case MODE_SET_COMMIT:
  case MODE_SET_FREE:
    break;
  case MODE_SET_UNDO:
    if (SetKiroVar(nCellOffset, ASN_INTEGER, stCol.nLength, static_cast<size_t>(stCol.nLength),
                   pstRow->pbyUndo + nInRow) != 0)
      netsnmp_set_request_error(pstReqInfo, pstRequest, SNMP_ERR_UNDOFAILED);
    // The cell's undo slot is cleared after the restore, whether or not the restore succeeded.
    std::memset(pstRow->pbyUndo + nInRow, 0, static_cast<size_t>(stCol.nLength));
    break;
  default:
    snmp_log(LOG_ERR, "Unknown mode %d!\n", pstReqInfo->mode);
    // An unknown mode is returned to the caller rather than set on the request here.
    return SNMP_ERR_GENERR;
  }
  return SNMP_ERR_NOERROR;
}

} // namespace

// The room read is the size GetKiroVarSize gives without data, or 256 for a text field with no
// cap, and at least 1. One extra zero byte follows the room in the copy.
int KiroReadValue(netsnmp_variable_list *pstVar, int nOffset, int nLength, int nVarType, int nAsnType) {
  if (GetKiroVarAddr(nOffset) == nullptr)
    return -1;
  /* One copy of the field under the lock, then the value from the copy. */
  int nRoom = GetKiroVarSize(nullptr, nLength, nVarType);
  if (nVarType == VARTYPE_STRING && nLength <= 0)
    nRoom = UNCAPPED_TEXT;
  if (nRoom < 1)
    nRoom = 1;
  std::vector<unsigned char> abyCopy(static_cast<size_t>(nRoom) + 1, 0);
  int nRead = ReadKiroVar(nOffset, abyCopy.data(), nRoom);
  if (nRead < 0)
    return -1;
  // A signed byte is sign-extended from the first byte, so 0xFF is handed out as -1.
  if (nVarType == VARTYPE_SIGNED_BYTE) {
    long lValue = static_cast<signed char>(abyCopy[0]);
    snmp_set_var_typed_value(pstVar, static_cast<u_char>(nAsnType), &lValue, sizeof(lValue));
    return 0;
  }
  // The value size is measured on the copy itself. If fewer bytes were read than the field length,
  // or the field has no fixed length, the bytes read are the bound, and the result never exceeds
  // nRead.
  int nSize = GetKiroVarSize(abyCopy.data(), nRead < nLength || nLength <= 0 ? nRead : nLength, nVarType);
  if (nSize > nRead)
    nSize = nRead;
  long lValue = 0;
  if (KiroIsIntegerType(nAsnType)) {
    if (!KiroVarValue(nAsnType, abyCopy.data(), nSize, &lValue))
      return -1;
    snmp_set_var_typed_value(pstVar, static_cast<u_char>(nAsnType), &lValue, sizeof(lValue));
    return 0;
  }
  snmp_set_var_typed_value(pstVar, static_cast<u_char>(nAsnType), abyCopy.data(), static_cast<size_t>(nSize));
  return 0;
}

bool KiroIsIntegerType(int nAsnType) {
  return nAsnType == ASN_INTEGER || nAsnType == ASN_UNSIGNED || nAsnType == ASN_COUNTER ||
         nAsnType == ASN_TIMETICKS;
}

// Assembles up to eight bytes with the lowest address as the least significant byte: {0x01, 0x02}
// gives 0x0201 = 513. Only a 4-byte ASN_INTEGER is sign-extended, so FF FF FF FF gives -1; every
// other size is taken unsigned. Sizes outside 1..8 are refused.
bool KiroVarValue(int nAsnType, const unsigned char *pbyData, int nSize, long *plValue) {
  uint64_t lRaw = 0;
  if (pbyData == nullptr || nSize < 1 || nSize > 8)
    return false;
  for (int n = nSize - 1; n >= 0; --n)
    lRaw = (lRaw << 8) | pbyData[n];
  if (nSize == 4 && nAsnType == ASN_INTEGER)
    *plValue = static_cast<int32_t>(static_cast<uint32_t>(lRaw));
  else
    *plValue = static_cast<long>(lRaw);
  return true;
}

bool KiroFieldWritable(int nOffset, int nLength, int nAsnType) {
  unsigned char *pbyAddr = GetKiroVarAddr(nOffset);
  if (pbyAddr == nullptr || nLength <= 0)
    return false;
  // An odd-length octet string needs one more byte of room than its length: a length of 5 needs 6
  // bytes available from the field's address.
  long nNeeded = static_cast<long>(nLength) + (nAsnType == ASN_OCTET_STR && (nLength % 2) != 0 ? 1 : 0);
  return KiroVarBytesAvailable(pbyAddr) >= nNeeded;
}

// Missing info and not-accessible nodes are skipped silently; a failed registration is only
// logged.
void RegisterKiroScalar(const uint32_t *alOid, int nOidLen, tstVarInfo *pstInfo, void *) {
  if (pstInfo == nullptr || pstInfo->pstNode == nullptr || pstInfo->pstNode->access == MIB_ACCESS_NOACCESS)
    return;
  oid aOid[MIBBIND_MAX_OID];
  ToOid(alOid, nOidLen, aOid);
  netsnmp_handler_registration *pstReg = netsnmp_create_handler_registration(
      pstInfo->pstNode->label, handle_kiroRequest, aOid, static_cast<size_t>(nOidLen),
      ScalarModes(pstInfo->pstNode->access));
  if (pstReg == nullptr || netsnmp_register_scalar(pstReg) != MIB_REGISTERED_OK)
    snmp_log(LOG_ERR, "Cannot register %s\n", pstInfo->pstNode->label);
}

// Every row from 1 to nMaxRows is created at registration time, indexed by a single integer. Row n
// starts at nOffset + nRowSize * (n - 1): with offset 2000 and a row size of 40, row 3 starts at
// 2080.
void RegisterKiroTable(const uint32_t *alOid, int nOidLen, const tstTableInfo *pstInfo, void *) {
  if (pstInfo == nullptr || pstInfo->pstNode == nullptr || pstInfo->nMaxRows < 1)
    return;
  const char *pszLabel = pstInfo->pstNode->label;
  netsnmp_table_data *pstData = netsnmp_create_table_data(pszLabel);
  auto pstRegInfo = SNMP_MALLOC_TYPEDEF(netsnmp_table_registration_info);
  if (pstData == nullptr || pstRegInfo == nullptr) {
    snmp_log(LOG_ERR, "Cannot register %s\n", pszLabel);
    return;
  }
  netsnmp_table_helper_add_indexes(pstRegInfo, ASN_INTEGER, 0);
  pstRegInfo->min_column = static_cast<unsigned int>(pstInfo->nMinColumn);
  pstRegInfo->max_column = static_cast<unsigned int>(pstInfo->nMaxColumn);
  for (int nRow = 1; nRow <= pstInfo->nMaxRows; ++nRow) {
    auto pstRow = static_cast<tstKiroTableRow *>(std::calloc(1, sizeof(tstKiroTableRow)));
    netsnmp_table_row *pstTableRow = netsnmp_create_table_data_row();
    // A failed allocation ends the table's registration at this row, and the table is never
    // registered.
    if (pstRow == nullptr || pstTableRow == nullptr) {
      std::free(pstRow);
      snmp_log(LOG_ERR, "Cannot register %s\n", pszLabel);
      return;
    }
    pstRow->lIndex = nRow;
    pstRow->nOffset = pstInfo->nOffset + pstInfo->nRowSize * (nRow - 1);
    pstRow->pbyAddr = GetKiroVarAddr(pstRow->nOffset);
    /* A row is served only when all of it lies inside the shared data. */
    pstRow->bValid = pstRow->pbyAddr != nullptr && KiroVarBytesAvailable(pstRow->pbyAddr) >= pstInfo->nRowSize;
    pstRow->nColumnCount = pstInfo->nColumnCount;
    // The undo buffer holds one whole row plus a byte. If it is null, RESERVE2 refuses sets on
    // that row.
    pstRow->pbyUndo = static_cast<unsigned char *>(std::calloc(1, static_cast<size_t>(pstInfo->nRowSize) + 1));
    // Each row keeps its own copy of the table info, so the cell handler needs no lookup.
    pstRow->stTable = *pstInfo;
    pstTableRow->data = pstRow;
    netsnmp_table_row_add_index(pstTableRow, ASN_INTEGER, &pstRow->lIndex, sizeof(pstRow->lIndex));
    netsnmp_table_data_add_row(pstData, pstTableRow);
  }
  oid aOid[MIBBIND_MAX_OID];
  ToOid(alOid, nOidLen, aOid);
  netsnmp_handler_registration *pstReg = netsnmp_create_handler_registration(
      pszLabel, handle_kiroTableRequest, aOid, static_cast<size_t>(nOidLen), HANDLER_CAN_RWRITE);
  if (pstReg == nullptr || netsnmp_register_table_data(pstReg, pstData, pstRegInfo) != MIB_REGISTERED_OK)
    snmp_log(LOG_ERR, "Cannot register %s\n", pszLabel);
}

// Serves all requests bound to scalars. A request without a binding ends the whole batch with
// RESOURCEUNAVAILABLE, and later requests are left unhandled.
int handle_kiroRequest(netsnmp_mib_handler *, netsnmp_handler_registration *, netsnmp_agent_request_info *pstReqInfo,
                       netsnmp_request_info *pstRequests) {
  for (netsnmp_request_info *pstRequest = pstRequests; pstRequest != nullptr; pstRequest = pstRequest->next) {
    if (pstRequest->processed)
      continue;
    tstVarInfo *pstInfo = ScalarBinding(pstRequest->requestvb);
    if (pstInfo == nullptr)
      return SNMP_ERR_RESOURCEUNAVAILABLE;
    HandleScalar(pstReqInfo, pstRequest, pstInfo);
  }
  return SNMP_ERR_NOERROR;
}

int handle_kiroTableRequest(netsnmp_mib_handler *, netsnmp_handler_registration *,
                            netsnmp_agent_request_info *pstReqInfo, netsnmp_request_info *pstRequests) {
  int nResult = SNMP_ERR_NOERROR;
  for (netsnmp_request_info *pstRequest = pstRequests; pstRequest != nullptr; pstRequest = pstRequest->next) {
    if (pstRequest->processed)
      continue;
    int nErr = HandleTableCell(pstReqInfo, pstRequest);
    if (nErr != SNMP_ERR_NOERROR) {
      // During set phases the error is attached to the failing request itself. In other modes
      // processing goes on, and the last error seen is returned for the batch.
      if (pstReqInfo->mode >= MODE_SET_BEGIN && pstReqInfo->mode <= MODE_SET_UNDO)
        netsnmp_set_request_error(pstReqInfo, pstRequest, nErr);
      else
        nResult = nErr;
    }
  }
  return nResult;
}
