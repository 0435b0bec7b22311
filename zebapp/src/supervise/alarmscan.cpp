/*
 * Detects changes of each alarm bit against the bits already reported. ScanAlarmBit compares one
 * bit of the current alarm word with abyAlarmReported, and on a change records it, writes the
 * alarm log line and queues the same event for mail and traps with one timestamp. CalcAlarmState
 * tells whether any masked alarm is set; SetAlarmOut drives the alarm relay from that state.
 * ResetAlarmScan forgets the reported bits and empties both queues.
 */
#include "supervise/alarmscan.h"

#include <sys/time.h>

#include "alarms.h"
#include "gpio.h"
#include "supervise/alarmfifo.h"
#include "supervise/alarmlog.h"

// One bit per alarm: set while the set event of that alarm has been reported.
unsigned char abyAlarmReported[8];
unsigned char byAlarmState;

unsigned char CalcAlarmState(const unsigned char *pbyMask, uint64_t lAlarm) {
  unsigned char abyAlarm[8];
  AlarmWordBytes(lAlarm, abyAlarm);
  // Returns 1 at the first byte where mask and alarm share a bit.
  for (int n = 0; n < 8; ++n)
    if ((pbyMask[n] & abyAlarm[n]) != 0)
      return 1;
  return 0;
}

void SetAlarmOut(unsigned char byState) {
  // Only in state 0 does each call flip the relay pin; in any other state the pin is left as it
  // is.
  if (byState != 0)
    return;
  if (GetGPIOPinState(GPIO_ALARM_RELAY) == 0)
    SetGPIOPin(GPIO_ALARM_RELAY);
  else
    ClearGPIOPin(GPIO_ALARM_RELAY);
}

bool ScanAlarmBit(int nAlarm, uint64_t lAlarm) {
  if (nAlarm < 0 || nAlarm >= ALARM_BIT_COUNT)
    return false;
  // Alarm 13, for example, is bit 0x20 of byte 1.
  const unsigned char byBit = static_cast<unsigned char>(1u << (nAlarm % 8));
  const bool bNow = (lAlarm & AlarmMask(nAlarm)) != 0;
  const bool bReported = (abyAlarmReported[nAlarm / 8] & byBit) != 0;
  if (bNow == bReported)
    return false;
  if (bNow)
    abyAlarmReported[nAlarm / 8] |= byBit;
  else
    abyAlarmReported[nAlarm / 8] &= static_cast<unsigned char>(~byBit);
  struct timeval stNow{};
  gettimeofday(&stNow, nullptr);
  SetAlarmLog(nAlarm, bNow, stNow);
  FillAlarmMsg(&stAlarmInfoMail, static_cast<unsigned char>(nAlarm), bNow, stNow);
  FillAlarmMsg(&stAlarmInfoTrap, static_cast<unsigned char>(nAlarm), bNow, stNow);
  return true;
}

void ResetAlarmScan() {
  for (unsigned char &by : abyAlarmReported)
    by = 0;
  // With all reported bits cleared, alarms still standing at the next scan are reported again as
  // set.
  byAlarmState = 0;
  ClearAlarmMSG(&stAlarmInfoMail);
  ClearAlarmMSG(&stAlarmInfoTrap);
}
