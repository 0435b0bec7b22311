/*
 * The 64-bit alarm word stAlarm and its bits. Several threads set and clear
 * their own bits; every change is one atomic read-modify-write of the whole
 * word, so bits of different owners never overwrite each other.
 */
#ifndef ALARMS_H
#define ALARMS_H

#include <array>
#include <atomic>
#include <cstdint>

inline constexpr int ALARM_BIT_COUNT = 64;

/* Alarm numbers (bit k of the word; byte k / 8, bit k % 8 in the buffer). */
enum teAlarm : int {
  ALARM_SYSTEM_START = 0,     /* supervisor: start-up event */
  ALARM_DCF_OUT_SEASON = 8,   /* DCF77 output thread */
  ALARM_SYNC_LOST = 16,       /* time thread: synchronisation lost for 60 s */
  ALARM_NO_DCF = 17,          /* time thread: no DCF77 sample for the source time-out */
  ALARM_RTC = 18,             /* time thread: real-time clock or its offset file */
  ALARM_NTP_UNSYNC = 19,      /* time thread: ntpd unsynchronised for 300 s */
  ALARM_NTPD = 21,            /* time thread: ntpd not running or restarted */
  ALARM_DCF_SEASON = 22,      /* time thread: no zone offset for the receiver */
  ALARM_DCF_OFFSET = 23,      /* time thread: sample beyond the synch-only offset */
  ALARM_MAIL = 24,            /* mail thread */
  ALARM_SNMP = 25,            /* SNMP thread */
};

/* One bit of the word: its identifier and the thread that owns it; unused
 * bits have the name "unused" and no owner. */
struct tstAlarmBit {
  const char *pszName;
  const char *pszOwner;
};

/* All 64 bits, indexed by the alarm number. */
extern const std::array<tstAlarmBit, ALARM_BIT_COUNT> astAlarmBits;

/* Used by threads only, never by a signal handler: on the board (ARMv5TE) an
 * 8-byte atomic is libatomic's, under a lock (sigsafe_atomic.h). */
using tAlarmWord = std::atomic<uint64_t>;

extern tAlarmWord stAlarm;

inline constexpr uint64_t AlarmMask(int nAlarm) { return uint64_t{1} << nAlarm; }

/* Each returns true when the bit was clear (set) or set (clear) before, that
 * is when the call changed it. Numbers outside 0..63 change nothing. */
bool SetAlarm(int nAlarm);
bool ClearAlarm(int nAlarm);
bool TestAlarm(int nAlarm);

/* The word as the buffer stores it: alarm k in bit k % 8 of byte k / 8. */
void AlarmWordBytes(uint64_t lWord, unsigned char *pbyOut /* 8 bytes */);

#endif
