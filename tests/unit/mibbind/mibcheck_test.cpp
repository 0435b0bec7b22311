// The MIB modules against the shared-data layout: every REFERENCE resolves,
// fits its field, matches its syntax; groups have their confirm objects;
// secrets lie only where the restricted views leave them out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "mibtest_env.h"

namespace {

struct tstRefNode {
  struct tree *pstNode;
  std::vector<uint32_t> vOid;
  std::string sModule;
};

// Builds the full OID by following parent links to the root and putting each subid in front. A
// root-level node with subid 1 gives {1}, and its child with subid 3 gives {1, 3}. A null node
// gives an empty vector.
std::vector<uint32_t> OidOf(const struct tree *pst) {
  std::vector<uint32_t> v;
  for (; pst != nullptr; pst = pst->parent)
    v.insert(v.begin(), static_cast<uint32_t>(pst->subid));
  return v;
}

// Walks depth-first over peers and their children, keeping only nodes of the two given modules
// whose REFERENCE is non-empty. It descends into every node's children, including nodes it does
// not keep, because a kept node can sit below one that has no REFERENCE.
void Collect(struct tree *pst, int nModZeb, int nModKiro, std::vector<tstRefNode> &v) {
  for (; pst != nullptr; pst = pst->next_peer) {
    if ((pst->modid == nModZeb || pst->modid == nModKiro) && pst->reference != nullptr && *pst->reference != '\0')
      v.push_back({pst, OidOf(pst), pst->modid == nModZeb ? "ZEB" : "KIRO-COMMON"});
    Collect(pst->child_list, nModZeb, nModKiro, v);
  }
}

// Collects once and caches the result in a function-local static. If the walk finds nothing, the
// vector stays empty and the next call walks the tree again.
const std::vector<tstRefNode> &RefNodes() {
  static std::vector<tstRefNode> v;
  if (v.empty())
    Collect(MibHead(), which_module("ZEB"), which_module("KIRO-COMMON"), v);
  return v;
}

/* The OFS_* name a REFERENCE clause starts with. */
std::string RefName(const char *pszRef) {
  // Keeps the text before the first comma, so "OFS_X, 4" gives "OFS_X". A REFERENCE with no comma
  // gives an empty string.
  const char *pszComma = std::strchr(pszRef, ',');
  return pszComma != nullptr ? std::string(pszRef, pszComma) : std::string();
}

// Asks GetKiroVarSize for the type's size with a null buffer and zero length. CheckField uses the
// result as the least length a binding of that type may have.
int FixedSize(int nVarType) { return GetKiroVarSize(nullptr, 0, nVarType); }

bool IsTextType(int nVarType) { return nVarType == VARTYPE_STRING || nVarType == VARTYPE_BYTEARR; }

// True when vPrefix is a leading part of v. Equal vectors count, and an empty prefix matches any
// OID.
bool StartsWith(const std::vector<uint32_t> &v, const std::vector<uint32_t> &vPrefix) {
  return v.size() >= vPrefix.size() && std::equal(vPrefix.begin(), vPrefix.end(), v.begin());
}

/* Subtrees the v1/v2c read view of the agent configuration leaves out. */
const std::vector<std::vector<uint32_t>> &SecretSubtrees() {
  // Each entry is an OID prefix tested with StartsWith, so every node at or below one of them
  // counts as hidden.
  static const std::vector<std::vector<uint32_t>> v = {
      {1, 3, 6, 1, 4, 1, 32473, 10, 1, 11},
      {1, 3, 6, 1, 4, 1, 32473, 5, 5000, 1, 8},
      {1, 3, 6, 1, 4, 1, 32473, 5, 5000, 8, 30},
  };
  return v;
}

const std::set<std::string> &SecretFields() {
  // REFERENCE names that may appear only under SecretSubtrees. The secrets test expects exactly as
  // many referring nodes as there are names here.
  static const std::set<std::string> s = {"OFS_GEN_PASSWORD",      "OFS_MAIL_PASSWORD",    "OFS_NTP_AUTOKEY_PW",
                                          "OFS_SNMPV12C_ROCOMM",   "OFS_SNMPV12C_RWCOMM",  "OFS_TRAP_COMM",
                                          "OFS_SNMPV3_USERPW1",    "OFS_SNMPV3_USERPW2"};
  return s;
}

/* The configuration group of a field: the change byte that precedes it in the
 * layout (the SNMP and SNMPv3 parts are applied as one). */
std::string GroupOf(int nOffset) {
  // Stops at the first field past nOffset, so it relies on GoldenFields being in ascending offset
  // order. The last *_CHANGED name seen at or before the offset is the group.
  std::string sGroup;
  for (const tstGoldenField &st : GoldenFields()) {
    if (st.nOffset > nOffset)
      break;
    if (st.sName.size() > 8 && st.sName.compare(st.sName.size() - 8, 8, "_CHANGED") == 0)
      sGroup = st.sName;
    // OFS_SYSTEM_UPDATE ends the current group. Fields after it, up to the next change byte,
    // belong to no group and give an empty string.
    if (st.sName == "OFS_SYSTEM_UPDATE")
      sGroup = "";
  }
  return sGroup == "OFS_SNMPV3_CHANGED" ? "OFS_SNMP_CHANGED" : sGroup;
}

/* Fields a front end writes as one-shot commands, without confirmation. */
bool IsCommand(const std::string &sName) {
  // rfind with position 0 is a prefix test. Any OFS_SYSTEM_ name, the two NTP command fields, and
  // any name containing _CHANGED are exempt from the confirm-object check.
  return sName.rfind("OFS_SYSTEM_", 0) == 0 || sName == "OFS_NTP_KEY_FILE_CMD" || sName == "OFS_NTP_KEYGEN_CMD" ||
         sName.find("_CHANGED") != std::string::npos;
}

// Returns the largest high bound over all ranges, or -1 when the node has none. Ranges 0..10 and
// 20..30 give 30.
long RangeHigh(const struct tree *pst) {
  long nHigh = -1;
  for (const struct range_list *pr = pst->ranges; pr != nullptr; pr = pr->next)
    nHigh = std::max<long>(nHigh, pr->high);
  return nHigh;
}
// The first range seeds the minimum. With no ranges the result is 0, which is why CheckField also
// tests that ranges is non-null for BYTE and WORD.
long RangeLow(const struct tree *pst) {
  long nLow = 0;
  bool bAny = false;
  for (const struct range_list *pr = pst->ranges; pr != nullptr; pr = pr->next) {
    nLow = bAny ? std::min<long>(nLow, pr->low) : pr->low;
    bAny = true;
  }
  return nLow;
}

/* Checks one bound field (scalar or column) against the layout. */
void CheckField(const std::string &sLabel, const tstGoldenField &stField, int nLength, int nVarType, int nAsn,
                const struct tree *pstNode, bool bWritable) {
  SCOPED_TRACE(sLabel + " -> " + stField.sName);
  EXPECT_GT(nLength, 0);
  // The value must fit in the distance to the next field, so writing it cannot reach into the
  // following field.
  EXPECT_LE(nLength, stField.nSlot);
  EXPECT_LE(FixedSize(nVarType), nLength);
  // An odd-length octet string needs one spare byte after it in the slot. A length of 15 requires
  // a slot of at least 16.
  if (nAsn == ASN_OCTET_STR && nLength % 2 != 0) {
    EXPECT_LE(nLength + 1, stField.nSlot);
  }
  if (IsTextType(nVarType)) {
    EXPECT_EQ(nAsn, ASN_OCTET_STR);
    long nHigh = RangeHigh(pstNode);
    // A writable string's upper bound is one less than its length, leaving room for the
    // terminating zero: a 32-byte field allows 31 characters. A byte array may use its whole
    // length, and a read-only string may declare less.
    if (nVarType == VARTYPE_STRING && bWritable) {
      EXPECT_EQ(nHigh, nLength - 1) << "a written text keeps its terminating zero";
    } else if (nVarType == VARTYPE_BYTEARR) {
      EXPECT_EQ(nHigh, nLength);
    } else {
      EXPECT_LE(nHigh, nLength);
    }
  } else {
    EXPECT_TRUE(nAsn == ASN_INTEGER || nAsn == ASN_GAUGE || nAsn == ASN_UNSIGNED || nAsn == ASN_TIMETICKS) << nAsn;
    long nLow = RangeLow(pstNode), nHigh = RangeHigh(pstNode);
    // BYTE and WORD need an explicit range within 0..255 or 0..65535. INTEGER must use the signed
    // ASN_INTEGER syntax, while DWORD must use one of the other accepted syntaxes.
    if (nVarType == VARTYPE_BYTE) {
      EXPECT_TRUE(pstNode->ranges != nullptr);
      EXPECT_GE(nLow, 0);
      EXPECT_LE(nHigh, 255);
    } else if (nVarType == VARTYPE_WORD) {
      EXPECT_TRUE(pstNode->ranges != nullptr);
      EXPECT_GE(nLow, 0);
      EXPECT_LE(nHigh, 65535);
    } else if (nVarType == VARTYPE_INTEGER) {
      EXPECT_EQ(nAsn, ASN_INTEGER);
    } else if (nVarType == VARTYPE_DWORD) {
      EXPECT_NE(nAsn, ASN_INTEGER) << "unsigned 32-bit fields use an unsigned syntax";
    }
  }
}

} // namespace

