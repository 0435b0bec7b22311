// The MIB binding against the real offset file and the shared segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "dataofs.h"
#include "mibtest_env.h"

namespace {

// Net-SNMP log text gathered by LogCallback; TakeLog returns and clears it, so each check sees
// only messages since the last take.
std::string sLog;
std::string sWebErrors;
std::vector<tstGoldenField> vGolden;
CConfigData *poOwner = nullptr;
struct tree *pstHead = nullptr;

// Logging callback: the third argument carries the snmp_log_message, whose text is appended. It
// returns 0.
int LogCallback(int, int, void *pServer, void *) {
  auto pst = static_cast<struct snmp_log_message *>(pServer);
  if (pst != nullptr && pst->msg != nullptr)
    sLog += pst->msg;
  return 0;
}

// Installed as pfnMibBindErrorPrint, so the binding's web-mode errors collect in sWebErrors.
void WebError(const char *psz) { sWebErrors += psz; }

class BindEnv : public ::testing::Environment {
public:
  // Runs once before all tests. It reads the golden offset file as "name offset" pairs, derives
  // each field's slot size, and then starts the binding the way the daemon and the web backend do.
  void SetUp() override {
    std::ifstream in(ZEB_DATAOFS_GOLDEN);
    std::string sName;
    int nOffset = 0;
    while (in >> sName >> nOffset)
      vGolden.push_back({sName, nOffset, 0});
    // More than 250 names must be read, so a missing or truncated golden file stops the run early.
    ASSERT_GT(vGolden.size(), 250u);
    // A slot reaches to the next later entry whose name starts with "OFS_" and whose offset is
    // larger, or to CONFIG_BUFFER_SIZE for the last one. For example, a field at 2332 whose next
    // larger OFS_ offset is 2396 gets slot 64, and names without the prefix never end a slot.
    for (size_t n = 0; n < vGolden.size(); ++n) {
      int nNext = CONFIG_BUFFER_SIZE;
      for (size_t m = n + 1; m < vGolden.size(); ++m) {
        if (vGolden[m].sName.rfind("OFS_", 0) == 0 && vGolden[m].nOffset > vGolden[n].nOffset) {
          nNext = vGolden[m].nOffset;
          break;
        }
      }
      vGolden[n].nSlot = nNext - vGolden[n].nOffset;
    }

    // Routes library log messages to LogCallback; snmp_enable_calllog turns that route on.
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, LogCallback, nullptr);
    snmp_enable_calllog();
    pfnMibBindErrorPrint = WebError;

    // The offset file as the daemon writes it.
    ASSERT_EQ(PrintDataOffsetTo(MIBBIND_OFFSET_FILE), 0);
    // The owner creates the segment before MibBindAttachBuffer attaches to it.
    poOwner = new CConfigData();
    ASSERT_TRUE(poOwner->CreateConfigDataBuffer(true));
    ASSERT_TRUE(MibBindAttachBuffer());

    // Start-up order of the web backend.
    ASSERT_TRUE(CreateBindTables(MIBBIND_WEB));
    // The offset table must be loaded before LoadOIDs binds nodes to offsets.
    ASSERT_EQ(LoadOffsetHashTable(), 1);
    pstHead = MibBindReadModule("ZEB");
    ASSERT_NE(pstHead, nullptr);
    // Both modules are bound below this enterprise node.
    struct tree *pstEnterprise = MibBindEnterpriseNode(pstHead);
    ASSERT_NE(pstEnterprise, nullptr);
    LoadOIDs(pstEnterprise, "ZEB", MIBBIND_WEB, nullptr);
    LoadOIDs(pstEnterprise, "KIRO-COMMON", MIBBIND_WEB, nullptr);
  }
  // Teardown runs in reverse order: the MIB tools are shut down first, then the binding detaches,
  // and the owner goes last.
  void TearDown() override {
    shutdown_tools();
    MibBindDetachBuffer();
    delete poOwner;
  }
};

// GoogleTest owns the environment object and runs its SetUp before the first test.
const ::testing::Environment *pstEnv = ::testing::AddGlobalTestEnvironment(new BindEnv);

// Reads nLen bytes at nOffset through the owning CConfigData.
std::string Field(int nOffset, int nLen) {
  std::string s(static_cast<size_t>(nLen), '\0');
  Owner().GetConfigData(nOffset, reinterpret_cast<unsigned char *>(s.data()), nLen, 0);
  return s;
}

