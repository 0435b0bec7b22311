// Checks of a SET value against its field and its MIB node.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>

#include "mibbind.h"
#include "setcheck.h"

namespace {

bool IsIntegerType(int nAsnType) {
  return nAsnType == ASN_INTEGER || nAsnType == ASN_UNSIGNED || nAsnType == ASN_COUNTER ||
         nAsnType == ASN_TIMETICKS;
}

// Only meaningful for the integer types: any of them other than INTEGER counts as unsigned.
bool IsUnsignedType(int nAsnType) { return nAsnType != ASN_INTEGER; }

/* The values a field of the var type can hold. */
bool FitsField(int nVarType, int64_t llValue) {
  switch (nVarType) {
  case VARTYPE_BYTE:
    return llValue >= 0 && llValue <= UINT8_MAX;
  case VARTYPE_SIGNED_BYTE:
    return llValue >= INT8_MIN && llValue <= INT8_MAX;
  case VARTYPE_WORD:
    return llValue >= 0 && llValue <= UINT16_MAX;
  case VARTYPE_DWORD:
  case VARTYPE_INTEGER:
    return llValue >= INT32_MIN && llValue <= static_cast<int64_t>(UINT32_MAX);
  case VARTYPE_QWORD:
    return true;
  default:
    return false;
  }
}

/* Whether the value lies in one of the node's ranges (none: any value). */
bool InRanges(const struct range_list *pstRange, int64_t llValue, bool bUnsigned) {
  // No range list means any value.
  if (pstRange == nullptr)
    return true;
  for (; pstRange != nullptr; pstRange = pstRange->next) {
    if (bUnsigned) {
      /* The parser keeps bounds as int: an unsigned bound above 2^31 - 1
       * reads negative. */
      uint64_t qwLow = static_cast<uint32_t>(pstRange->low);
      // A bound stored as -1 reads 4294967295 here; negative values never match an unsigned range.
      uint64_t qwHigh = static_cast<uint32_t>(pstRange->high);
      if (llValue >= 0 && static_cast<uint64_t>(llValue) >= qwLow && static_cast<uint64_t>(llValue) <= qwHigh)
        return true;
    } else if (llValue >= pstRange->low && llValue <= pstRange->high) {
      return true;
    }
  }
  return false;
}

bool InEnums(const struct enum_list *pstEnum, int64_t llValue) {
  // No enumeration means any value.
  if (pstEnum == nullptr)
    return true;
  for (; pstEnum != nullptr; pstEnum = pstEnum->next) {
    if (pstEnum->value == llValue)
      return true;
  }
  return false;
}

// The field's own limits come first, then the node's ranges and enumerations; a missing node skips
// the node checks.
int CheckInteger(const tstSetTarget *pstTarget, int64_t llValue) {
  if (!FitsField(pstTarget->nVarType, llValue))
    return SNMP_ERR_WRONGVALUE;
  if (pstTarget->pstNode != nullptr) {
    if (!InRanges(pstTarget->pstNode->ranges, llValue, IsUnsignedType(pstTarget->nAsnType)))
      return SNMP_ERR_WRONGVALUE;
    if (!InEnums(pstTarget->pstNode->enums, llValue))
      return SNMP_ERR_WRONGVALUE;
  }
  return SNMP_ERR_NOERROR;
}

int CheckOctets(const tstSetTarget *pstTarget, const unsigned char *pbyValue, size_t nValueLen) {
  if (pstTarget->nLength <= 0)
    return SNMP_ERR_WRONGLENGTH;
  const bool bText = pstTarget->nVarType == VARTYPE_STRING;
  /* A text keeps its terminating zero inside its field. */
  size_t nRoom = static_cast<size_t>(pstTarget->nLength) - (bText ? 1 : 0);
  if (nValueLen > nRoom)
    return SNMP_ERR_WRONGLENGTH;
  // For strings, the node's ranges are size ranges, so the length is checked as an unsigned value.
  if (pstTarget->pstNode != nullptr && !InRanges(pstTarget->pstNode->ranges, static_cast<int64_t>(nValueLen), true))
    return SNMP_ERR_WRONGLENGTH;
  if (bText) {
    for (size_t n = 0; n < nValueLen; ++n) {
      // Control bytes and DEL are refused in text fields.
      if (pbyValue[n] < 0x20 || pbyValue[n] == 0x7F)
        return SNMP_ERR_WRONGVALUE;
    }
  }
  return SNMP_ERR_NOERROR;
}

} // namespace

int CheckSetParts(const tstSetTarget *pstTarget, int nVbType, int64_t llValue, const unsigned char *pbyValue,
                  size_t nValueLen) {
  // The varbind type must equal the binding's ASN type exactly; a null target is reported the same
  // way.
  if (pstTarget == nullptr || nVbType != pstTarget->nAsnType)
    return SNMP_ERR_WRONGTYPE;
  if (IsIntegerType(nVbType))
    return CheckInteger(pstTarget, llValue);
  if (nVbType == ASN_OCTET_STR || nVbType == ASN_OPAQUE) {
    if (nValueLen > 0 && pbyValue == nullptr)
      return SNMP_ERR_WRONGVALUE;
    return CheckOctets(pstTarget, pbyValue, nValueLen);
  }
  if (nVbType == ASN_IPADDRESS)
    return nValueLen == 4 && pstTarget->nLength >= 4 ? SNMP_ERR_NOERROR : SNMP_ERR_WRONGLENGTH;
  /* Object identifiers, counters of 64 bits and the like are not settable
   * fields of this appliance. */
  return SNMP_ERR_WRONGTYPE;
}

int CheckSetValue(const tstSetTarget *pstTarget, const struct variable_list *pstVar) {
  if (pstTarget == nullptr || pstVar == nullptr)
    return SNMP_ERR_WRONGTYPE;
  /* The library's own check: the value's encoding suits its type. */
  int nErr = netsnmp_check_vb_type(pstVar, pstTarget->nAsnType);
  if (nErr != SNMP_ERR_NOERROR)
    return nErr;
  int64_t llValue = 0;
  // INTEGER keeps its sign; the other integer types take the low 32 bits as unsigned, so -1 sent
  // as UNSIGNED checks as 4294967295.
  if (IsIntegerType(pstVar->type) && pstVar->val.integer != nullptr)
    llValue = pstVar->type == ASN_INTEGER ? *pstVar->val.integer
                                         : static_cast<int64_t>(static_cast<uint32_t>(*pstVar->val.integer));
  return CheckSetParts(pstTarget, pstVar->type, llValue, pstVar->val.string, pstVar->val_len);
}