// Classifies each REFERENCE node as a notification, table or scalar and checks its binding against
// the golden layout. It records every bound field name so the final loop can find layout fields
// that nothing serves.
TEST(MibModules, EveryReferenceResolvesAndFitsItsField) {
  const std::vector<tstRefNode> &v = RefNodes();
  ASSERT_GT(v.size(), 150u);
  std::set<std::string> setBound;
  int nScalars = 0, nTables = 0, nNotifications = 0;
  for (const tstRefNode &st : v) {
    SCOPED_TRACE(st.pstNode->label);
    const char *pszRef = st.pstNode->reference;
    if (st.pstNode->type == TYPE_NOTIFTYPE) {
      ++nNotifications;
      char szKind[64] = "";
      // The first word of a notification's REFERENCE names its kind. %63s keeps the read inside
      // the 64-byte buffer.
      ASSERT_EQ(std::sscanf(pszRef, "%63s", szKind), 1);
      static const std::set<std::string> setKinds = {"NOTIFICATION_STARTUP", "NOTIFICATION_SHUTDOWN",
                                                     "NOTIFICATION_STATUS",  "NOTIFICATION_ALIVE",
                                                     "NOTIFICATION_ALARM",   "NOTIFICATION_CFGCHANGE"};
      EXPECT_TRUE(setKinds.count(szKind)) << szKind;
      // Each watched {name, length} group names a field that holds the length.
      for (const char *p = std::strchr(pszRef, '{'); p != nullptr; p = std::strchr(p + 1, '{')) {
        char szName[128];
        int nLen = 0;
        // Each brace group is read as a name up to the comma followed by a length. For example,
        // "{OFS_X, 4}" gives OFS_X and 4, and 4 must not exceed OFS_X's slot.
        ASSERT_EQ(std::sscanf(p, "{%127[^,], %d}", szName, &nLen), 2) << p;
        const tstGoldenField *pstF = GoldenByName(szName);
        ASSERT_NE(pstF, nullptr) << szName;
        EXPECT_LE(nLen, pstF->nSlot) << szName;
      }
      // Every varbind object is a bound scalar.
      for (const struct varbind_list *pvb = st.pstNode->varbinds; pvb != nullptr; pvb = pvb->next) {
        tstVarLookup stL;
        EXPECT_EQ(get_var_info(pvb->vblabel, &stL), 1) << pvb->vblabel;
        EXPECT_NE(stL.pstVar, nullptr) << pvb->vblabel;
      }
      continue;
    }
    // Table lookup by the node's OID comes before the scalar lookup, so a node bound as a table is
    // never also checked as a scalar.
    tstTableInfo *pstTable = FindTableInfo(st.vOid.data(), st.vOid.size());
    if (pstTable != nullptr) {
      ++nTables;
      const tstGoldenField *pstFirst = GoldenByName(RefName(pszRef));
      ASSERT_NE(pstFirst, nullptr) << pszRef;
      EXPECT_EQ(pstTable->nOffset, pstFirst->nOffset);
      EXPECT_GE(pstTable->nMinColumn, 1);
      EXPECT_LE(pstTable->nMaxColumn, pstTable->nColumnCount);
      // Every cell of every row lies on a field of the layout that holds it.
      for (int r = 0; r < pstTable->nMaxRows; ++r) {
        // A row starts at the table offset plus the row index times the row size. Each non-index
        // column then advances the cell by its length; with offset 1000 and row size 40, row 2
        // starts at 1080.
        int nCell = pstTable->nOffset + r * pstTable->nRowSize;
        for (int c = 1; c <= pstTable->nColumnCount; ++c) {
          // Columns are indexed from 1 to nColumnCount.
          const tstColumnInfo &stCol = pstTable->astColumn[c];
          ASSERT_NE(stCol.pstNode, nullptr) << "column " << c;
          // Index columns must be not-accessible and take no space in the row, so nCell is not
          // advanced for them.
          if (stCol.bIndex) {
            EXPECT_EQ(stCol.pstNode->access, MIB_ACCESS_NOACCESS);
            continue;
          }
          const tstGoldenField *pstF = GoldenByOffset(nCell);
          ASSERT_NE(pstF, nullptr) << "row " << r << " column " << c << " at " << nCell;
          CheckField(stCol.pstNode->label, *pstF, stCol.nLength, stCol.nVarType, stCol.nAsnType, stCol.pstNode,
                     stCol.pstNode->access == MIB_ACCESS_READWRITE);
          setBound.insert(pstF->sName);
          nCell += stCol.nLength;
        }
      }
      continue;
    }
    // Anything that is neither a notification nor a table must be a bound scalar.
    tstVarInfo *pstVar = FindVarInfo(st.vOid.data(), st.vOid.size(), 0);
    ASSERT_NE(pstVar, nullptr) << "REFERENCE without a binding: " << pszRef;
    ++nScalars;
    const tstGoldenField *pstF = GoldenByName(RefName(pszRef));
    ASSERT_NE(pstF, nullptr) << pszRef;
    EXPECT_EQ(pstVar->nOffset, pstF->nOffset);
    CheckField(st.pstNode->label, *pstF, pstVar->nLength, pstVar->nVarType, pstVar->nAsnType, st.pstNode,
               st.pstNode->access == MIB_ACCESS_READWRITE);
    setBound.insert(pstF->sName);
  }
  EXPECT_EQ(nTables, 2);
  EXPECT_EQ(nNotifications, 9);
  EXPECT_GT(nScalars, 150);

  // Every value field of the layout is served, apart from group names,
  // reserved space, the readers' refresh bits, the trap hand-over flag and the
  // field nobody gives a meaning.
  for (const tstGoldenField &st : GoldenFields()) {
    const std::string &s = st.sName;
    // The _UPDATE test compares the position of the first "_UPDATE" with the length minus 7. It
    // therefore skips names whose first occurrence of it ends the name.
    if (s.rfind("OFS_", 0) != 0 || s == "OFS_HEAD" || s == "OFS_TINFO_DCF_OFFSET" ||
        s.find("_RESERVE") != std::string::npos || s.find("_UPDATE") == s.size() - 7 || s == "OFS_TRAP_STATE" ||
        s == "OFS_NW_IP_MODE")
      continue;
    EXPECT_TRUE(setBound.count(s)) << s << " is bound by no MIB object";
  }
}