// Writes nLen copies of by at nOffset, used to mark a field so untouched bytes stay visible.
void Fill(int nOffset, int nLen, unsigned char by) {
  std::string s(static_cast<size_t>(nLen), static_cast<char>(by));
  Owner().SetConfigData(nOffset, reinterpret_cast<const unsigned char *>(s.data()), nLen, 0);
}

} // namespace

const std::vector<tstGoldenField> &GoldenFields() { return vGolden; }
// Linear search; the first entry with that name wins.
const tstGoldenField *GoldenByName(const std::string &sName) {
  for (const tstGoldenField &st : vGolden)
    if (st.sName == sName)
      return &st;
  return nullptr;
}
// Only entries with a positive slot match, and OFS_HEAD and OFS_TINFO_DCF_OFFSET are passed over
// even at their own offset.
const tstGoldenField *GoldenByOffset(int nOffset) {
  for (const tstGoldenField &st : vGolden)
    if (st.nOffset == nOffset && st.nSlot > 0 && st.sName != "OFS_HEAD" && st.sName != "OFS_TINFO_DCF_OFFSET")
      return &st;
  return nullptr;
}
// std::exchange hands back the gathered text and leaves sLog empty.
std::string TakeLog() { return std::exchange(sLog, std::string()); }
std::string TakeWebErrors() { return std::exchange(sWebErrors, std::string()); }
CConfigData &Owner() { return *poOwner; }
struct tree *MibHead() { return pstHead; }

TEST(OffsetFile, EveryGoldenLineResolves) {
  // The start-up in the environment bound both modules without a complaint.
  std::string sStart = TakeLog();
  EXPECT_EQ(sStart.find("No offset value"), std::string::npos) << sStart;
  EXPECT_EQ(sStart.find("vartype"), std::string::npos) << sStart;
  EXPECT_EQ(sStart.find("Cannot read length"), std::string::npos) << sStart;
  EXPECT_EQ(sStart.find("cannot be parsed"), std::string::npos) << sStart;
  EXPECT_EQ(sStart.find("Error parsing"), std::string::npos) << sStart;
  EXPECT_EQ(sStart.find("Cannot find module"), std::string::npos) << sStart;
  // Every golden name must resolve to exactly its golden offset.
  for (const tstGoldenField &st : GoldenFields()) {
    int32_t l = -1;
    ASSERT_EQ(GetOffsetByName(st.sName.c_str(), st.sName.size(), &l), 1) << st.sName;
    EXPECT_EQ(l, st.nOffset) << st.sName;
  }
  int32_t lMask = 0;
  // Names without the OFS_ prefix resolve as well.
  ASSERT_EQ(GetOffsetByName("ZEB_STATE_NOTIFICATION_MASK", 27, &lMask), 1);
  EXPECT_EQ(lMask, 6917);
  // The name is compared whole, and a length selects a prefix.
  EXPECT_EQ(GetOffsetByName("OFS_NTP_SERVER", 14, &lMask), 0);
  EXPECT_EQ(GetOffsetByName("OFS_NTP_SERVER1xyz", 15, &lMask), 1);
  EXPECT_EQ(lMask, 2332);
  EXPECT_EQ(GetOffsetByName("OFS_NOT_THERE", 13, &lMask), 0);
  std::string sLong(200, 'A');
  // A 200-character name is simply not found.
  EXPECT_EQ(GetOffsetByName(sLong.c_str(), sLong.size(), &lMask), 0);
}

