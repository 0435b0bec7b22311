/*
 * Holds the shared alarm word and the table that names each of its 64 bits and the thread that
 * owns it. BuildAlarmTable marks every bit unused before it names the used ones. SetAlarm and
 * ClearAlarm each do one atomic fetch_or or fetch_and and test the returned old word against the
 * bit's mask, so the caller learns whether its own call changed the bit. All three accessors
 * ignore numbers outside 0..63.
 */
#include "alarms.h"

tAlarmWord stAlarm{0};

namespace {
constexpr const char *SUPERVISOR = "P_Control";
constexpr const char *TIME_THREAD = "P_Time";

constexpr std::array<tstAlarmBit, ALARM_BIT_COUNT> BuildAlarmTable() {
  std::array<tstAlarmBit, ALARM_BIT_COUNT> ast{};
  for (tstAlarmBit &stBit : ast)
    stBit = {"unused", nullptr};
  ast[ALARM_SYSTEM_START] = {"ALARM_SYSTEM_START", SUPERVISOR};
  ast[ALARM_DCF_OUT_SEASON] = {"ALARM_DCF_OUT_SEASON", "P_DCF_OUT"};
  ast[ALARM_SYNC_LOST] = {"ALARM_SYNC_LOST", TIME_THREAD};
  ast[ALARM_NO_DCF] = {"ALARM_NO_DCF", TIME_THREAD};
  ast[ALARM_RTC] = {"ALARM_RTC", TIME_THREAD};
  ast[ALARM_NTP_UNSYNC] = {"ALARM_NTP_UNSYNC", TIME_THREAD};
  ast[ALARM_NTPD] = {"ALARM_NTPD", TIME_THREAD};
  ast[ALARM_DCF_SEASON] = {"ALARM_DCF_SEASON", TIME_THREAD};
  ast[ALARM_DCF_OFFSET] = {"ALARM_DCF_OFFSET", TIME_THREAD};
  ast[ALARM_MAIL] = {"ALARM_MAIL", "P_Mail"};
  ast[ALARM_SNMP] = {"ALARM_SNMP", "P_SNMP"};
  return ast;
}

bool ValidAlarm(int nAlarm) { return nAlarm >= 0 && nAlarm < ALARM_BIT_COUNT; }
} // namespace

const std::array<tstAlarmBit, ALARM_BIT_COUNT> astAlarmBits = BuildAlarmTable();

bool SetAlarm(int nAlarm) {
  if (!ValidAlarm(nAlarm))
    return false;
  // Example: with bit 17 already set, the old word has bit 17, so the result is false and the word
  // is unchanged.
  return (stAlarm.fetch_or(AlarmMask(nAlarm)) & AlarmMask(nAlarm)) == 0;
}

bool ClearAlarm(int nAlarm) {
  if (!ValidAlarm(nAlarm))
    return false;
  return (stAlarm.fetch_and(~AlarmMask(nAlarm)) & AlarmMask(nAlarm)) != 0;
}

bool TestAlarm(int nAlarm) { return ValidAlarm(nAlarm) && (stAlarm.load() & AlarmMask(nAlarm)) != 0; }

// Writes 8 bytes, least significant first: alarm 17 lands in byte 2, bit 1.
void AlarmWordBytes(uint64_t lWord, unsigned char *pbyOut) {
  for (int n = 0; n < ALARM_BIT_COUNT / 8; ++n)
    pbyOut[n] = static_cast<unsigned char>(lWord >> (8 * n));
}
