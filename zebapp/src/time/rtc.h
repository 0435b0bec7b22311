/*
 * The battery-backed real-time clock on the I2C bus (chip at 0x68) and the
 * two files that tie it to the system time: /etc/rtc.diff holds the offset
 * system time minus chip time, /etc/rtc.trim the chip seconds at the last
 * offset save and the learned drift (trim, ppm). The chip is never set to the
 * right time; it is only initialised to 2000-01-01 when it reports a fault.
 *
 * Return codes: RTC_OK (0), RTC_ERROR (-1: bus or file failure) and
 * RTC_REINIT (-2: the chip reported a fault and was re-initialised; whatever
 * it held is not a time to trust).
 */
#ifndef TIME_RTC_H
#define TIME_RTC_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

inline constexpr int RTC_OK = 0;
inline constexpr int RTC_ERROR = -1;
inline constexpr int RTC_REINIT = -2;

inline constexpr unsigned char RTC_SLAVE_ADDRESS = 0x68;
inline constexpr int RTC_REGISTER_COUNT = 8;
inline constexpr const char *RTC_DIFF_FILE = "/etc/rtc.diff";
inline constexpr const char *RTC_TRIM_FILE = "/etc/rtc.trim";
/* Both files are exactly this long: the text, then zero bytes. */
inline constexpr size_t RTC_FILE_SIZE = 50;
/* 2000-01-01 00:00:00 UTC, the time a faulty chip is initialised to. */
inline constexpr time_t RTC_INIT_TIME = 946684800;
/* Trim limits (ppm, signed 8 bits). */
inline constexpr int RTC_TRIM_MIN = -127;
inline constexpr int RTC_TRIM_MAX = 127;
/* Seconds between two offset saves during operation, and the shortest
 * learning window of the trim. */
inline constexpr uint32_t RTC_SAVE_INTERVAL = 7200;

/* Chip registers. */
int RTCRead(unsigned char byFirstReg, int nCount, unsigned char *pbyBuffer);
int RTCWrite(unsigned char byFirstReg, int nCount, const unsigned char *pbyBytes);
/* Registers 0..6 from the UTC breakdown of tSeconds. */
int RTCWriteTime(time_t tSeconds);
/* Initialises a chip that reports a fault; RTC_OK when it runs without
 * fault afterwards (also when it had none), else RTC_ERROR. *pbWritten
 * (may be null) tells whether the time was written. */
int InitRTC(time_t tSeconds, bool *pbWritten = nullptr);
/* Chip time in seconds since 1970 (UTC). RTC_REINIT: the chip had a fault
 * bit or a calibration set and was re-initialised; *ptSeconds is then the
 * time read before, which is not to be trusted. */
int RTCReadTime(time_t *ptSeconds);
/* Offset system time minus chip time, measured at a chip second boundary,
 * and the chip seconds. RTC_ERROR / RTC_REINIT leave the offset (0, 0). */
int RTCReadTimeDiff(struct timeval *pstOffset, time_t *ptChipSeconds);

/* The offset file. ReadRTCDiff: RTC_OK, or RTC_ERROR with (0, 0) (missing
 * file; a malformed file is also removed). */
int SaveRTCDiff(const struct timeval *pstOffset);
int ReadRTCDiff(struct timeval *pstOffset);
/* The trim file. A null argument keeps the value in the file (0 when it
 * cannot be read). ReadRTCTrimInfo: RTC_OK, or RTC_ERROR with both outputs
 * 0 (a malformed file is removed). */
int SaveRTCTrimInfo(const int64_t *pllChipSeconds, const int *pnTrim);
int ReadRTCTrimInfo(int64_t *pllChipSeconds, int *pnTrim);

/* The time thread's copy of the stored offset; (0, 0) = none. */
extern struct timeval stRtcDiff;

/* Measures the offset, saves it with the chip seconds (trim kept) and stores
 * it in stRtcDiff. *pllChangeUs (may be null) gets the change against the
 * previous stRtcDiff in microseconds.
 *   RTC_OK      measured and saved; the change is a drift figure.
 *   RTC_NODRIFT measured and saved, but the change is no drift figure (no
 *               previous offset, or the chip was re-initialised and measured
 *               again).
 *   RTC_ERROR   nothing measured or saved; change 0. */
inline constexpr int RTC_NODRIFT = 1;
int SetRTCTimeDiff(int64_t *pllChangeUs);

/* Start-up estimate: with the stored offset *pstStored (not (0, 0)) measures
 * the chip and computes the correction to add to the system time
 * (0 <= tv_usec <= 999999). RTC_OK, RTC_ERROR (chip unreadable) or
 * RTC_REINIT (chip re-initialised; no correction, not trusted). */
int RTCStartupCorrection(const struct timeval *pstStored, struct timeval *pstCorrection);
/* The computation itself: stored offset, measured offset, chip seconds now;
 * bTrimValid with the chip seconds at the last save and the trim. */
void CalcRTCStartupCorrection(const struct timeval *pstStored, const struct timeval *pstMeasured,
                              int64_t llChipSeconds, bool bTrimValid, int64_t llLastSave, int nTrim,
                              struct timeval *pstCorrection);
/* Drift correction in microseconds for llElapsed chip seconds at trim nTrim. */
int64_t CalcRTCDriftCorrection(int64_t llElapsed, int nTrim);

/* Drift learning of the time thread. Each offset save adds its change; an
 * interval in which the system clock was stepped is left out (with its
 * length), so a step never counts as drift. */
struct tstRtcDrift {
  uint32_t lTrimStartTime;  /* 0 = learning window not started */
  int64_t llRtcDriftSum;    /* microseconds over the counted intervals */
  uint32_t lCountedSeconds; /* length of the counted intervals */
  uint32_t lLastSaveTime;   /* 0 = no save yet in this window */
  bool bStepSeen;           /* a clock step since the last save */
};
/* The caller stepped (or set) the system clock. */
void RtcDriftNoteStep(tstRtcDrift *pstDrift);
/* Result of SetRTCTimeDiff at lNow. lNow here and below: seconds of a clock
 * that steps never move (the up-time), so that a step cannot stretch or
 * shrink an interval. */
void RtcDriftAddSave(tstRtcDrift *pstDrift, int nSaveResult, int64_t llChangeUs, uint32_t lNow);
/* One pass of the learning step; returns the new trim to store, or INT32_MIN
 * when there is none (window not over, or no interval counted). pnTrimIn:
 * the trim file's trim, null when it cannot be read. RtcDriftLearnFile reads
 * the trim file itself and stores the new trim in it. */
int RtcDriftLearn(tstRtcDrift *pstDrift, uint32_t lNow, const int *pnTrimIn);
int RtcDriftLearnFile(tstRtcDrift *pstDrift, uint32_t lNow);

/* BCD helpers. */
inline unsigned char ToBCD(int n) { return static_cast<unsigned char>(((n / 10) << 4) | (n % 10)); }
inline int FromBCD(unsigned char by, unsigned char byTensMask) { return ((by & byTensMask) >> 4) * 10 + (by & 0x0F); }

#endif