TEST(OffsetFile, MalformedLinesAndMissingFile) {
  const char *pszPath = "/tmp/mibbind_dataofs";
  {
    std::ofstream out(pszPath);
    out << "OFS_ONLY_NAME\nOFS_TWELVE 12abc\n" << std::string(300, 'x') << " 5\nOFS_LAST -7\n";
  }
  TakeLog();
  EXPECT_EQ(LoadOffsetHashTableFrom(pszPath), 1);
  std::string sLogText = TakeLog();
  EXPECT_NE(sLogText.find("Error in offset mapping file on line 1! Line skipped!\n"), std::string::npos) << sLogText;
  EXPECT_EQ(sLogText.find("line 2!"), std::string::npos) << sLogText;
  int32_t l = 0;
  EXPECT_EQ(GetOffsetByName("OFS_ONLY_NAME", 13, &l), 0);
  ASSERT_EQ(GetOffsetByName("OFS_TWELVE", 10, &l), 1);
  EXPECT_EQ(l, 12);
  ASSERT_EQ(GetOffsetByName("OFS_LAST", 8, &l), 1);
  EXPECT_EQ(l, -7);

  // A missing file returns 0 and leaves the table empty: even the earlier entries and the real
  // names are gone.
  EXPECT_EQ(LoadOffsetHashTableFrom("/tmp/no-such-offset-file"), 0);
  EXPECT_NE(TakeLog().find("Cannot open offset mapping file /tmp/no-such-offset-file!\n"), std::string::npos);
  EXPECT_EQ(GetOffsetByName("OFS_TWELVE", 10, &l), 0);
  EXPECT_EQ(GetOffsetByName("OFS_NTP_SERVER1", 15, &l), 0);

  // Back to the real file for the other tests.
  ASSERT_EQ(LoadOffsetHashTable(), 1);
}

TEST(KiroVar, VarTypesAndEffectiveSizes) {
  struct {
    const char *pszName;
    int nCode;
  } astNames[] = {{"VARTYPE_STRING", 1},   {"VARTYPE_BYTE", 2},       {"VARTYPE_WORD", 3},     {"VARTYPE_DWORD", 4},
                  {"VARTYPE_QWORD", 5},    {"VARTYPE_INTEGER", 6},    {"VARTYPE_BYTEARR", 7},  {"VARTYPE_WORDARR", 8},
                  {"VARTYPE_DWORDARR", 9}, {"VARTYPE_QWORDARR", 10},  {"VARTYPE_FLOAT", 11},   {"VARTYPE_STRUCTARR", 12},
                  {"VARTYPE_SIGNED_BYTE", 13}, {"vartype_string", 0}, {"VARTYPE_STRING ", 0},  {"", 0}};
  // Names must match exactly, in upper case and without blanks; anything else gives 0.
  for (const auto &st : astNames)
    EXPECT_EQ(ParseVarType(st.pszName), st.nCode) << st.pszName;

  struct {
    const char *pszContent;
    int nContentLen;
    int nDeclared;
    int nVarType;
    int nExpected;
  } astSizes[] = {
      {"abc\0garbage", 11, 10, VARTYPE_STRING, 3}, {"abcdefghijklmnop", 16, 10, VARTYPE_STRING, 10},
      {"ab\nc", 4, 10, VARTYPE_STRING, 2},         {"abcdef", 6, 0, VARTYPE_STRING, 6},
      {"x", 1, 4, VARTYPE_BYTE, 1},                {"x", 1, 4, VARTYPE_SIGNED_BYTE, 1},
      {"x", 1, 4, VARTYPE_WORD, 2},                {"x", 1, 1, VARTYPE_DWORD, 4},
      {"x", 1, 1, VARTYPE_INTEGER, 4},             {"x", 1, 1, VARTYPE_FLOAT, 4},
      {"x", 1, 1, VARTYPE_QWORD, 8},               {"x", 1, 15, VARTYPE_BYTEARR, 15},
      {"x", 1, 12, VARTYPE_STRUCTARR, 12},
  };
  for (const auto &st : astSizes) {
    // Clearing the whole field first keeps bytes from a longer earlier case from lengthening this
    // string.
    Fill(OFS_NTP_SERVER1, 64, 0);
    Owner().SetConfigData(OFS_NTP_SERVER1, reinterpret_cast<const unsigned char *>(st.pszContent), st.nContentLen, 0);
    EXPECT_EQ(GetKiroVarSize(GetKiroVarAddr(OFS_NTP_SERVER1), st.nDeclared, st.nVarType), st.nExpected)
        << st.pszContent << " " << st.nVarType;
  }
  // Without an address, the declared size is returned.
  EXPECT_EQ(GetKiroVarSize(nullptr, 17, VARTYPE_STRING), 17);
  // A string without a zero in the last field ends at the segment's end.
  Fill(CONFIG_BUFFER_SIZE - 4, 4, 'z');
  // The string is measured only up to the end of the segment: 4 bytes here.
  EXPECT_EQ(GetKiroVarSize(GetKiroVarAddr(CONFIG_BUFFER_SIZE - 4), 0, VARTYPE_STRING), 4);
  Fill(CONFIG_BUFFER_SIZE - 4, 4, 0);
}

