// The SET cycle of a scalar through handle_kiroRequest on the real bindings
// (offset file of the daemon, MIB modules of the appliance), without snmpd:
// the agent library's phases are called as the master would drive them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "configdata.h"
#include "dataofs.h"
#include "handlers.h"
#include "mibbind.h"

namespace {

// Offsets of the fields used, transcribed from the layout table.
constexpr int OFS_LOCATION = 3460;  // OFS_SNMP_LOCATION, text 40
// Store and Field use these offsets directly, so they must match the layout that PrintDataOffsetTo
// writes at start-up.
constexpr int OFS_REQUEST_KEY = 2722;  // OFS_NTP_KEY_REQUEST, 16-bit
constexpr int OFS_LINK = 5392;  // OFS_NW_LINK, byte

// Row 2 of the NTP server table.
constexpr int OFS_SERVER2 = 2416;  // OFS_NTP_SERVER2, text 64
// The server name takes the 64 bytes from 2416, so its minpoll starts at 2416 + 64 = 2480.
constexpr int OFS_MINPOLL2 = 2480;  // OFS_NTP_SERVER_MINPOLL2

CConfigData *poOwner = nullptr;
// Filled by CaptureTable while LoadOIDs walks the ZEB module; CellRequest builds its row from it.
tstTableInfo stServerTable;
bool bServerTable = false;

// Called for each table found; only the one labelled zebNtpServerTable is copied, and bServerTable
// records that it was found.
void CaptureTable(const uint32_t *, int, const tstTableInfo *pstInfo, void *) {
  if (std::strcmp(pstInfo->pstNode->label, "zebNtpServerTable") == 0) {
    stServerTable = *pstInfo;
    bServerTable = true;
  }
}

// The offset file is printed first so the bindings read it, and the buffer is created before it is
// attached. KIRO-COMMON is loaded without hooks, and ZEB with the table hook.
class SetCycleEnv : public ::testing::Environment {
public:
  void SetUp() override {
    // A result of 0 is taken as success in writing the daemon's offsets to MIBBIND_OFFSET_FILE.
    ASSERT_EQ(PrintDataOffsetTo(MIBBIND_OFFSET_FILE), 0);
    poOwner = new CConfigData();
    ASSERT_TRUE(poOwner->CreateConfigDataBuffer(true));
    ASSERT_TRUE(MibBindAttachBuffer());
    ASSERT_TRUE(CreateBindTables(MIBBIND_SUBAGENT));
    // Both modules are loaded under the enterprise node of the ZEB module read here.
    struct tree *pstEnterprise = MibBindEnterpriseNode(MibBindReadModule("ZEB"));
    ASSERT_NE(pstEnterprise, nullptr);
    LoadOIDs(pstEnterprise, "KIRO-COMMON", MIBBIND_SUBAGENT, nullptr);
    const tstMibBindHooks stHooks = {nullptr, CaptureTable, nullptr, nullptr};
    LoadOIDs(pstEnterprise, "ZEB", MIBBIND_SUBAGENT, &stHooks);
    ASSERT_TRUE(bServerTable);
  }
  void TearDown() override {
    shutdown_tools();
    MibBindDetachBuffer();
    delete poOwner;
  }
};

const ::testing::Environment *pstEnv = ::testing::AddGlobalTestEnvironment(new SetCycleEnv);

// The string is sized first, so the buffer's bytes are copied straight into its storage.
std::string Field(int nOffset, int nLen) {
  std::string s(static_cast<size_t>(nLen), '\0');
  poOwner->GetConfigData(nOffset, reinterpret_cast<unsigned char *>(s.data()), nLen, 0);
  return s;
}

// All bytes of s are written, zeros inside it included, since size() counts them.
void Store(int nOffset, const std::string &s) {
  poOwner->SetConfigData(nOffset, reinterpret_cast<const unsigned char *>(s.data()), static_cast<int>(s.size()), 0);
}

/* One varbind of a request as a handler gets it, run through its phases by
 * one of the agent's handlers. */
class VarbindRequest {
public:
  // The three structures are zeroed so every field a handler does not get from the test is null or
  // 0. A value is set only when one is given, so a GET request carries just a name.
  VarbindRequest(Netsnmp_Node_Handler *pfnHandler, int nType, const void *pValue, size_t nLen)
      : m_pfnHandler(pfnHandler) {
    std::memset(&m_stVar, 0, sizeof(m_stVar));
    std::memset(&m_stRequest, 0, sizeof(m_stRequest));
    std::memset(&m_stInfo, 0, sizeof(m_stInfo));
    if (pValue != nullptr)
      snmp_set_var_typed_value(&m_stVar, static_cast<u_char>(nType), pValue, nLen);
    m_stRequest.requestvb = &m_stVar;
  }
  // Releases the data list a CellRequest attaches to the request, then the varbind's value
  // storage.
  ~VarbindRequest() {
    netsnmp_free_list_data(m_stRequest.parent_data);
    snmp_free_var_internals(&m_stVar);
  }
  // Copying is deleted because m_stRequest.requestvb points into this object.
  VarbindRequest(const VarbindRequest &) = delete;
  VarbindRequest &operator=(const VarbindRequest &) = delete;
  /* Runs one phase; the request's error (0 when none). */
  int Run(int nMode) {
    m_stInfo.mode = nMode;
    // A nonzero return from the handler wins; otherwise the status the handler left on the request
    // is the result.
    int nResult = m_pfnHandler(nullptr, nullptr, &m_stInfo, &m_stRequest);
    return nResult != SNMP_ERR_NOERROR ? nResult : m_stRequest.status;
  }
  const netsnmp_variable_list &Var() const { return m_stVar; }

protected:
  // Protected so derived requests can set the object's name and attach table data.
  netsnmp_variable_list m_stVar;
  netsnmp_request_info m_stRequest;

private:
  Netsnmp_Node_Handler *m_pfnHandler;
  netsnmp_agent_request_info m_stInfo;
};

/* A request to an object's instance .0. */
class Request : public VarbindRequest {
public:
  Request(const char *pszObject, int nType, const void *pValue, size_t nLen)
      : VarbindRequest(handle_kiroRequest, nType, pValue, nLen) {
    oid aOid[MAX_OID_LEN];
    size_t nOidLen = MAX_OID_LEN;
    EXPECT_TRUE(get_node(pszObject, aOid, &nOidLen)) << pszObject;
    // Appending the 0 makes the scalar's instance, e.g. an identifier of n parts becomes n + 1
    // parts.
    aOid[nOidLen++] = 0;
    snmp_set_var_objid(&m_stVar, aOid, nOidLen);
  }
};

const char *LOCATION = "KIRO-COMMON::kiroCommonSnmpLocation";
const char *REQUEST_KEY = "ZEB::zebNtpRequestKey";
const char *LINK = "KIRO-COMMON::kiroCommonNwLink";

// The field is filled with '#' first, so the check proves that the six text bytes are followed by
// 34 zeros, filling all 40.
TEST(SetCycle, ActionWritesTheFieldInsideItAndTerminated) {
  Store(OFS_LOCATION, std::string(40, '#'));
  Request oReq(LOCATION, ASN_OCTET_STR, "rack 9", 6);
  for (int nMode : {MODE_SET_RESERVE1, MODE_SET_RESERVE2, MODE_SET_ACTION, MODE_SET_COMMIT, MODE_SET_FREE})
    EXPECT_EQ(oReq.Run(nMode), SNMP_ERR_NOERROR) << nMode;
  EXPECT_EQ(Field(OFS_LOCATION, 40), std::string("rack 9") + std::string(34, '\0'));

  // 4711 is 0x1267, stored low byte first as 67 12 in the 16-bit field.
  long lKey = 4711;
  Request oKey(REQUEST_KEY, ASN_INTEGER, &lKey, sizeof(lKey));
  for (int nMode : {MODE_SET_RESERVE1, MODE_SET_RESERVE2, MODE_SET_ACTION, MODE_SET_COMMIT, MODE_SET_FREE})
    EXPECT_EQ(oKey.Run(nMode), SNMP_ERR_NOERROR) << nMode;
  EXPECT_EQ(Field(OFS_REQUEST_KEY, 2), std::string("\x67\x12", 2));
}

TEST(SetCycle, UndoRestoresTheValueOfTheReservePhase) {
  const std::string sOld = std::string("old place") + std::string(31, '\0');
  Store(OFS_LOCATION, sOld);
  Request oReq(LOCATION, ASN_OCTET_STR, "new place", 9);
  EXPECT_EQ(oReq.Run(MODE_SET_RESERVE1), SNMP_ERR_NOERROR);
  EXPECT_EQ(oReq.Run(MODE_SET_RESERVE2), SNMP_ERR_NOERROR);
  EXPECT_EQ(oReq.Run(MODE_SET_ACTION), SNMP_ERR_NOERROR);
  EXPECT_EQ(Field(OFS_LOCATION, 9), "new place");
  // UNDO after ACTION puts back all 40 bytes the field held before the reserve phases.
  EXPECT_EQ(oReq.Run(MODE_SET_UNDO), SNMP_ERR_NOERROR);
  EXPECT_EQ(Field(OFS_LOCATION, 40), sOld);
}

// 40 characters exceed SIZE 39, 65536 and -1 lie outside 16 bits unsigned, and the other types are
// wrong. The checks after the loop show no refused request changed a field.
TEST(SetCycle, RefusedInTheFirstReservePhase) {
  Store(OFS_LOCATION, std::string("kept") + std::string(36, '\0'));
  Store(OFS_REQUEST_KEY, std::string("\x05\x00", 2));
  const std::string sTooLong(40, 'x');
  long lBig = 65536, lNegative = -1, lFive = 5;
  struct {
    const char *pszObject;
    int nType;
    const void *pValue;
    size_t nLen;
    int nError;
  } astCases[] = {
      {LOCATION, ASN_OCTET_STR, sTooLong.data(), sTooLong.size(), SNMP_ERR_WRONGLENGTH},
      {LOCATION, ASN_OCTET_STR, "a\nb", 3, SNMP_ERR_WRONGVALUE},
      {LOCATION, ASN_INTEGER, &lFive, sizeof(long), SNMP_ERR_WRONGTYPE},
      {REQUEST_KEY, ASN_INTEGER, &lBig, sizeof(long), SNMP_ERR_WRONGVALUE},
      {REQUEST_KEY, ASN_INTEGER, &lNegative, sizeof(long), SNMP_ERR_WRONGVALUE},
      {REQUEST_KEY, ASN_OCTET_STR, "12", 2, SNMP_ERR_WRONGTYPE},
      {REQUEST_KEY, ASN_UNSIGNED, &lFive, sizeof(long), SNMP_ERR_WRONGTYPE},
  };
  for (const auto &st : astCases) {
    Request oReq(st.pszObject, st.nType, st.pValue, st.nLen);
    EXPECT_EQ(oReq.Run(MODE_SET_RESERVE1), st.nError) << st.pszObject;
  }
  EXPECT_EQ(Field(OFS_LOCATION, 40), std::string("kept") + std::string(36, '\0'));
  EXPECT_EQ(Field(OFS_REQUEST_KEY, 2), std::string("\x05\x00", 2));
}

// A stored 0xFF byte reads back as 255 and 0xFFFF as 65535; the text ends at its first zero, so
// "garbage" is not returned.
TEST(SetCycle, GetAnswersStoredNumbersUnsignedAndTextsToTheirEnd) {
  Store(OFS_LINK, std::string("\xff", 1));
  Store(OFS_REQUEST_KEY, std::string("\xff\xff", 2));
  Store(OFS_LOCATION, std::string("abc\0garbage", 11));
  struct {
    const char *pszObject;
    long lNumber;
    const char *pszText;
  } astCases[] = {{LINK, 255, nullptr}, {REQUEST_KEY, 65535, nullptr}, {LOCATION, 0, "abc"}};
  for (const auto &st : astCases) {
    // Type 0 with no value: a GET carries only the object's name.
    Request oReq(st.pszObject, 0, nullptr, 0);
    EXPECT_EQ(oReq.Run(MODE_GET), SNMP_ERR_NOERROR) << st.pszObject;
    if (st.pszText == nullptr) {
      ASSERT_EQ(oReq.Var().type, ASN_INTEGER) << st.pszObject;
      EXPECT_EQ(*oReq.Var().val.integer, st.lNumber) << st.pszObject;
    } else {
      ASSERT_EQ(oReq.Var().type, ASN_OCTET_STR);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(oReq.Var().val.string), oReq.Var().val_len), st.pszText);
    }
  }
}