// For every writable, non-command REFERENCE node, the field must lie in a group. The sibling with
// last subid 100 must be a writable scalar bound on that group's change byte.
TEST(MibModules, WritableGroupFieldsHaveTheirGroupsConfirmObject) {
  int nChecked = 0;
  for (const tstRefNode &st : RefNodes()) {
    if (st.pstNode->type == TYPE_NOTIFTYPE || st.pstNode->access != MIB_ACCESS_READWRITE)
      continue;
    std::string sName = RefName(st.pstNode->reference);
    if (IsCommand(sName))
      continue;
    const tstGoldenField *pstF = GoldenByName(sName);
    ASSERT_NE(pstF, nullptr);
    std::string sGroup = GroupOf(pstF->nOffset);
    ASSERT_FALSE(sGroup.empty()) << st.pstNode->label << " is writable but in no group";
    // The confirm OID is the node's OID with its last arc replaced by 100, so a.b.7 becomes
    // a.b.100.
    std::vector<uint32_t> vConfirm = st.vOid;
    vConfirm.back() = 100;
    tstVarInfo *pstConfirm = FindVarInfo(vConfirm.data(), vConfirm.size(), 0);
    ASSERT_NE(pstConfirm, nullptr) << st.pstNode->label << " has no confirm object";
    EXPECT_EQ(GroupOf(pstConfirm->nOffset), sGroup) << st.pstNode->label;
    // In the merged SNMP group, a confirm object bound at offset 3620 is compared with
    // OFS_SNMPV3_CHANGED. Every other confirm object is compared with its group's own change byte.
    EXPECT_EQ(pstConfirm->nOffset, GoldenByName(sGroup == "OFS_SNMP_CHANGED" && pstConfirm->nOffset == 3620
                                                    ? "OFS_SNMPV3_CHANGED"
                                                    : sGroup)
                                       ->nOffset)
        << st.pstNode->label;
    EXPECT_EQ(pstConfirm->pstNode->access, MIB_ACCESS_READWRITE);
    ++nChecked;
  }
  EXPECT_GT(nChecked, 80);
  // The manual time command is its group's confirm object.
  tstVarLookup stL;
  // get_var_info returns 1 when the label resolves and fills stL with the bound variable.
  ASSERT_EQ(get_var_info("zebManualTimeConfirm", &stL), 1);
  EXPECT_EQ(stL.pstVar->nOffset, 2120);
}