TEST(KiroVar, AddressesAndReservedOffsets) {
  // The binding has its own attachment of the segment.
  unsigned char *pbyBase = GetKiroVarAddr(0);
  ASSERT_NE(pbyBase, nullptr);
  // A valid offset maps to the binding's base plus that offset; -1 and CONFIG_BUFFER_SIZE are
  // outside and give null.
  EXPECT_EQ(GetKiroVarAddr(OFS_GEN_LANG), pbyBase + 4664);
  EXPECT_EQ(GetKiroVarAddr(CONFIG_BUFFER_SIZE - 1), pbyBase + CONFIG_BUFFER_SIZE - 1);
  EXPECT_EQ(GetKiroVarAddr(-1), nullptr);
  EXPECT_EQ(GetKiroVarAddr(CONFIG_BUFFER_SIZE), nullptr);
  // These three offsets lie outside the buffer yet give an address holding a fixed 25-character
  // text; the offset just below them gives null.
  for (int nOfs : {1812063455, 1812063456, 1812063457}) {
    unsigned char *pby = GetKiroVarAddr(nOfs);
    ASSERT_NE(pby, nullptr);
    EXPECT_EQ(GetKiroVarSize(pby, 0, VARTYPE_STRING), 25);
    EXPECT_STREQ(reinterpret_cast<char *>(pby), "Kiro Common MIB V1.00.000");
  }
  EXPECT_EQ(GetKiroVarAddr(1812063454), nullptr);
  // A write there is overwritten by the next address request.
  SetKiroVar(1812063456, ASN_OCTET_STR, 10, 3, "new");
  EXPECT_STREQ(reinterpret_cast<char *>(GetKiroVarAddr(1812063456)), "Kiro Common MIB V1.00.000");
}

TEST(KiroVar, WritesFillTerminateAndCut) {
  const int nOfs = OFS_MAIL_SERVER;  // a 64-byte field
  struct {
    const char *pszValue;
    size_t nValueLen;
    int nDeclared;
    int nAsn;
    const char *pszExpected; /* the field's first 12 bytes afterwards, '#' = untouched */
    bool bTooBigLog;
  } astCases[] = {
      {"abc", 3, 9, ASN_OCTET_STR, "abc\0\0\0\0\0\0\0##", false},
      {"ABCDEFGHIJKL", 12, 9, ASN_OCTET_STR, "ABCDEFGHI\0##", true},
      {"ABCDEFGHIJKL", 12, 10, ASN_OCTET_STR, "ABCDEFGHIJ##", false},
      {"ABCDEFGHIJKL", 12, 9, ASN_INTEGER, "ABCDEFGHI###", false},
      {"", 0, 9, ASN_OCTET_STR, "\0\0\0\0\0\0\0\0\0\0##", false},
      {"\x05\x01", 2, 4, ASN_INTEGER, "\x05\x01\0\0########", false},
  };
  for (const auto &st : astCases) {
    Fill(nOfs, 64, '#');
    TakeLog();
    EXPECT_EQ(SetKiroVar(nOfs, st.nAsn, st.nDeclared, st.nValueLen, st.pszValue), 0);
    EXPECT_EQ(Field(nOfs, 12), std::string(st.pszExpected, 12)) << st.pszValue << " " << st.nDeclared;
    std::string sLogText = TakeLog();
    EXPECT_EQ(sLogText.find("SNMP Kiro subagent: SetKiroVar Data size too big.\n") != std::string::npos, st.bTooBigLog)
        << sLogText;
  }
}

TEST(KiroVar, RefusedWritesChangeNothing) {
  Fill(CONFIG_BUFFER_SIZE - 8, 8, '#');
  struct {
    int nOffset;
    int nDeclared;
    const void *pValue;
  } astCases[] = {
      {CONFIG_BUFFER_SIZE - 4, 8, "abcdefgh"},  // would run past the segment
      {CONFIG_BUFFER_SIZE - 3, 3, "abc"},       // odd string: its terminator would be outside
      {CONFIG_BUFFER_SIZE - 8, 0, "abc"},       // nothing declared
      {CONFIG_BUFFER_SIZE - 8, 4, nullptr},     // no value
      {-4, 4, "abcd"},                          // no address
      {CONFIG_BUFFER_SIZE, 4, "abcd"},
  };
  for (const auto &st : astCases) {
    TakeLog();
    EXPECT_EQ(SetKiroVar(st.nOffset, ASN_OCTET_STR, st.nDeclared, 3, st.pValue), -1);  // nothing written is reported
    EXPECT_NE(TakeLog().find("SNMP Kiro subagent: SetKiroVar failure.\n"), std::string::npos) << st.nOffset;
    EXPECT_EQ(Field(CONFIG_BUFFER_SIZE - 8, 8), "########");
  }
  Fill(CONFIG_BUFFER_SIZE - 8, 8, 0);
}

