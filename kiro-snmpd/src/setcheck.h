/*
 * Checks of a value a manager wants to SET, made in the first reserve phase
 * before anything is written: the type, the MIB's SIZE or range and
 * enumerations, the room of the shared-data field and, for text, the absence
 * of control characters (every text field is stored as one line of the
 * configuration file and may reach other generated files).
 */
#ifndef KIROSNMPD_SETCHECK_H
#define KIROSNMPD_SETCHECK_H

#include <cstddef>
#include <cstdint>

struct tree;
struct variable_list;

/* What a SET is checked against: the binding of the field and its node. */
struct tstSetTarget {
  int nAsnType;              /* ASN type of the binding (from the MIB syntax) */
  int nVarType;              /* VARTYPE_* of the field */
  int nLength;               /* declared length of the field */
  const struct tree *pstNode; /* ranges, SIZE and enumerations; may be null */
};

/* Returns SNMP_ERR_NOERROR or the error to answer: wrongType, wrongLength,
 * wrongValue. */
int CheckSetValue(const tstSetTarget *pstTarget, const struct variable_list *pstVar);

/* The same for a value given by its parts (type, integer or bytes). */
int CheckSetParts(const tstSetTarget *pstTarget, int nVbType, int64_t llValue, const unsigned char *pbyValue,
                  size_t nValueLen);

#endif
