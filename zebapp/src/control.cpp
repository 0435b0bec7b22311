// The supervisor: watchdog, thread liveness, state publication, status lamp
// and reset button. Alarm scanning and the link watch join it later.
#include "configdata.h"
#include "daemon.h"
#include "gpio.h"
#include "watchdog.h"
#include "workers.h"
#include "zebglobals.h"
#include "zeblog.h"
#include "zebstate.h"

namespace {
enum teCtrlState { CTRL_WAIT_READY = 0, CTRL_STOP_CHECK = 1, CTRL_LIVENESS = 2, CTRL_PUBLISH = 3, CTRL_LINK = 4,
                   CTRL_BUTTON = 5 };
/* One supervisor cycle (states 1, 3, 5, 2, 4) sleeps this long in total; the
 * sleep is taken in one piece after the watchdog retrigger, which keeps the
 * idle daemon to one wake-up per cycle. */
constexpr int CYCLE_SLEEP_MS = 30;
/* Cycles the reset button must be held while the daemon runs. */
constexpr int RESET_HOLD_CYCLES = 241;
constexpr int BLINK_STEPS = 40;

void EndCycle() {
  bRunning = false;
  bTerminate = true;
}
} // namespace

void P_Control() {
  int nState = CTRL_WAIT_READY;
  int nButtonCount = 0;
  int nBlink = 0;
  /* The status lamp is off as the supervisor last wrote it: the idle cycle
   * then leaves its value file alone (the daemon is the line's one writer). */
  bool bLampOff = false;
  while (bRunning.load()) {
    switch (nState) {
    case CTRL_WAIT_READY:
      if (!TestStateBits(lZEBState, ZEB_STATE_READY)) {
        if (!CheckThreadsRunning()) {
          EndCycle();
          break;
        }
        ClearWD(nWatchdogHandle);
        SleepMs(100);
        break;
      }
      if (StartWD(nWatchdogHandle, WD_RUN_TIMEOUT) == -1)
        PrintLogMsg(LOG_LEVEL_ERROR, "P_Control: Unable to set WD time");
      SleepMs(100);
      nState = CTRL_STOP_CHECK;
      break;
    case CTRL_STOP_CHECK:
      if (TestStateBits(lZEBState, ZEB_STATE_STOP)) {
        SleepMs(10);
        EndCycle();
        break;
      }
      nState = CTRL_PUBLISH;
      break;
    case CTRL_PUBLISH:
      if (CConfigData *po = poConfigData; po != nullptr)
        po->SetConfigLong(OFS_ZEB_STATE, lZEBState.load(), 0);
      nState = CTRL_BUTTON;
      break;
    case CTRL_BUTTON: {
      if (nBlink > 0) {
        --nBlink;
        // A failed read counts as high.
        if (GetGPIOPinState(GPIO_STATUS_LED) == 0 && nBlink > 0)
          SetGPIOPin(GPIO_STATUS_LED);
        else
          ClearGPIOPin(GPIO_STATUS_LED);
        bLampOff = false;
      } else if (!bLampOff) {
        bLampOff = ClearGPIOPin(GPIO_STATUS_LED) == 0;
      }
      if (nButtonCount < RESET_HOLD_CYCLES) {
        // A failed read counts as released.
        if (GetGPIOPinState(GPIO_RESET_BUTTON) != 0)
          nButtonCount = 0;
        else
          ++nButtonCount;
      }
      if (nButtonCount >= RESET_HOLD_CYCLES) {
        PrintLogMsg(LOG_LEVEL_INFO, "P_Control: reset configuration");
        if (CConfigData *po = poConfigData; po != nullptr)
          po->SetConfigByte(OFS_SYSTEM_DEFAULT, 1, 0);
        nBlink = BLINK_STEPS;
        nButtonCount = 0;
      }
      nState = CTRL_LIVENESS;
      break;
    }
    case CTRL_LIVENESS:
      if (!CheckThreadsRunning()) {
        EndCycle();
        break;
      }
      ClearWD(nWatchdogHandle);
      SleepMs(CYCLE_SLEEP_MS);
      nState = CTRL_LINK;
      break;
    default:
      nState = CTRL_STOP_CHECK;
      break;
    }
  }
  SetGPIOPin(GPIO_STATUS_LED);
}