TEST(Binding, ScalarLookupByIdentifier) {
  tstVarLookup st;
  // A scalar lookup fills pstVar, leaves pstTable null, and gives the data address, size and
  // 11-part OID.
  ASSERT_EQ(get_var_info("kiroCommonLanguage", &st), 1);
  ASSERT_NE(st.pstVar, nullptr);
  EXPECT_EQ(st.pstTable, nullptr);
  EXPECT_EQ(st.pstVar->nOffset, 4664);
  EXPECT_EQ(st.pstVar->nVarType, VARTYPE_BYTE);
  EXPECT_EQ(st.pstVar->nAsnType, ASN_INTEGER);
  EXPECT_EQ(st.pbyData, GetKiroVarAddr(0) + 4664);
  EXPECT_EQ(st.nSize, 1);
  const uint32_t alExpected[] = {1, 3, 6, 1, 4, 1, 32473, 10, 1, 1, 1};
  ASSERT_EQ(st.nOidLen, 11);
  EXPECT_EQ(std::memcmp(st.alOid, alExpected, sizeof(alExpected)), 0);

  uint32_t alInst[12];
  std::memcpy(alInst, alExpected, sizeof(alExpected));
  alInst[11] = 0;
  // With the instance suffix .0 and the flag set, the scalar is found.
  EXPECT_EQ(FindVarInfo(alInst, 12, 1), st.pstVar);
  alInst[11] = 1;
  TakeLog();
  // A wrong instance with the flag set logs "Hash key not found"; with the flag clear it fails
  // silently.
  EXPECT_EQ(FindVarInfo(alInst, 12, 1), nullptr);
  EXPECT_NE(TakeLog().find("Hash key not found \n"), std::string::npos);
  EXPECT_EQ(FindVarInfo(alInst, 12, 0), nullptr);
  EXPECT_EQ(TakeLog(), "");

  // The confirm node of the group is the sibling .100.
  uint32_t alConfirm[11];
  std::memcpy(alConfirm, alExpected, sizeof(alExpected));
  alConfirm[10] = 100;
  tstVarInfo *pstConfirm = FindVarInfo(alConfirm, 11, 0);
  ASSERT_NE(pstConfirm, nullptr);
  EXPECT_EQ(pstConfirm->nOffset, 4652);  // the general group's change byte
}

TEST(Binding, ReadsAndWritesGoThroughTheSharedBuffer) {
  tstVarLookup st;
  ASSERT_EQ(get_var_info("kiroCommonSnmpLocation", &st), 1);
  ASSERT_NE(st.pstVar, nullptr);
  Fill(3460, 40, 'q');
  // The declared length comes from the binding, so the whole 40-byte field is rewritten: 7
  // characters and then 33 zeros.
  SetKiroVar(st.pstVar->nOffset, st.pstVar->nAsnType, st.pstVar->nLength, 7, "rack 12");
  EXPECT_EQ(Field(3460, 40), std::string("rack 12") + std::string(33, '\0'));
  ASSERT_EQ(get_var_info("kiroCommonSnmpLocation", &st), 1);
  // For a string, nSize is the current text length, not the declared 40.
  EXPECT_EQ(st.nSize, 7);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(st.pbyData), 7), "rack 12");

  Owner().SetConfigLong(OFS_TINFO_NTP_OFFSET, 0xFFFFFFF6ul, 0);  // -10
  ASSERT_EQ(get_var_info("zebNtpOffset", &st), 1);
  int32_t l = 0;
  // ReadKiroVar returns the number of bytes copied, 4 here; the signed integer reads back as -10.
  ASSERT_EQ(ReadKiroVar(st.pstVar->nOffset, reinterpret_cast<unsigned char *>(&l), 4), 4);
  EXPECT_EQ(l, -10);
  EXPECT_EQ(st.pstVar->nVarType, VARTYPE_INTEGER);
}

