// The notification checks on a shared segment of their own and an offset
// file of the test, with the sending and the agent's uptime replaced.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "configdata.h"
#include "mibbind.h"
#include "notify.h"

namespace {

// NotifyEnv writes this file and loads it before any definition is read, so names such as OFS_T_A
// in the clauses resolve to the numbers below.
constexpr const char *OFFSET_FILE = "/tmp/kirosnmpd-notify-offsets";
// These numbers must equal the ones written into the offset file in NotifyEnv::SetUp; Store32 and
// Load32 use them directly.
constexpr int OFS_ENABLE = 4000;
constexpr int OFS_REQUEST = 4004;
constexpr int OFS_A = 4008;
constexpr int OFS_B = 4012;
constexpr int OFS_STATE = 4016;
constexpr int OFS_INTERVAL = 4020;
constexpr int OFS_C = 4024;

// Owns the configuration buffer for the whole run: created in NotifyEnv::SetUp, deleted in
// TearDown.
CConfigData *poOwner = nullptr;
std::vector<std::vector<oid>> vSent;  // the notification identifier of every send
// Returned by FakeUptime; each test sets it before a check.
long lUptime = 0;
// Gathers the text of every logged message, so a test can search it for a rejection message.
std::string sLog;

// Takes the place of sending: the first varbind must be named by the 11-part identifier in
// aTrapOid and carry an object identifier, which is recorded.
void Capture(netsnmp_variable_list *pstVars) {
  ASSERT_NE(pstVars, nullptr);
  const oid aTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
  ASSERT_EQ(snmp_oid_compare(pstVars->name, pstVars->name_length, aTrapOid, 11), 0);
  ASSERT_EQ(pstVars->type, ASN_OBJECT_ID);
  // val_len counts bytes, so dividing by sizeof(oid) gives the number of parts, e.g. 72 bytes of
  // 8-byte oids are 9 parts.
  vSent.emplace_back(pstVars->val.objid, pstVars->val.objid + pstVars->val_len / sizeof(oid));
}

long FakeUptime() { return lUptime; }

// The logging callback's server argument is the snmp_log_message; its text is appended, and a null
// message is skipped.
int LogCallback(int, int, void *pServer, void *) {
  auto pst = static_cast<struct snmp_log_message *>(pServer);
  if (pst != nullptr && pst->msg != nullptr)
    sLog += pst->msg;
  return 0;
}

// Runs once before all tests, in an order that matters: offsets are loaded before definitions can
// name them, and the buffer exists before it is attached and the bind tables are built.
class NotifyEnv : public ::testing::Environment {
public:
  void SetUp() override {
    FILE *pst = std::fopen(OFFSET_FILE, "w");
    ASSERT_NE(pst, nullptr);
    std::fprintf(pst,
                 "OFS_T_ENABLE 4000\nOFS_T_REQUEST 4004\nOFS_T_A 4008\nOFS_T_B 4012\nOFS_STATE 4016\n"
                 "OFS_T_INTERVAL 4020\nOFS_T_C 4024\nSTATE_NOTIFICATION_MASK 5\n");
    std::fclose(pst);
    // A result of 1 is taken as a successful load of the file just written.
    ASSERT_EQ(LoadOffsetHashTableFrom(OFFSET_FILE), 1);
    poOwner = new CConfigData();
    ASSERT_TRUE(poOwner->CreateConfigDataBuffer(true));
    ASSERT_TRUE(MibBindAttachBuffer());
    ASSERT_TRUE(CreateBindTables(MIBBIND_SUBAGENT));
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, LogCallback, nullptr);
    // Routes log messages to the registered logging callbacks, so LogCallback receives the
    // messages of rejected definitions.
    snmp_enable_calllog();
    pfnNotifySend = Capture;
    pfnNotifyUptime = FakeUptime;
  }
  // Undoes SetUp in reverse order: the buffer is detached before its owner is deleted.
  void TearDown() override {
    shutdown_notify();
    shutdown_tools();
    MibBindDetachBuffer();
    delete poOwner;
  }
};

// Registering during static initialisation makes gtest run NotifyEnv::SetUp before the first test;
// the pointer is kept only so the call happens.
const ::testing::Environment *pstEnv = ::testing::AddGlobalTestEnvironment(new NotifyEnv);

// Stores little-endian, e.g. 0x01020304 becomes the bytes 04 03 02 01 at nOffset.
void Store32(int nOffset, uint32_t l) {
  unsigned char aby[4] = {static_cast<unsigned char>(l), static_cast<unsigned char>(l >> 8),
                          static_cast<unsigned char>(l >> 16), static_cast<unsigned char>(l >> 24)};
  poOwner->SetConfigData(nOffset, aby, 4, 0);
}

uint32_t Load32(int nOffset) {
  unsigned char aby[4] = {};
  poOwner->GetConfigData(nOffset, aby, 4, 0);
  // The top byte is widened to uint32_t before the shift, so a byte above 0x7F does not shift into
  // the sign bit of an int.
  return aby[0] | aby[1] << 8 | aby[2] << 16 | static_cast<uint32_t>(aby[3]) << 24;
}

