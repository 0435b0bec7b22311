/*
 * Registration of the bound objects with the agent library and the request
 * handlers that read and write them through the shared data buffer.
 */
#ifndef KIROSNMPD_HANDLERS_H
#define KIROSNMPD_HANDLERS_H

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "mibbind.h"

/* One row of a registered table: fixed rows 1..max rows. */
struct tstKiroTableRow {
  long lIndex;
  int nOffset;
  unsigned char *pbyAddr;
  int bValid;
  int nColumnCount;
  unsigned char *pbyUndo;
  tstTableInfo stTable;
};

/* Hooks for LoadOIDs: register a scalar / a table as it is bound. */
void RegisterKiroScalar(const uint32_t *alOid, int nOidLen, tstVarInfo *pstInfo, void *pUser);
void RegisterKiroTable(const uint32_t *alOid, int nOidLen, const tstTableInfo *pstInfo, void *pUser);

Netsnmp_Node_Handler handle_kiroRequest;
Netsnmp_Node_Handler handle_kiroTableRequest;

/* Reads a bound field into a varbind's value: the binding's ASN type and the
 * field's bytes (a signed byte sign-extended). Returns 0, or -1 when the
 * field has no address. */
int KiroReadValue(netsnmp_variable_list *pstVar, int nOffset, int nLength, int nVarType, int nAsnType);

/* Puts the bytes of a field (effective size) into a varbind value of the
 * ASN type: integer types as a long (1- and 2-byte fields unsigned, 4-byte
 * fields signed for INTEGER, unsigned otherwise), others as they are.
 * Returns false when the bytes do not make a value of the type. */
bool KiroVarValue(int nAsnType, const unsigned char *pbyData, int nSize, long *plValue);
bool KiroIsIntegerType(int nAsnType);

/* Whether a write of the declared length (and the terminating byte of an odd
 * text field) lands inside the shared data. */
bool KiroFieldWritable(int nOffset, int nLength, int nAsnType);

#endif
