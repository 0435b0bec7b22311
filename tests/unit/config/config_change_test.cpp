// One poll pass over the groups' change fields.
#include <algorithm>
#include <cstring>
#include <string>

#include "config_fixture.h"
#include "configchange.h"
#include "dataofs.h"
#include "zebstate.h"

namespace {

// These counters are raised by the change hooks installed in SetUp. As globals they outlive each
// test, so SetUp resets them.
int nEmptyTables = 0;
int nGeneralApplied = 0;
int nRenewals = 0;
int nNetworkApplied = 0;
int nServicesApplied = 0;

class ConfigChangeTest : public ConfigTest {
protected:
  // Each test starts with hooks that only count calls, no change bits, and a buffer filled from a
  // small config holding one NTP server, a mail server and DHCP on.
  void SetUp() override {
    ConfigTest::SetUp();
    nEmptyTables = nGeneralApplied = nRenewals = nNetworkApplied = nServicesApplied = 0;
    // The hooks are captureless lambdas, so they convert to plain function pointers. Their order
    // sets which counter each hook raises: empty time-zone tables, general apply, DHCP renewal,
    // network apply, services apply.
    tstChangeHooks stHooks = {[] { nEmptyTables++; }, [] { nGeneralApplied++; }, [] { nRenewals++; },
                              [] { nNetworkApplied++; }, [] { nServicesApplied++; }};
    SetChangeHooks(&stHooks);
    lConfigChanged.store(0);
    Load("[TIMESOURCE1]\nServer=old.example\n[MAIL]\nMailservername=smtp.example\n[NETWORK]\nDHCP=1\n");
    FillConfigData();
  }
  void TearDown() override {
    SetChangeHooks(nullptr);
    ConfigTest::TearDown();
  }
};

// Each group's apply: its log line, its change fields, its bits, a save.
TEST_F(ConfigChangeTest, ApplyOfEveryGroup) {
  // For each step: the first log line its apply must write and the bits it must leave in
  // lConfigChanged. The alarm step shares the general bit 0x80, and the services step sets no bit.
  struct {
    teChangeStep eStep;
    const char *pszLog;
    uint32_t lBits;
  } const aCases[] = {
      {CHG_TIME, "P_Configure: New time config", 0x800},
      {CHG_DCF, "P_Configure: New DCF out config", 0x2},
      {CHG_TZSERVER, "P_Configure: New TZ server config", 0x1000},
      {CHG_NTP, "P_Configure: New ntp config", 0x8},
      {CHG_GEN, "P_Configure: New general config", 0x80},
      {CHG_AL, "P_Configure: New alarm config", 0x80},
      {CHG_MAIL, "P_Configure: New mail config", 0x10},
      {CHG_SNMP, "P_Configure: New SNMP config", 0x20},
      {CHG_NW, "P_Configure: New network config", 0x20},
      {CHG_SERVICE, "P_Configure: New network services config", 0},
  };
  // Before each case, the bits and log are cleared and the config file is removed, so a non-empty
  // file afterwards proves a save. The update time is set to 0, so a non-zero value proves it was
  // written. The change byte gets 1, a confirmation.
  for (const auto &stCase : aCases) {
    const tstChangeFields &stFields = StepFields(astChangeSteps[stCase.eStep]);
    lConfigChanged.store(0);
    aConfigLog.clear();
    std::remove(strConf.c_str());
    SetLong(stFields.nUpdTimeOfs, 0);
    SetByte(stFields.nChangedOfs, 1);
    EXPECT_EQ(ProcessConfigChanges(), 1) << stCase.pszLog;
    ASSERT_FALSE(aConfigLog.empty());
    EXPECT_EQ(aConfigLog.front(), std::string("6 ") + stCase.pszLog);
    EXPECT_EQ(Byte(stFields.nChangedOfs), 0) << stCase.pszLog;
    // 3 in the update field marks a finished apply; this is the value shmpoke apply waits for.
    EXPECT_EQ(Byte(stFields.nUpdateOfs), 3) << stCase.pszLog;
    EXPECT_NE(Long(stFields.nUpdTimeOfs), 0u) << stCase.pszLog;
    EXPECT_EQ(lConfigChanged.load(), stCase.lBits) << stCase.pszLog;
    EXPECT_FALSE(FileText().empty()) << stCase.pszLog << ": not saved";
    // A second pass must find nothing to do, so the apply must have cleared its change byte.
    EXPECT_EQ(ProcessConfigChanges(), 0) << stCase.pszLog << ": acted twice";
  }
  // Across all cases each hook fired once, so only the general, network and services steps call
  // them.
  EXPECT_EQ(nGeneralApplied, 1);
  EXPECT_EQ(nNetworkApplied, 1);
  EXPECT_EQ(nServicesApplied, 1);
}

// The new NTP server must reach both the TIMESOURCE1 section and the file text.
TEST_F(ConfigChangeTest, NtpApplySavesTheNewServer) {
  SetText(OFS_NTP_SERVER1, 64, "ntp1.example");
  SetByte(OFS_NTP_CHANGED, 1);
  ProcessConfigChanges();
  EXPECT_STREQ(ReadConfigFile("TIMESOURCE1", "Server"), "ntp1.example");
  EXPECT_NE(FileText().find("server=ntp1.example"), std::string::npos);
}

// A discard refills the group from the file and ends, for every group.
TEST_F(ConfigChangeTest, DiscardRefillsAndEnds) {
  // Change byte 2 asks for a discard. For every step, one pass acts and clears the byte, and the
  // next pass finds nothing.
  for (int n = 0; n < CHG_STEP_COUNT; n++) {
    const tstChangeFields &stFields = StepFields(astChangeSteps[n]);
    SetByte(stFields.nChangedOfs, 2);
    EXPECT_EQ(ProcessConfigChanges(), 1) << n;
    EXPECT_EQ(Byte(stFields.nChangedOfs), 0) << n;
    EXPECT_EQ(ProcessConfigChanges(), 0) << n;
  }
  // The edited mail server is replaced by "smtp.example" from the file loaded in SetUp, and a
  // discard sets no change bit.
  SetText(OFS_MAIL_SERVER, 64, "edited.example");
  SetByte(OFS_MAIL_CHANGED, 2);
  ProcessConfigChanges();
  EXPECT_EQ(Text(OFS_MAIL_SERVER, 64), "smtp.example");
  EXPECT_EQ(lConfigChanged.load(), 0u);
}

// Mode 0x81 sends the pass on a detour: it calls the empty-table hook and clears the high bit
// (0x81 becomes 1), but leaves the change byte at 1 and sets no bit. Only the next pass applies
// and saves.
TEST_F(ConfigChangeTest, EmptyTimeZoneTableFirstThenTheApply) {
  SetByte(OFS_TZSERVER_MODE, 0x81);
  SetText(OFS_TZSERVER_MCAST_IP, 64, "239.0.0.1");
  SetByte(OFS_TZSERVER_CHANGED, 1);
  ProcessConfigChanges();
  EXPECT_EQ(nEmptyTables, 1);
  EXPECT_EQ(Byte(OFS_TZSERVER_MODE), 1);
  EXPECT_EQ(Byte(OFS_TZSERVER_CHANGED), 1);
  EXPECT_EQ(lConfigChanged.load(), 0u);
  ProcessConfigChanges();
  EXPECT_EQ(nEmptyTables, 1);
  EXPECT_EQ(Byte(OFS_TZSERVER_CHANGED), 0);
  EXPECT_EQ(lConfigChanged.load(), CFG_CHANGED_TZSRV);
  EXPECT_STREQ(ReadConfigFile("TZ_SRV", "TZSrv_Mode"), "1");
}

// The SNMPv3 change byte is confirmed before the password is written, yet the pass saves the
// password. So the pass reads the buffer when it runs, and the apply finishes both the v3 update
// field and the SNMP one.
TEST_F(ConfigChangeTest, SnmpV3ChangeAppliesBothParts) {
  SetByte(OFS_SNMPV3_CHANGED, 1);
  SetText(OFS_SNMPV3_USERPW1, 40, "12345678");
  ProcessConfigChanges();
  EXPECT_EQ(Byte(OFS_SNMPV3_CHANGED), 0);
  EXPECT_EQ(Byte(OFS_SNMPV3_UPDATE), 3);
  EXPECT_EQ(Byte(OFS_SNMP_UPDATE), 3);
  EXPECT_STREQ(ReadConfigFile("SNMP", "UserPW1"), "12345678");
  SetByte(OFS_SNMPV3_CHANGED, 2);
  ProcessConfigChanges();
  EXPECT_EQ(Byte(OFS_SNMPV3_CHANGED), 0);
}

// DHCP value 2 asks for a renewal. The pass calls only the renewal hook, sets the value back to 1,
// clears the change byte and leaves the update field at 0; the file is not rewritten.
TEST_F(ConfigChangeTest, DhcpRenewalDoesNotSave) {
  SetByte(OFS_NW_DHCP_V4, 2);
  SetByte(OFS_NW_CHANGED, 1);
  ProcessConfigChanges();
  EXPECT_EQ(nRenewals, 1);
  EXPECT_EQ(nNetworkApplied, 0);
  EXPECT_EQ(Byte(OFS_NW_DHCP_V4), 1);
  EXPECT_EQ(Byte(OFS_NW_CHANGED), 0);
  EXPECT_EQ(Byte(OFS_NW_UPDATE), 0);
  EXPECT_EQ(FileText().find("dhcp"), std::string::npos);  // the file was not rewritten
  EXPECT_EQ(aConfigLog.back(), "6 P_Configure: renew DHCP eth0");
}

} // namespace