TEST(SetCycle, UnboundObjectsAndFieldsOutsideTheBuffer) {
  // enterprises has no bound field, so the GET is refused with SNMP_ERR_RESOURCEUNAVAILABLE.
  Request oReq("SNMPv2-SMI::enterprises", 0, nullptr, 0);
  EXPECT_EQ(oReq.Run(MODE_GET), SNMP_ERR_RESOURCEUNAVAILABLE);
  // A write must land inside the buffer whole (an odd text with its zero).
  EXPECT_TRUE(KiroFieldWritable(CONFIG_BUFFER_SIZE - 4, 3, ASN_OCTET_STR));
  // Three characters and a zero from CONFIG_BUFFER_SIZE - 4 end exactly at the buffer's end; from
  // CONFIG_BUFFER_SIZE - 3 the zero would fall one byte past it, while a 3-byte integer needs no
  // zero and fits.
  EXPECT_FALSE(KiroFieldWritable(CONFIG_BUFFER_SIZE - 3, 3, ASN_OCTET_STR));
  EXPECT_TRUE(KiroFieldWritable(CONFIG_BUFFER_SIZE - 3, 3, ASN_INTEGER));
  // Four bytes from CONFIG_BUFFER_SIZE - 2 overrun by two; a negative offset and a zero length are
  // refused as well.
  EXPECT_FALSE(KiroFieldWritable(CONFIG_BUFFER_SIZE - 2, 4, ASN_INTEGER));
  EXPECT_FALSE(KiroFieldWritable(-1, 4, ASN_INTEGER));
  EXPECT_FALSE(KiroFieldWritable(100, 0, ASN_INTEGER));
}

