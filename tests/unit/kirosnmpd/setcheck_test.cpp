// Checks of SET values against their field and MIB node, without snmpd.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>
#include <string>

#include "mibbind.h"
#include "setcheck.h"

namespace {

// Keeps the range and enumeration storage beside the node, so the pointers MakeNode sets stay
// valid while the spec lives; it has to outlive every target that uses the node.
struct tstNodeSpec {
  struct range_list astRange[2];
  struct enum_list astEnum[3];
  struct tree stNode;
};

/* A node with one range (or SIZE) low..high, optional enumerations. */
const struct tree *MakeNode(tstNodeSpec *pst, bool bRange, int nLow, int nHigh, bool bEnums = false) {
  // Zeroing leaves ranges, enums and every next pointer null, so an unused list is empty and a
  // used range list ends after one entry.
  std::memset(pst, 0, sizeof(*pst));
  if (bRange) {
    pst->astRange[0].low = nLow;
    pst->astRange[0].high = nHigh;
    pst->stNode.ranges = &pst->astRange[0];
  }
  if (bEnums) {
    // A chain of on=1, off=2 and auto=7, ended by the null next of the last entry.
    pst->astEnum[0] = {&pst->astEnum[1], 1, const_cast<char *>("on")};
    pst->astEnum[1] = {&pst->astEnum[2], 2, const_cast<char *>("off")};
    pst->astEnum[2] = {nullptr, 7, const_cast<char *>("auto")};
    pst->stNode.enums = &pst->astEnum[0];
  }
  return &pst->stNode;
}

// The numeric value is 0; only the bytes and their count matter for a text.
int CheckText(const tstSetTarget &st, const std::string &s) {
  return CheckSetParts(&st, ASN_OCTET_STR, 0, reinterpret_cast<const unsigned char *>(s.data()), s.size());
}

TEST(SetCheck, TextsKeepTheirSizeTheirFieldAndOneLine) {
  tstNodeSpec stSpec;
  const struct tree *pstNode = MakeNode(&stSpec, true, 0, 39);  // DisplayString (SIZE (0..39)) in 40 bytes
  // A 40-byte field with SIZE up to 39 leaves room for the terminating zero.
  const tstSetTarget stText = {ASN_OCTET_STR, VARTYPE_STRING, 40, pstNode};
  tstNodeSpec stFree;
  // Nine bytes hold at most 8 characters and the zero, so 9 characters are refused.
  const tstSetTarget stNoSize = {ASN_OCTET_STR, VARTYPE_STRING, 9, MakeNode(&stFree, false, 0, 0)};
  struct {
    const tstSetTarget *pst;
    std::string sValue;
    int nExpected;
  } astCases[] = {
      {&stText, "", SNMP_ERR_NOERROR},
      {&stText, "rack 7, room 2", SNMP_ERR_NOERROR},
      {&stText, std::string(39, 'x'), SNMP_ERR_NOERROR},
      {&stText, std::string(40, 'x'), SNMP_ERR_WRONGLENGTH},
      {&stText, "rack 1\nrwcommunity evil", SNMP_ERR_WRONGVALUE},
      {&stText, "a\rb", SNMP_ERR_WRONGVALUE},
      {&stText, "tab\there", SNMP_ERR_WRONGVALUE},
      {&stText, std::string("nul\0in", 6), SNMP_ERR_WRONGVALUE},
      {&stText, "del\x7f", SNMP_ERR_WRONGVALUE},
      {&stText, "Z\xc3\xbcrich", SNMP_ERR_NOERROR},  // bytes above 127 are no control characters
      // Without a SIZE the field decides: 8 bytes and the terminating zero.
      {&stNoSize, std::string(8, 'y'), SNMP_ERR_NOERROR},
      {&stNoSize, std::string(9, 'y'), SNMP_ERR_WRONGLENGTH},
  };
  for (const auto &st : astCases)
    EXPECT_EQ(CheckText(*st.pst, st.sValue), st.nExpected) << st.sValue;
}

// With SIZE (8..8) exactly 8 bytes pass, control bytes included, because a byte array gets no text
// rules; 7 and 9 bytes are wrong lengths.
TEST(SetCheck, OctetsOfFixedSizeAreNotTexts) {
  tstNodeSpec stSpec;
  const tstSetTarget st = {ASN_OCTET_STR, VARTYPE_BYTEARR, 8, MakeNode(&stSpec, true, 8, 8)};
  const unsigned char aby[9] = {0, 1, 2, 10, 13, 0xFF, 0, 7, 9};
  EXPECT_EQ(CheckSetParts(&st, ASN_OCTET_STR, 0, aby, 8), SNMP_ERR_NOERROR);
  EXPECT_EQ(CheckSetParts(&st, ASN_OCTET_STR, 0, aby, 7), SNMP_ERR_WRONGLENGTH);
  EXPECT_EQ(CheckSetParts(&st, ASN_OCTET_STR, 0, aby, 9), SNMP_ERR_WRONGLENGTH);
}

TEST(SetCheck, NumbersKeepTheirRangeEnumerationsAndField) {
  tstNodeSpec stKey, stFree, stEnum, stUnsigned;
  // Range 0..65535: 65536 and -1 lie outside it.
  const tstSetTarget stWord = {ASN_INTEGER, VARTYPE_WORD, 2, MakeNode(&stKey, true, 0, 65535)};
  // Without a range the 0..255 of a byte limits the value.
  const tstSetTarget stByteNoRange = {ASN_INTEGER, VARTYPE_BYTE, 4, MakeNode(&stFree, false, 0, 0)};
  // Only the listed values 1, 2 and 7 pass, so 3 is refused even though it lies between them.
  const tstSetTarget stEnumByte = {ASN_INTEGER, VARTYPE_BYTE, 1, MakeNode(&stEnum, false, 0, 0, true)};
  // With no node at all, the signed byte's -128..127 is the only limit.
  const tstSetTarget stSigned = {ASN_INTEGER, VARTYPE_SIGNED_BYTE, 1, nullptr};
  // Unsigned32 (0..4294967295): the parser keeps the upper bound as -1.
  const tstSetTarget stGauge = {ASN_UNSIGNED, VARTYPE_DWORD, 4, MakeNode(&stUnsigned, true, 0, -1)};
  struct {
    const tstSetTarget *pst;
    int64_t llValue;
    int nExpected;
  } astCases[] = {
      {&stWord, 0, SNMP_ERR_NOERROR},          {&stWord, 65535, SNMP_ERR_NOERROR},
      {&stWord, 65536, SNMP_ERR_WRONGVALUE},   {&stWord, -1, SNMP_ERR_WRONGVALUE},
      {&stByteNoRange, 255, SNMP_ERR_NOERROR}, {&stByteNoRange, 256, SNMP_ERR_WRONGVALUE},
      {&stByteNoRange, -1, SNMP_ERR_WRONGVALUE}, {&stEnumByte, 2, SNMP_ERR_NOERROR},
      {&stEnumByte, 7, SNMP_ERR_NOERROR},      {&stEnumByte, 3, SNMP_ERR_WRONGVALUE},
      {&stSigned, -128, SNMP_ERR_NOERROR},     {&stSigned, 127, SNMP_ERR_NOERROR},
      {&stSigned, 128, SNMP_ERR_WRONGVALUE},   {&stGauge, 4294967295LL, SNMP_ERR_NOERROR},
      {&stGauge, 0, SNMP_ERR_NOERROR},
  };
  // Numbers travel in llValue with no bytes, and the length is that of a long.
  for (const auto &st : astCases)
    EXPECT_EQ(CheckSetParts(st.pst, st.pst->nAsnType, st.llValue, nullptr, sizeof(long)), st.nExpected)
        << st.llValue << " var type " << st.pst->nVarType;
}

TEST(SetCheck, TypeMismatchesAreWrongType) {
  tstNodeSpec stSpec;
  const tstSetTarget stText = {ASN_OCTET_STR, VARTYPE_STRING, 40, MakeNode(&stSpec, true, 0, 39)};
  const tstSetTarget stNumber = {ASN_INTEGER, VARTYPE_WORD, 2, nullptr};
  EXPECT_EQ(CheckSetParts(&stText, ASN_INTEGER, 5, nullptr, sizeof(long)), SNMP_ERR_WRONGTYPE);
  EXPECT_EQ(CheckSetParts(&stNumber, ASN_OCTET_STR, 0, reinterpret_cast<const unsigned char *>("12"), 2),
            SNMP_ERR_WRONGTYPE);
  // ASN_UNSIGNED is refused for an ASN_INTEGER target, even though both are numbers.
  EXPECT_EQ(CheckSetParts(&stNumber, ASN_UNSIGNED, 5, nullptr, sizeof(long)), SNMP_ERR_WRONGTYPE);

  // Through a varbind: the library's encoding check comes first.
  netsnmp_variable_list stVar;
  std::memset(&stVar, 0, sizeof(stVar));
  int64_t llValue = 12;
  snmp_set_var_typed_value(&stVar, ASN_INTEGER, &llValue, sizeof(llValue));
  EXPECT_EQ(CheckSetValue(&stNumber, &stVar), SNMP_ERR_NOERROR);
  // The same integer varbind sent to a text target is refused as the wrong type.
  EXPECT_EQ(CheckSetValue(&stText, &stVar), SNMP_ERR_WRONGTYPE);
  snmp_set_var_typed_value(&stVar, ASN_OCTET_STR, "line\nbreak", 10);
  EXPECT_EQ(CheckSetValue(&stText, &stVar), SNMP_ERR_WRONGVALUE);
  snmp_set_var_typed_value(&stVar, ASN_OCTET_STR, "rack 3", 6);
  EXPECT_EQ(CheckSetValue(&stText, &stVar), SNMP_ERR_NOERROR);
  // Frees the value storage that snmp_set_var_typed_value set up; stVar itself is on the stack.
  snmp_free_var_internals(&stVar);
}

} // namespace