// Checks both directions. Every secret field lies under a hidden subtree, and anything else under
// one must be a change byte.
TEST(MibModules, SecretsOnlyUnderTheExcludedSubtrees) {
  int nSecrets = 0;
  for (const tstRefNode &st : RefNodes()) {
    if (st.pstNode->type == TYPE_NOTIFTYPE)
      continue;
    std::string sName = RefName(st.pstNode->reference);
    bool bUnder = false;
    // bUnder becomes true as soon as any hidden prefix matches the node's OID.
    for (const std::vector<uint32_t> &vSub : SecretSubtrees())
      bUnder = bUnder || StartsWith(st.vOid, vSub);
    if (SecretFields().count(sName)) {
      ++nSecrets;
      EXPECT_TRUE(bUnder) << st.pstNode->label << " (" << sName << ") is readable through the community views";
    } else if (bUnder) {
      EXPECT_NE(sName.find("_CHANGED"), std::string::npos)
          << st.pstNode->label << " is hidden from the community views without being a secret";
    }
  }
  // The count is kept per node, so a secret name that no MIB object references, or that two
  // objects reference, changes the total.
  EXPECT_EQ(nSecrets, static_cast<int>(SecretFields().size()));
}

TEST(MibModules, EnterpriseAndProductIdentifiers) {
  tstVarLookup st;
  ASSERT_EQ(get_var_info("zebState", &st), 1);
  const std::vector<uint32_t> vProduct = {1, 3, 6, 1, 4, 1, 32473, 5, 5000};
  // Copies the looked-up OID into a vector so StartsWith can compare it with the product prefix.
  EXPECT_TRUE(StartsWith(std::vector<uint32_t>(st.alOid, st.alOid + st.nOidLen), vProduct));
  struct tree *pstEnt = MibBindEnterpriseNode(MibHead());
  ASSERT_NE(pstEnt, nullptr);
  EXPECT_STREQ(pstEnt->label, "dervanta");
}