/* One varbind to a cell of the server table's row 2, as the table helper
 * hands it to the handler: with the row and the column attached. */
class CellRequest : public VarbindRequest {
public:
  // Builds row 2 as the table helper would: row 1 starts at the table's offset, so row 2 starts
  // one row size later. The row and the column are attached under TABLE_DATA_ROW and
  // TABLE_HANDLER_NAME.
  CellRequest(int nColumn, int nType, const void *pValue, size_t nLen)
      : VarbindRequest(handle_kiroTableRequest, nType, pValue, nLen) {
    std::memset(&m_stRow, 0, sizeof(m_stRow));
    std::memset(&m_stTableRow, 0, sizeof(m_stTableRow));
    std::memset(&m_stCell, 0, sizeof(m_stCell));
    // The undo buffer belongs to this object and is lent to the row through pbyUndo, so it lives
    // exactly as long as the request.
    m_abyUndo.assign(static_cast<size_t>(stServerTable.nRowSize) + 1, 0);
    m_stRow.lIndex = 2;
    m_stRow.nOffset = stServerTable.nOffset + stServerTable.nRowSize;
    m_stRow.pbyAddr = GetKiroVarAddr(m_stRow.nOffset);
    m_stRow.bValid = 1;
    m_stRow.nColumnCount = stServerTable.nColumnCount;
    m_stRow.pbyUndo = m_abyUndo.data();
    m_stRow.stTable = stServerTable;
    m_stTableRow.data = &m_stRow;
    m_stCell.colnum = static_cast<unsigned int>(nColumn);
    // The attached items point at members of this object, so no free function is given for them.
    netsnmp_request_add_list_data(&m_stRequest, netsnmp_create_data_list(TABLE_DATA_ROW, &m_stTableRow, nullptr));
    netsnmp_request_add_list_data(&m_stRequest, netsnmp_create_data_list(TABLE_HANDLER_NAME, &m_stCell, nullptr));
  }

private:
  tstKiroTableRow m_stRow;
  netsnmp_table_row m_stTableRow;
  netsnmp_table_request_info m_stCell;
  std::vector<unsigned char> m_abyUndo;
};