TEST(Binding, TablesHaveTheirRowsAndColumns) {
  struct {
    const char *pszTable;
    int nOffset;
    int nRows;
    int nRowSize;
    int nColumns;
  } astTables[] = {{"zebNtpServerTable", 2332, 4, 84, 7}, {"zebNtpBroadcastTable", 2180, 2, 76, 5}};
  for (const auto &stT : astTables) {
    tstVarLookup st;
    ASSERT_EQ(get_var_info(stT.pszTable, &st), 1) << stT.pszTable;
    ASSERT_NE(st.pstTable, nullptr);
    EXPECT_EQ(st.pstVar, nullptr);
    EXPECT_EQ(st.pstTable->nOffset, stT.nOffset);
    EXPECT_EQ(st.pstTable->nMaxRows, stT.nRows);
    EXPECT_EQ(st.pstTable->nRowSize, stT.nRowSize);
    EXPECT_EQ(st.pstTable->nColumnCount, stT.nColumns);
    EXPECT_EQ(st.pstTable->nMinColumn, 2);
    EXPECT_EQ(st.pstTable->nMaxColumn, stT.nColumns);
    EXPECT_EQ(st.pbyData, GetKiroVarAddr(0) + stT.nOffset);
    EXPECT_EQ(st.nSize, stT.nRowSize * stT.nRows);
    // Column 1 is the index column, and column 2 is a 64-byte string.
    EXPECT_EQ(st.pstTable->astColumn[1].bIndex, 1);
    EXPECT_EQ(st.pstTable->astColumn[2].nVarType, VARTYPE_STRING);
    EXPECT_EQ(st.pstTable->astColumn[2].nLength, 64);
    EXPECT_EQ(st.pstTable->astColumn[2].nAsnType, ASN_OCTET_STR);
  }
}

TEST(Binding, TableCellsLieOnTheirFields) {
  tstVarLookup stServers, stBcast;
  ASSERT_EQ(get_var_info("zebNtpServerTable", &stServers), 1);
  ASSERT_EQ(get_var_info("zebNtpBroadcastTable", &stBcast), 1);
  struct {
    const tstTableInfo *pstTable;
    int nRow;
    int nColumn;
    int nExpected;
  } astCells[] = {
      {stServers.pstTable, 1, 2, 2332},  // OFS_NTP_SERVER1
      {stServers.pstTable, 3, 2, 2500},  // OFS_NTP_SERVER3
      {stServers.pstTable, 2, 7, 2496},  // OFS_NTP_SERVER_KEY2
      {stServers.pstTable, 4, 6, 2660},  // OFS_NTP_SERVER_PREFER4
      {stBcast.pstTable, 2, 4, 2324},    // OFS_NTP_BCASTTTL2
      {stBcast.pstTable, 1, 5, 2252},    // OFS_NTP_BCAST_KEY1
      {stServers.pstTable, 1, 1, -1},    // the index column has no bytes
      {stServers.pstTable, 0, 2, -1},
      {stServers.pstTable, 5, 2, -1},
      {stServers.pstTable, 1, 8, -1},
      {stBcast.pstTable, 3, 2, -1},
      {nullptr, 1, 2, -1},
  };
  for (const auto &st : astCells)
    EXPECT_EQ(GetTableCellOffset(st.pstTable, st.nRow, st.nColumn), st.nExpected) << st.nRow << "/" << st.nColumn;
}