namespace {

// Where the second front end writes its confirmation (-1: already written).
int nSecondConfirmOfs = -1;

// A second front end confirms the same group while the first one's apply
// runs (at its log line, before the save): the confirmation is not lost, the
// group is applied once more in the next pass.
TEST_F(ConfigChangeTest, ConfirmDuringTheApplyCausesOneMoreApply) {
  // Each case names the change byte a second front end writes. SNMPv3 has its own byte but goes
  // through the SNMP step.
  struct {
    teChangeStep eStep;
    int nConfirmOfs; /* where the second front end writes its 1 */
    const char *pszLog;
  } const aCases[] = {
      {CHG_TIME, OFS_TIME_CHANGED, "P_Configure: New time config"},
      {CHG_DCF, OFS_DCF_CHANGED, "P_Configure: New DCF out config"},
      {CHG_TZSERVER, OFS_TZSERVER_CHANGED, "P_Configure: New TZ server config"},
      {CHG_NTP, OFS_NTP_CHANGED, "P_Configure: New ntp config"},
      {CHG_GEN, OFS_GEN_CHANGED, "P_Configure: New general config"},
      {CHG_AL, OFS_AL_CHANGED, "P_Configure: New alarm config"},
      {CHG_MAIL, OFS_MAIL_CHANGED, "P_Configure: New mail config"},
      {CHG_SNMP, OFS_SNMP_CHANGED, "P_Configure: New SNMP config"},
      {CHG_SNMP, OFS_SNMPV3_CHANGED, "P_Configure: New SNMP config"},
      {CHG_NW, OFS_NW_CHANGED, "P_Configure: New network config"},
      {CHG_SERVICE, OFS_SERVICE_CHANGED, "P_Configure: New network services config"},
  };
  for (const auto &stCase : aCases) {
    const tstChangeFields &stFields = StepFields(astChangeSteps[stCase.eStep]);
    SetByte(stCase.nConfirmOfs, 1);
    nSecondConfirmOfs = stCase.nConfirmOfs;
    // Runs at the apply's log line, before the save, and writes the second confirmation once. The
    // lambda is captureless, so it works through the global offset, which it then sets to -1.
    pfnOnConfigLog = [](const std::string &) {
      if (nSecondConfirmOfs >= 0)
        poConfigData->SetConfigByte(nSecondConfirmOfs, 1, 0);
      nSecondConfirmOfs = -1; /* once */
    };
    aConfigLog.clear();
    EXPECT_EQ(ProcessConfigChanges(), 1) << stCase.pszLog;
    // The byte must still be 1 after the pass, so the step may not clear it after its log line.
    EXPECT_EQ(Byte(stCase.nConfirmOfs), 1) << stCase.pszLog << ": the second confirmation was lost";
    EXPECT_EQ(Byte(stFields.nUpdateOfs), 3) << stCase.pszLog;
    pfnOnConfigLog = nullptr;
    // With the log hook removed, the second apply runs without writing yet another confirmation.
    EXPECT_EQ(ProcessConfigChanges(), 1) << stCase.pszLog << ": no second apply";
    EXPECT_EQ(Byte(stCase.nConfirmOfs), 0) << stCase.pszLog;
    EXPECT_EQ(ProcessConfigChanges(), 0) << stCase.pszLog;
    const std::string strLog = std::string("6 ") + stCase.pszLog;
    // The log is cleared only before the first pass, so both applies' lines are counted: exactly
    // two.
    EXPECT_EQ(std::count(aConfigLog.begin(), aConfigLog.end(), strLog), 2) << stCase.pszLog;
  }
}

// The second front end's edit and confirmation land after the first apply
// has stored the group (between the save and the completion fields): the
// edit reaches the file in the next pass.
TEST_F(ConfigChangeTest, EditConfirmedAfterTheSaveReachesTheFile) {
  // The second slot is the general-apply hook. It runs after the general group is saved and writes
  // a new language and a confirmation, as a second front end would.
  tstChangeHooks stHooks = {nullptr, [] {
                              poConfigData->SetConfigByte(OFS_GEN_LANG, 2, 0);
                              poConfigData->SetConfigByte(OFS_GEN_CHANGED, 1, 0);
                            },
                            nullptr, nullptr, nullptr};
  SetChangeHooks(&stHooks);
  SetByte(OFS_GEN_LANG, 1);
  SetByte(OFS_GEN_CHANGED, 1);
  EXPECT_EQ(ProcessConfigChanges(), 1);
  // The file holds the language as it was at the save, 1, and the confirmation written later is
  // still pending.
  EXPECT_STREQ(ReadConfigFile("GENERAL", "Language"), "1");
  EXPECT_EQ(Byte(OFS_GEN_CHANGED), 1);
  SetChangeHooks(nullptr);
  // With the hook gone, the next pass applies the pending edit: language 2 is saved and the apply
  // completes with update 3.
  EXPECT_EQ(ProcessConfigChanges(), 1);
  EXPECT_STREQ(ReadConfigFile("GENERAL", "Language"), "2");
  EXPECT_EQ(Byte(OFS_GEN_CHANGED), 0);
  EXPECT_EQ(Byte(OFS_GEN_UPDATE), 3);
  EXPECT_EQ(ProcessConfigChanges(), 0);
}

} // namespace