/* A fresh set of definitions: one per clause, identifiers 1.3.6.1.4.1.9.0.N. */
void Define(const std::vector<std::string> &vClauses) {
  // Sent identifiers and the log are reset and all old definitions dropped, so each Define starts
  // as a fresh subagent and earlier rejections are not seen.
  vSent.clear();
  sLog.clear();
  ClearNotifyDefs();
  oid aOid[] = {1, 3, 6, 1, 4, 1, 9, 0, 0};
  for (size_t n = 0; n < vClauses.size(); ++n) {
    aOid[8] = n + 1;
    ReadNotifyDefParts(aOid, 9, nullptr, 0, vClauses[n].c_str());
  }
}

// Returns the number of sends since the last call and empties vSent, so each expectation counts
// only the checks just before it.
size_t Sends() { return std::exchange(vSent, {}).size(); }

// A change of both fields in one pass gives one send; an unchanged pass gives none, and changing a
// value back counts as a change again.
TEST(Notify, StatusChangesAreSentOnceEachWay) {
  Store32(OFS_A, 7);
  Store32(OFS_B, 0);
  Define({"NOTIFICATION_STATUS {OFS_T_A, 4}, {OFS_T_B, 4}"});
  CheckStatusNotification();
  EXPECT_EQ(Sends(), 0u);  // the copies start as the values at start-up
  Store32(OFS_A, 8);
  Store32(OFS_B, 1);
  CheckStatusNotification();
  EXPECT_EQ(Sends(), 1u);  // two changed fields, one notification
  CheckStatusNotification();
  EXPECT_EQ(Sends(), 0u);
  Store32(OFS_A, 7);
  CheckStatusNotification();
  EXPECT_EQ(Sends(), 1u);
}

// With mask 5, 0x2 & 5 is 0 and matches the stored copy, while 0x3 & 5 is 1 and differs from it.
TEST(Notify, TheStateWordIsComparedUnderItsMask) {
  Store32(OFS_STATE, 0);
  Define({"NOTIFICATION_STATUS {OFS_STATE, 4}"});
  Store32(OFS_STATE, 0x2);  // outside the mask 5
  CheckStatusNotification();
  EXPECT_EQ(Sends(), 0u);
  Store32(OFS_STATE, 0x3);  // bit 0 is inside
  CheckStatusNotification();
  EXPECT_EQ(Sends(), 1u);
  CheckStatusNotification();
  EXPECT_EQ(Sends(), 0u);
}

// An interval of 60 s is 6000 hundredths, so sends fall at 6000, 12000, 18000 and 24000. Had 30 s
// been taken at 14999, 15000 would have sent; had 120 s been taken at 20000, 24000 would not have.
TEST(Notify, AliveAtTheIntervalReadOnceAndKept) {
  Store32(OFS_ENABLE, 1);
  Store32(OFS_INTERVAL, 60);
  Define({"NOTIFICATION_ALIVE {OFS_T_ENABLE, 4}, {OFS_T_INTERVAL, 4}"});
  // Uptime in hundredths of seconds; an interval (seconds) stored before the
  // check at that uptime, 0 for no change. The interval is the one read at
  // the first check: a later change waits for the subagent's restart.
  struct {
    long lUptime;
    uint32_t lNewInterval;
    size_t nSends;
  } astSteps[] = {{0, 0, 0},     {5999, 0, 0},     {6000, 0, 1},    {11999, 0, 0},
                  {12000, 0, 1}, {14999, 30, 0},   {15000, 0, 0},   {17999, 0, 0},
                  {18000, 0, 1}, {20000, 120, 0},  {23999, 0, 0},   {24000, 0, 1}};
  for (const auto &st : astSteps) {
    if (st.lNewInterval != 0)
      Store32(OFS_INTERVAL, st.lNewInterval);
    lUptime = st.lUptime;
    CheckAliveNotification();
    EXPECT_EQ(Sends(), st.nSends) << st.lUptime;
  }
  // A restart (new definitions) takes the stored interval, also one above
  // 2^31 seconds, which must not turn negative on the 32-bit board.
  Store32(OFS_INTERVAL, 0xFFFFFFFF);
  Define({"NOTIFICATION_ALIVE {OFS_T_ENABLE, 4}, {OFS_T_INTERVAL, 4}"});
  // 0xFFFFFFFF seconds are 429496729500 hundredths, so none of these uptimes reach the interval
  // and no send is expected.
  for (long lAt : {0L, 6000L, 2000000000L}) {
    lUptime = lAt;
    CheckAliveNotification();
    EXPECT_EQ(Sends(), 0u) << lAt;
  }
  // Interval 0 or notifications off: none.
  Store32(OFS_INTERVAL, 0);
  Define({"NOTIFICATION_ALIVE {OFS_T_ENABLE, 4}, {OFS_T_INTERVAL, 4}"});
  lUptime = 90000;
  CheckAliveNotification();
  EXPECT_EQ(Sends(), 0u);
  Store32(OFS_INTERVAL, 1);
  Store32(OFS_ENABLE, 0);
  CheckAliveNotification();
  EXPECT_EQ(Sends(), 0u);
}