// Column 3 holds the minpoll of 6 stored at 2480, and column 2 holds the 64-byte server name. UNDO
// after ACTION restores the old name, and 10 is then stored as 0a 00 00 00.
TEST(TableCycle, CellsAreReadWrittenAndUndoneInTheirRow) {
  Store(OFS_SERVER2, std::string("old.example.org") + std::string(49, '\0'));
  Store(OFS_MINPOLL2, std::string("\x06\0\0\0", 4));
  {
    CellRequest oGet(3, 0, nullptr, 0);
    EXPECT_EQ(oGet.Run(MODE_GET), SNMP_ERR_NOERROR);
    ASSERT_EQ(oGet.Var().type, ASN_INTEGER);
    EXPECT_EQ(*oGet.Var().val.integer, 6);
  }
  CellRequest oSet(2, ASN_OCTET_STR, "ntp2.example.org", 16);
  for (int nMode : {MODE_SET_RESERVE1, MODE_SET_RESERVE2, MODE_SET_ACTION})
    EXPECT_EQ(oSet.Run(nMode), SNMP_ERR_NOERROR) << nMode;
  EXPECT_EQ(Field(OFS_SERVER2, 64), std::string("ntp2.example.org") + std::string(48, '\0'));
  EXPECT_EQ(Field(OFS_MINPOLL2, 1), "\x06");  // the next column is untouched
  EXPECT_EQ(oSet.Run(MODE_SET_UNDO), SNMP_ERR_NOERROR);
  EXPECT_EQ(Field(OFS_SERVER2, 64), std::string("old.example.org") + std::string(49, '\0'));

  long lTen = 10;
  CellRequest oPoll(3, ASN_INTEGER, &lTen, sizeof(lTen));
  for (int nMode : {MODE_SET_RESERVE1, MODE_SET_RESERVE2, MODE_SET_ACTION, MODE_SET_COMMIT, MODE_SET_FREE})
    EXPECT_EQ(oPoll.Run(nMode), SNMP_ERR_NOERROR) << nMode;
  EXPECT_EQ(Field(OFS_MINPOLL2, 4), std::string("\x0a\0\0\0", 4));
}

