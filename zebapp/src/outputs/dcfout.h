/*
 * The DCF77 output thread P_DCF_OUT: once per second it decides the length
 * of the next pulse on the pulse device (the kernel module times the pulse
 * itself at the start of each second, shifted by the correction). Mode 1
 * sends a DCF77 time code of the local time of a season table zone, mode 2
 * plain pulses every second, minute, hour or configured period.
 *
 * The thread is one loop over a numbered state; its whole state is one
 * record, tstDcfOutThread, and DcfOutStep runs one state. The clock, the
 * sleeps, the configuration, the season table, the leap warning test and
 * the pulse device are reached through the operations table tstDcfOutOps.
 */
#ifndef OUTPUTS_DCFOUT_H
#define OUTPUTS_DCFOUT_H

#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "configrecords.h"

enum teDcfOutState : int {
  DS_SETUP = 0,
  DS_WAIT_SECOND = 1,
  DS_PER_SECOND = 2,
  DS_TIME_CODE = 3,
};

/* Output modes. */
inline constexpr uint8_t DCF_OUT_OFF = 0;
inline constexpr uint8_t DCF_OUT_TIMECODE = 1;
inline constexpr uint8_t DCF_OUT_PULSES = 2;

/* Pulse types with a fixed period; the others use the configured period. */
inline constexpr uint8_t DCF_PULSE_SECOND = 0;
inline constexpr uint8_t DCF_PULSE_MINUTE = 1;
inline constexpr uint8_t DCF_PULSE_HOUR = 2;

/* Sane bounds of the configuration: a pulse must end inside its second, and
 * the correction must leave the thread's moment of setting the next length
 * between the shifted pulse of this second and that of the next one. */
inline constexpr uint32_t DCF_PULSE_TIME_MAX = 999;    /* ms */
inline constexpr int32_t DCF_CORRECTION_MIN = -500;    /* ms */
inline constexpr int32_t DCF_CORRECTION_MAX = 500;     /* ms */
/* A correction above this makes the thread wait until the shifted pulse of
 * the current second has begun before it changes the length. */
inline constexpr int32_t DCF_CORRECTION_LATE = 10;     /* ms */

/* Telegram: bit i of the minute is bit i % 8 of byte i / 8. */
inline constexpr int DCF_TELE_BYTES = 8;
/* Flags of PrepareDCFTele. */
inline constexpr int DCF_FLAG_ANNOUNCE = 0x1; /* a summer-time switch is announced */
inline constexpr int DCF_FLAG_SUMMER = 0x2;   /* summer time */
inline constexpr int DCF_FLAG_LEAP = 0x4;     /* a leap second is announced */

struct tstDcfOutOps {
  void (*pfnGetTime)(struct timeval *pstNow);
  /* Sleeps; the product's returns early when the thread is stopped. */
  void (*pfnSleepUs)(long lUs);
  void (*pfnGetConfig)(tstDCF_OUTConfig *pstConfig);
  int (*pfnGetSeasonOffset)(int nIndex, time_t tUTC, long *plOffset);
  /* The leap-second announcement for the minute starting at t. */
  bool (*pfnLeapSecondWarn)(time_t t);
  /* The pulse device; 0 or -1. */
  int (*pfnSetPulseLength)(uint16_t wMs);
  int (*pfnSetPulseOffset)(int16_t nMs);
};

extern const tstDcfOutOps stDcfOutOpsProduct;

struct tstDcfOutThread {
  const tstDcfOutOps *pstOps;
  int nState;
  tstDCF_OUTConfig stConfig;
  bool bConfigRefused;      /* the configuration is outside the sane bounds */
  time_t lLastSecond;
  uint32_t lPeriod;         /* pulse period P, seconds */
  uint16_t wLength;         /* the pulse length last set on the device */
  uint8_t byTeleReady;
  time_t tTeleMinute;       /* the minute mark the telegram belongs to */
  uint8_t abyTele[DCF_TELE_BYTES];
};

void InitDcfOutThread(tstDcfOutThread *pst, const tstDcfOutOps *pstOps);
/* Runs the current state once (its sleeps included) and chooses the next. */
void DcfOutStep(tstDcfOutThread *pst);

/* Builds the minute telegram of the broken-down local time (tm_year, tm_mon,
 * tm_mday, tm_wday, tm_hour, tm_min) with the flags above. */
void PrepareDCFTele(const struct tm *pstTime, int nFlags, uint8_t *pbyTele);
/* Bit n (0 ... 59) of a telegram. */
int DcfTeleBit(const uint8_t *pbyTele, int nBit);

/* Null when the configuration may be used, else why it is refused. */
const char *CheckDCF_OUTConfig(const tstDCF_OUTConfig *pstConfig);
/* Pulse period P of a configuration (1, 60, 3600 or the configured period). */
uint32_t DcfPulsePeriod(const tstDCF_OUTConfig *pstConfig);

/* The leap warning of the time configuration: leap mode not 0 and
 * LeapDate - 3600 <= t < LeapDate. */
bool CheckLeapSecondWarn(time_t t);

/* The pulse device (the daemon's descriptor); 0 or -1. */
int PulseDeviceHandle();
int SetPulseLength(uint16_t wMs);
int SetPulseOffset(int16_t nMs);

#endif
