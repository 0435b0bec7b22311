/*
 * Saving a POST's form fields into the shared data buffer. Every field is
 * resolved, converted and checked first (MIB access, ranges and
 * enumerations, storage limits, address/name/date checks, no control
 * characters); only when the whole form passes are the values written and
 * then the confirm nodes of their groups raised.
 */
#ifndef SAVE_H
#define SAVE_H

#include <string>

#include "mibbind.h"
#include "webctx.h"

/* Prefixes of the internal fields that steer saving:
 *  __internal__clear__<label>  clears a secret (an empty secret field means
 *                              "unchanged");
 *  __internal__shown__<label>  the date and time a page put into a field;
 *                              the same text sent back is not a new time. */
inline constexpr const char *FIELD_CLEAR_PREFIX = "__internal__clear__";
inline constexpr const char *FIELD_SHOWN_PREFIX = "__internal__shown__";

/* Outcome of converting one value. */
enum : int { WRITE_OK = 0, WRITE_NOT_WRITABLE = 1, WRITE_UNCHANGED = 2, WRITE_OUT_OF_RANGE = 3, WRITE_FAILED = 4 };

/* Converts and checks a text for a binding (var type, declared length, MIB
 * node, offset of the field and table column, 0 for a scalar). On WRITE_OK
 * sBytes holds the bytes to write; a refusal adds its message. */
int ConvertValue(tstRequest &stReq, int nVarType, int nLength, struct tree *pstNode, int nOffset,
                 const std::string &sText, std::string &sBytes);

/* True when the binding's offset is one of the secret fields. */
bool IsSecretOffset(int nOffset);

/* Offset of an OFS_* name, -1 if unknown. */
int OffsetOf(const char *pszName);

/* The binding of the confirm node of an identifier, or null. */
tstVarInfo *FindConfirmNode(const uint32_t *alOid, int nOidLen);

/* The save step over stReq.vForm; returns the save result. */
int save_post(tstRequest &stReq);

#endif