// 64 characters leave no room for the zero of the 64-byte name, an integer is the wrong type for
// the name, and 256 is refused for minpoll.
TEST(TableCycle, CellsAreRefusedInTheFirstReservePhase) {
  const std::string sTooLong(64, 'n');
  long lBig = 256, lTwo = 2;
  struct {
    int nColumn;
    int nType;
    const void *pValue;
    size_t nLen;
    int nError;
  } astCases[] = {
      {2, ASN_OCTET_STR, sTooLong.data(), sTooLong.size(), SNMP_ERR_WRONGLENGTH},
      {2, ASN_OCTET_STR, "a\nb", 3, SNMP_ERR_WRONGVALUE},
      {2, ASN_INTEGER, &lTwo, sizeof(long), SNMP_ERR_WRONGTYPE},
      {3, ASN_INTEGER, &lBig, sizeof(long), SNMP_ERR_WRONGVALUE},
      {6, ASN_INTEGER, &lTwo, sizeof(long), SNMP_ERR_WRONGVALUE},  // prefer: 0..1
  };
  for (const auto &st : astCases) {
    CellRequest oReq(st.nColumn, st.nType, st.pValue, st.nLen);
    EXPECT_EQ(oReq.Run(MODE_SET_RESERVE1), st.nError) << st.nColumn;
  }
}

} // namespace
