// The hand-over of alarm events to the subagent through the shared buffer:
// events in queue order, masked ones dropped, a new event only after the
// subagent freed the hand-over, and the bound of the trap queue (oldest
// dropped, counted in the log). In a throwaway twin root with its own
// shared segment.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "alarms.h"
#include "configdata.h"
#include "dataofs.h"
#include "snmp/snmpagent.h"
#include "supervise/alarmfifo.h"

namespace {
using tEvent = std::tuple<int, int, std::string>; // number, set flag, text

void Push(int nNumber, bool bSet, const char *pszName) {
  auto *pst = new tAlarmMSG{};
  std::strncpy(pst->szName, pszName, sizeof pst->szName - 1);
  pst->byNumber = static_cast<unsigned char>(nNumber);
  pst->bSet = bSet;
  pst->stTime.tv_sec = 1000 + nNumber;
  WriteAlarmMSG(&stAlarmInfoTrap, pst);
}

unsigned long Long(int nOffset) {
  unsigned long l = 0;
  poConfigData->GetConfigLong(nOffset, &l, 0);
  return l;
}

/* Runs passes of the thread (never reaching its supervision, which would
 * look for processes) and acts as the subagent when bTake: each event
 * handed over is recorded and the hand-over freed. */
std::vector<tEvent> RunPasses(tstSnmpThread *pst, int nPasses, bool bTake) {
  std::vector<tEvent> v;
  for (int n = 0; n < nPasses; ++n) {
    pst->nSuperviseCount = 0;
    SnmpStep(pst);
    if (bTake && Long(OFS_TRAP_STATE) != 0) {
      char szText[61] = {};
      poConfigData->GetConfigData(OFS_TRAP_MESSAGE, reinterpret_cast<unsigned char *>(szText), 60, 0);
      EXPECT_EQ(Long(OFS_TRAP_ERRORTIME), 1000 + Long(OFS_TRAP_ERRORNBR));
      v.emplace_back(static_cast<int>(Long(OFS_TRAP_ERRORNBR)), static_cast<int>(Long(OFS_TRAP_ERRORSTATE)), szText);
      poConfigData->SetConfigLong(OFS_TRAP_STATE, 0, 0);
    }
  }
  return v;
}

std::string Log() {
  std::ifstream f("/var/log/zeb.log");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class SnmpHandover : public ::testing::Test {
protected:
  void SetUp() override {
    poOwner = new CConfigData();
    ASSERT_TRUE(poOwner->CreateConfigDataBuffer(true));
    poConfigData = poOwner;
    ClearAlarmMSG(&stAlarmInfoTrap);
    std::memset(&stThread, 0, sizeof stThread);
    stThread.nState = SNMP_IDLE;
    stThread.stConfig.bySnmpMode = 1;
    stThread.stConfig.byTrapMode = 1;
    std::memset(stThread.stConfig.abyTrapMask, 0xFF, ALARM_MASK_LEN);
  }
  void TearDown() override {
    ClearAlarmMSG(&stAlarmInfoTrap);
    poConfigData = nullptr;
    delete poOwner;
  }
  CConfigData *poOwner = nullptr;
  tstSnmpThread stThread{};
};

TEST_F(SnmpHandover, EventsInOrderMaskedDroppedOneAtATime) {
  stThread.stConfig.abyTrapMask[0] = 0xF7; // alarm 3 is not reported
  Push(1, true, "First alarm");
  Push(3, true, "Masked alarm");
  Push(2, false, "Second alarm");
  Push(25, true, "SNMP error");
  // Nobody takes the first event: it stays, nothing overwrites it.
  EXPECT_TRUE(RunPasses(&stThread, 40, false).empty());
  EXPECT_EQ(Long(OFS_TRAP_STATE), 1u);
  EXPECT_EQ(Long(OFS_TRAP_ERRORNBR), 1u);
  EXPECT_EQ(GetAlarmMsgNbr(&stAlarmInfoTrap), 2); // three left
  // The standing alarms selected for traps are published (alarm 3 standing
  // but not selected, alarm 25 both).
  stAlarm.store(AlarmMask(3) | AlarmMask(25) | AlarmMask(40));
  stThread.stConfig.abyTrapMask[5] = 0x00;
  RunPasses(&stThread, 2, false);
  unsigned char abyPublished[8] = {};
  poConfigData->GetConfigData(OFS_ALSTATE_SNMP, abyPublished, 8, 0);
  const unsigned char abyExpected[8] = {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(abyPublished, abyExpected, 8), 0);
  stAlarm.store(0);
  // The subagent takes the first event and frees the hand-over, then the
  // others follow.
  const std::vector<tEvent> v = RunPasses(&stThread, 40, true);
  EXPECT_EQ(v, (std::vector<tEvent>{{1, 1, "First alarm"}, {2, 0, "Second alarm"}, {25, 1, "SNMP error"}}));
  EXPECT_FALSE(CheckAlarmMSG(&stAlarmInfoTrap));
}

TEST_F(SnmpHandover, TrapsOffEmptyTheQueue) {
  stThread.stConfig.byTrapMode = 0;
  Push(1, true, "First alarm");
  Push(2, true, "Second alarm");
  EXPECT_TRUE(RunPasses(&stThread, 5, true).empty());
  EXPECT_FALSE(CheckAlarmMSG(&stAlarmInfoTrap));
  EXPECT_EQ(Long(OFS_TRAP_STATE), 0u);
}

TEST_F(SnmpHandover, QueueIsBoundedOldestDroppedAndLogged) {
  for (int n = 0; n < 100; ++n)
    Push(n % 60, n % 2 == 0, ("event " + std::to_string(n)).c_str());
  poConfigData->SetConfigLong(OFS_TRAP_STATE, 1, 0); // the subagent is busy
  RunPasses(&stThread, 1, false);
  EXPECT_EQ(GetAlarmMsgNbr(&stAlarmInfoTrap) + 1, SNMP_TRAP_QUEUE_LIMIT);
  EXPECT_NE(Log().find("P_SNMP: trap queue full, 36 alarm events dropped"), std::string::npos);
  poConfigData->SetConfigLong(OFS_TRAP_STATE, 0, 0);
  const std::vector<tEvent> v = RunPasses(&stThread, 400, true);
  ASSERT_EQ(v.size(), 64u);
  for (int n = 0; n < 64; ++n)
    EXPECT_EQ(v[n], tEvent((n + 36) % 60, (n + 36) % 2 == 0, "event " + std::to_string(n + 36)));
}
} // namespace