// Each clause is invalid for its kind: too many fields for alive, too few for alarm, an unknown
// offset name for status, and no fields for a configuration change.
TEST(Notify, InvalidDefinitionsAreRejectedWithTheirMessage) {
  struct {
    const char *pszClause;
    int nKind;
    const char *pszLog;
  } astCases[] = {
      {"NOTIFICATION_ALIVE {OFS_T_ENABLE, 4}, {OFS_T_INTERVAL, 4}, {OFS_T_A, 4}", NOTIFY_ALIVE,
       "Invalid alive notification definition: \"NOTIFICATION_ALIVE {OFS_T_ENABLE, 4}, {OFS_T_INTERVAL, 4}, "
       "{OFS_T_A, 4}\".\n"},
      {"NOTIFICATION_ALARM {OFS_T_ENABLE, 4}", NOTIFY_ALARM,
       "Invalid alarm notification definition: \"NOTIFICATION_ALARM {OFS_T_ENABLE, 4}\".\n"},
      {"NOTIFICATION_STATUS {OFS_T_NONE, 4}", NOTIFY_STATUS, "No offset value found for \"OFS_T_NONE\"\n"},
      {"NOTIFICATION_CFGCHANGE", NOTIFY_CFGCHANGE,
       "Invalid configuration change notification definition: \"NOTIFICATION_CFGCHANGE\".\n"},
  };
  // After a rejection the kind has no definition and the log holds the message quoted in the case.
  for (const auto &st : astCases) {
    Define({st.pszClause});
    EXPECT_EQ(GetNotifyDef(st.nKind), nullptr) << st.pszClause;
    EXPECT_NE(sLog.find(st.pszLog), std::string::npos) << sLog;
  }
  // Enabled, an interval of 1 s and a large uptime would send with a valid definition; the
  // rejected one sends nothing.
  lUptime = 1000000;
  Store32(OFS_ENABLE, 1);
  Store32(OFS_INTERVAL, 1);
  Define({astCases[0].pszClause});
  CheckAliveNotification();
  EXPECT_EQ(Sends(), 0u);
}

// A request of 3 has bits 0 and 1 set: one check sends once and leaves 2, and the 2 left over
// makes no further send.
TEST(Notify, AlarmRequestBitIsSentAndReleased) {
  Store32(OFS_ENABLE, 1);
  Store32(OFS_REQUEST, 3);
  Define({"NOTIFICATION_ALARM {OFS_T_ENABLE, 4}, {OFS_T_REQUEST, 4}"});
  CheckAlarmNotification();
  EXPECT_EQ(Sends(), 1u);
  // Bit 0 is released from the request word after the send, leaving bit 1.
  EXPECT_EQ(Load32(OFS_REQUEST), 2u);
  CheckAlarmNotification();
  EXPECT_EQ(Sends(), 0u);
  // Notifications off: the request waits.
  Store32(OFS_ENABLE, 0);
  Store32(OFS_REQUEST, 1);
  CheckAlarmNotification();
  EXPECT_EQ(Sends(), 0u);
  EXPECT_EQ(Load32(OFS_REQUEST), 1u);
}

// The values 3, 1 and 2 become 2, 0 and 2: bit 0 is cleared in each field that had it, and the
// whole pass yields a single notification.
TEST(Notify, ConfigurationChangesOfOnePassMakeOneNotification) {
  Store32(OFS_A, 3);
  Store32(OFS_B, 1);
  Store32(OFS_C, 2);
  Define({"NOTIFICATION_CFGCHANGE {OFS_T_A, 4}, {OFS_T_B, 4}, {OFS_T_C, 4}"});
  CheckCfgChangeNotification();
  EXPECT_EQ(Sends(), 1u);
  EXPECT_EQ(Load32(OFS_A), 2u);
  EXPECT_EQ(Load32(OFS_B), 0u);
  EXPECT_EQ(Load32(OFS_C), 2u);
  CheckCfgChangeNotification();
  EXPECT_EQ(Sends(), 0u);
}

// Define numbers the clauses in order, so startup gets last part 1 and shutdown gets 2.
TEST(Notify, StartupAndShutdownCarryTheirIdentifier) {
  Define({"NOTIFICATION_STARTUP", "NOTIFICATION_SHUTDOWN"});
  SendStartupNotification();
  SendShutdownNotification();
  ASSERT_EQ(vSent.size(), 2u);
  EXPECT_EQ(vSent[0], (std::vector<oid>{1, 3, 6, 1, 4, 1, 9, 0, 1}));
  EXPECT_EQ(vSent[1], (std::vector<oid>{1, 3, 6, 1, 4, 1, 9, 0, 2}));
}

} // namespace
