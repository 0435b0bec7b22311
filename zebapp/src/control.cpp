// The supervisor: watchdog, thread liveness, the alarm scan with its log,
// queues and relay line, state publication, the link watch, the status lamp
// and the reset button.
#include "alarms.h"
#include "configdata.h"
#include "daemon.h"
#include "gpio.h"
#include "supervise/alarmfifo.h"
#include "supervise/alarmscan.h"
#include "supervise/cyclewait.h"
#include "supervise/linkwatch.h"
#include "watchdog.h"
#include "workers.h"
#include "zebconf.h"
#include "zebglobals.h"
#include "zeblog.h"
#include "zebstate.h"

namespace {
enum teCtrlState { CTRL_WAIT_READY = 0, CTRL_STOP_CHECK = 1, CTRL_LIVENESS = 2, CTRL_SCAN = 3, CTRL_LINK = 4,
                   CTRL_BUTTON = 5 };
/* One supervisor cycle (states 1, 3, 5, 2, 4) sleeps 30 ms in all
 * (supervise/cyclewait.h). */
constexpr int STOP_SLEEP_MS = 10;
constexpr int READY_SLEEP_MS = 100;
/* Cycles the reset button must be held while the daemon runs. */
constexpr int RESET_HOLD_CYCLES = 241;
constexpr int BLINK_STEPS = 40;

void EndCycle() {
  bRunning = false;
  bTerminate = true;
}

void PublishState() {
  CConfigData *po = poConfigData;
  if (po == nullptr)
    return;
  unsigned char abyAlarm[8];
  AlarmWordBytes(stAlarm.load(), abyAlarm);
  // one hold for the three: a reader sees them from the same cycle, and a
  // cycle costs one semaphore pair instead of three
  po->LockSemaphor();
  po->SetConfigData(OFS_ALSTATE_ALARMS, abyAlarm, sizeof abyAlarm, 1);
  po->SetConfigByte(OFS_ALSTATE_RELAY, byAlarmState, 1);
  po->SetConfigLong(OFS_ZEB_STATE, lZEBState.load(), 1);
  po->UnlockSemaphor();
}

/* Status lamp blink and reset button, once per cycle. After a restore the
 * button must be released before it counts again: one restore per hold. */
void ButtonStep(int *pnButtonCount, int *pnBlink, bool *pbHeld) {
  if (*pnBlink > 0) {
    --*pnBlink;
    // A failed read counts as high.
    if (GetGPIOPinState(GPIO_STATUS_LED) == 0 && *pnBlink > 0)
      SetGPIOPin(GPIO_STATUS_LED);
    else
      ClearGPIOPin(GPIO_STATUS_LED);
  } else {
    ClearGPIOPin(GPIO_STATUS_LED);
  }
  // A failed read counts as released.
  const bool bPressed = GetGPIOPinState(GPIO_RESET_BUTTON) == 0;
  if (*pbHeld) {
    *pbHeld = bPressed;
    return;
  }
  if (*pnButtonCount < RESET_HOLD_CYCLES) {
    if (!bPressed)
      *pnButtonCount = 0;
    else
      ++*pnButtonCount;
  }
  if (*pnButtonCount >= RESET_HOLD_CYCLES) {
    PrintLogMsg(LOG_LEVEL_INFO, "P_Control: reset configuration");
    if (CConfigData *po = poConfigData; po != nullptr)
      po->SetConfigByte(OFS_SYSTEM_DEFAULT, 1, 0);
    *pnBlink = BLINK_STEPS;
    *pnButtonCount = 0;
    *pbHeld = true;
  }
}
} // namespace

void P_Control() {
  int nState = CTRL_WAIT_READY;
  int nButtonCount = 0;
  int nBlink = 0;
  bool bButtonHeld = false;
  int nBit = 0;
  int nOwedMs = 0;
  tstGenConfig stGen{};
  tstLinkWatch stLink{};
  InitLinkWatch(&stLink);
  stAlarm.store(0);
  SetAlarm(ALARM_SYSTEM_START);
  ResetAlarmScan();
  while (bRunning.load()) {
    switch (nState) {
    case CTRL_WAIT_READY:
      if (!TestStateBits(lZEBState, ZEB_STATE_READY)) {
        if (!CheckThreadsRunning()) {
          EndCycle();
          break;
        }
        SetAlarmOut(byAlarmState);
        ClearWD(nWatchdogHandle);
        SleepMs(READY_SLEEP_MS);
        break;
      }
      if (StartWD(nWatchdogHandle, WD_RUN_TIMEOUT) == -1)
        PrintLogMsg(LOG_LEVEL_ERROR, "P_Control: Unable to set WD time");
      GetGenParam(&stGen);
      SetAlarmOut(byAlarmState);
      SleepMs(READY_SLEEP_MS);
      nState = CTRL_STOP_CHECK;
      break;
    case CTRL_STOP_CHECK:
      if (TestStateBits(lZEBState, ZEB_STATE_STOP)) {
        SleepMs(STOP_SLEEP_MS);
        EndCycle();
        break;
      }
      if (TestStateBits(lConfigChanged, CFG_CHANGED_GEN)) {
        GetGenParam(&stGen);
        ClearStateBits(lConfigChanged, CFG_CHANGED_GEN);
        break;
      }
      byAlarmState = CalcAlarmState(stGen.abyRelaymask, stAlarm.load());
      if (byAlarmState == 0)
        SetAlarmOut(0);
      nBit = 0;
      SleepMs(CycleWaitMs(CYCLE_WAIT_STOP_CHECK, byAlarmState, &nOwedMs));
      nState = CTRL_SCAN;
      break;
    case CTRL_SCAN:
      if (nBit < ALARM_BIT_COUNT) {
        ScanAlarmBit(nBit, stAlarm.load());
        ++nBit;
        break;
      }
      ClearAlarm(ALARM_SYSTEM_START);
      SetAlarmOut(byAlarmState);
      PublishState();
      SleepMs(CycleWaitMs(CYCLE_WAIT_SCAN, byAlarmState, &nOwedMs));
      nState = CTRL_BUTTON;
      break;
    case CTRL_BUTTON:
      ButtonStep(&nButtonCount, &nBlink, &bButtonHeld);
      nState = CTRL_LIVENESS;
      break;
    case CTRL_LIVENESS:
      if (!CheckThreadsRunning()) {
        EndCycle();
        break;
      }
      SetAlarmOut(byAlarmState);
      ClearWD(nWatchdogHandle);
      SleepMs(CycleWaitMs(CYCLE_WAIT_LIVENESS, byAlarmState, &nOwedMs));
      nState = CTRL_LINK;
      break;
    case CTRL_LINK:
      LinkWatchStep(&stLink);
      nState = CTRL_STOP_CHECK;
      break;
    default:
      nState = CTRL_STOP_CHECK;
      break;
    }
  }
  ClearAlarmMSG(&stAlarmInfoMail);
  ClearAlarmMSG(&stAlarmInfoTrap);
  SetGPIOPin(GPIO_STATUS_LED);
}