TEST(Binding, ColumnGroupsAndTheirErrors) {
  // Columns are counted from 1 among the inner brace pairs inside the outer braces, and a newline
  // inside a pair is accepted.
  const char *pszRef = "OFS_X, 4, 4, 2, 3, {{4, VARTYPE_INTEGER}, {64,\n VARTYPE_STRING}, {4, VARTYPE_BYTE}}";
  int nLen = 0, nType = 0;
  ASSERT_EQ(ParseColumnDef(pszRef, 1, "t", &nLen, &nType), 1);
  EXPECT_EQ(nLen, 4);
  EXPECT_EQ(nType, VARTYPE_INTEGER);
  ASSERT_EQ(ParseColumnDef(pszRef, 2, "t", &nLen, &nType), 1);
  EXPECT_EQ(nLen, 64);
  EXPECT_EQ(nType, VARTYPE_STRING);
  ASSERT_EQ(ParseColumnDef(pszRef, 3, "t", &nLen, &nType), 1);
  EXPECT_EQ(nType, VARTYPE_BYTE);
  // There is no fourth column, so 0.
  EXPECT_EQ(ParseColumnDef(pszRef, 4, "t", &nLen, &nType), 0);
  // Without the outer braces no column is found.
  EXPECT_EQ(ParseColumnDef("OFS_X, 4, 4, 2, 3, {4, VARTYPE_INTEGER}, {64, VARTYPE_STRING}", 1, "t", &nLen, &nType), 0);
  TakeLog();
  // An unknown type is logged with the table name, and the column is refused.
  EXPECT_EQ(ParseColumnDef("OFS_X, 1, 1, 1, 1, {{4, VARTYPE_NONE}}", 1, "tab", &nLen, &nType), 0);
  EXPECT_NE(TakeLog().find("Unknown table column type VARTYPE_NONE (table tab)\n"), std::string::npos);
  EXPECT_EQ(ParseColumnDef("OFS_X, 1, 1, 1, 1", 1, "t", &nLen, &nType), 0);
}

TEST(Binding, UnknownNodesAreReported) {
  tstVarLookup st;
  TakeWebErrors();
  // An unknown name is reported through the web error hook.
  EXPECT_EQ(get_var_info("noSuchNodeAnywhere", &st), 0);
  EXPECT_EQ(TakeWebErrors(), "Node not found: noSuchNodeAnywhere\n");
  // A node without a binding: the module identity.
  EXPECT_EQ(get_var_info("zebMIB", &st), 0);
  EXPECT_EQ(TakeWebErrors(), "get_var_info() for zebMIB failed!\n");
}

namespace {

// Counts gathered by the subagent-mode hooks through their user pointer.
struct tstHookCounts {
  int nScalars = 0;
  int nTables = 0;
  std::vector<std::string> vNotifications;
  bool bNotAccessibleSeen = false;
};

// Counts each bound scalar and notes whether any node handed over is not accessible.
void CountScalar(const uint32_t *, int, tstVarInfo *pst, void *pUser) {
  auto pst2 = static_cast<tstHookCounts *>(pUser);
  pst2->nScalars++;
  if (pst->pstNode->access == MIB_ACCESS_NOACCESS)
    pst2->bNotAccessibleSeen = true;
}
// Every table hook gets an 11-part OID and a positive row size.
void CountTable(const uint32_t *, int nLen, const tstTableInfo *pst, void *pUser) {
  static_cast<tstHookCounts *>(pUser)->nTables++;
  EXPECT_EQ(nLen, 11);
  EXPECT_GT(pst->nRowSize, 0);
}
void CountNotification(struct tree *pst, void *pUser) {
  static_cast<tstHookCounts *>(pUser)->vNotifications.push_back(pst->label);
}

} // namespace

TEST(Binding, SubagentModeHandsBindingsAndNotificationsToItsHooks) {
  tstHookCounts stCounts;
  tstMibBindHooks stHooks = {CountScalar, CountTable, CountNotification, &stCounts};
  struct tree *pstEnterprise = MibBindEnterpriseNode(MibHead());
  ASSERT_NE(pstEnterprise, nullptr);
  LoadOIDs(pstEnterprise, "ZEB", MIBBIND_SUBAGENT, &stHooks);
  // The subagent mode hands over both tables, more than 50 scalars and no not-accessible node.
  EXPECT_EQ(stCounts.nTables, 2);
  EXPECT_GT(stCounts.nScalars, 50);
  EXPECT_FALSE(stCounts.bNotAccessibleSeen);
  // (the parser lists children in its own order)
  std::sort(stCounts.vNotifications.begin(), stCounts.vNotifications.end());
  EXPECT_EQ(stCounts.vNotifications,
            (std::vector<std::string>{"zebConfigChange", "zebShutdown", "zebStartup", "zebStatusChange"}));
  // The web mode hands no notification over.
  tstHookCounts stWeb;
  // Even with a notification hook supplied, web mode never calls it.
  tstMibBindHooks stWebHooks = {nullptr, nullptr, CountNotification, &stWeb};
  LoadOIDs(pstEnterprise, "KIRO-COMMON", MIBBIND_WEB, &stWebHooks);
  EXPECT_TRUE(stWeb.vNotifications.empty());
}
