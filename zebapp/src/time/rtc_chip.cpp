/*
 * Register access to the real-time clock chip and the measurement of the
 * offset between system time and chip time.
 */
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "devio.h"
#include "i2cbus.h"
#include "rtc.h"
#include "zeblog.h"

namespace {

/* Bus time-out (10 ms units) and retries of a combined transfer. */
constexpr unsigned long I2C_TIMEOUT_UNITS = 2;
constexpr unsigned long I2C_RETRY_COUNT = 1;
/* The seconds register must change within a second; a chip that does not tick
 * within this many microseconds is given up on. */
constexpr int64_t TICK_WAIT_LIMIT_US = 2000000;
// Pause between two polls of the seconds register, so a measurement takes about one read per 100
// us plus bus time.
constexpr useconds_t TICK_POLL_US = 100;

constexpr unsigned char REG_SECONDS = 0;
constexpr unsigned char REG_MINUTES = 1;
constexpr unsigned char REG_CONTROL = 7;
constexpr unsigned char FAULT_BIT = 0x80;
constexpr unsigned char CALIBRATION_MASK = 0x3F;

int64_t Micros(const struct timeval &st) { return static_cast<int64_t>(st.tv_sec) * 1000000 + st.tv_usec; }

} // namespace

int RTCRead(unsigned char byFirstReg, int nCount, unsigned char *pbyBuffer) {
  // A handle of 0 counts as not open, and a zero count or null buffer is refused the same way,
  // with the same EBADF text.
  if (nI2CHandle == 0 || nCount <= 0 || pbyBuffer == nullptr) {
    std::fprintf(stderr, "RTCRead:  ioctl I2C_RDWR: %s\n", std::strerror(EBADF));
    return RTC_ERROR;
  }
  (void)DevIoctlValue(nI2CHandle, I2C_TIMEOUT, I2C_TIMEOUT_UNITS);
  (void)DevIoctlValue(nI2CHandle, I2C_RETRIES, I2C_RETRY_COUNT);
  unsigned char byReg = byFirstReg;
  // Register number written and nCount bytes read back in one I2C_RDWR transaction, so no other
  // access can move the register pointer in between.
  struct i2c_msg astMsg[2] = {
      {RTC_SLAVE_ADDRESS, 0, 1, &byReg},
      {RTC_SLAVE_ADDRESS, I2C_M_RD, static_cast<__u16>(nCount), pbyBuffer},
  };
  struct i2c_rdwr_ioctl_data stData = {astMsg, 2};
  if (DevIoctl(nI2CHandle, I2C_RDWR, &stData) < 0) {
    std::perror("RTCRead:  ioctl I2C_RDWR");
    return RTC_ERROR;
  }
  return RTC_OK;
}

int RTCWrite(unsigned char byFirstReg, int nCount, const unsigned char *pbyBytes) {
  if (nI2CHandle == 0) {
    std::fprintf(stderr, "RTCWrite: no I2CHandle\n");
    return RTC_ERROR;
  }
  // At most RTC_REGISTER_COUNT bytes fit behind the register byte in abyBuffer; nCount 0 writes
  // just the register number.
  if (nCount < 0 || nCount > RTC_REGISTER_COUNT || (nCount > 0 && pbyBytes == nullptr))
    return RTC_ERROR;
  // A failure to select the slave is only printed; the write is still tried and its own result
  // decides.
  if (DevIoctlValue(nI2CHandle, I2C_SLAVE, RTC_SLAVE_ADDRESS) < 0)
    std::perror("SelectI2CDevice: ioctl");
  unsigned char abyBuffer[RTC_REGISTER_COUNT + 1];
  abyBuffer[0] = byFirstReg;
  if (nCount > 0)
    std::memcpy(abyBuffer + 1, pbyBytes, static_cast<size_t>(nCount));
  ssize_t nWritten = DevWrite(nI2CHandle, abyBuffer, static_cast<size_t>(nCount) + 1);
  // A short write counts as a failure.
  if (nWritten != nCount + 1) {
    std::perror("RTCWrite: write");
    return RTC_ERROR;
  }
  return RTC_OK;
}

int RTCWriteTime(time_t tSeconds) {
  struct tm stTm;
  // Only years 2000 to 2099 (tm_year 100..199) fit the chip's two BCD year digits.
  if (gmtime_r(&tSeconds, &stTm) == nullptr || stTm.tm_year < 100 || stTm.tm_year > 199) {
    std::printf("RTCWriteTime: RTCWrite error\n");
    return RTC_ERROR;
  }
  // Register 3 is written as 0; e.g. 2024-03-05 14:07:09 UTC gives 0x09 0x07 0x14 0x00 0x05 0x03
  // 0x24.
  const unsigned char abyTime[7] = {ToBCD(stTm.tm_sec), ToBCD(stTm.tm_min), ToBCD(stTm.tm_hour), 0,
                                    ToBCD(stTm.tm_mday), ToBCD(stTm.tm_mon + 1), ToBCD(stTm.tm_year - 100)};
  if (RTCWrite(REG_SECONDS, 7, abyTime) != RTC_OK) {
    std::printf("RTCWriteTime: RTCWrite error\n");
    return RTC_ERROR;
  }
  return RTC_OK;
}

namespace {

/* Initialisation; with bForce the time is written even when the chip reports
 * no fault (a chip found with a calibration set has run at a wrong rate). */
int InitChip(time_t tSeconds, bool bForce, bool *pbWritten) {
  if (pbWritten != nullptr)
    *pbWritten = false;
  std::printf("InitRTC\n");
  if (OpenI2CBus() != 0)
    return RTC_ERROR;
  const unsigned char byZero = 0;
  // The control register is zeroed first; this write also serves as the access test before
  // anything is read.
  if (RTCWrite(REG_CONTROL, 1, &byZero) != RTC_OK) {
    std::printf("InitRTC: no access to RTC 2\n");
    return RTC_ERROR;
  }
  unsigned char byControl = 0;
  unsigned char byMinutes = 0;
  if (RTCRead(REG_CONTROL, 1, &byControl) != RTC_OK) {
    std::printf("InitRTC: no access to RTC 0\n");
    return RTC_ERROR;
  }
  if (RTCRead(REG_MINUTES, 1, &byMinutes) != RTC_OK) {
    std::printf("InitRTC: no access to RTC 1\n");
    return RTC_ERROR;
  }
  // Without bForce, a chip with bit 7 clear in both the control and minutes registers is left
  // alone and *pbWritten stays false.
  if (!bForce && (byControl & FAULT_BIT) == 0 && (byMinutes & FAULT_BIT) == 0) {
    std::printf("InitRTC: already initialized\n");
    return RTC_OK;
  }
  if (RTCWriteTime(tSeconds) != RTC_OK) {
    std::printf("InitRTC: no initial time set\n");
    return RTC_ERROR;
  }
  if (pbWritten != nullptr)
    *pbWritten = true;
  /* The stored offset belonged to the time the chip held before: it is
   * gone, and the next offset save is no drift figure. */
  (void)unlink(RTC_DIFF_FILE);
  stRtcDiff = {0, 0};
  // Bit 7 of the minutes register, read again after the time write, decides whether the oscillator
  // restart below is needed.
  if (RTCRead(REG_MINUTES, 1, &byMinutes) != RTC_OK) {
    std::printf("InitRTC: no access to RTC 3\n");
    return RTC_ERROR;
  }
  if ((byMinutes & FAULT_BIT) == 0)
    return RTC_OK;
  /* Restart the oscillator. */
  const unsigned char byStop = 0x80;
  // Bit 7 of the seconds register is set and then cleared; the second write also leaves the
  // seconds at 0.
  if (RTCWrite(REG_SECONDS, 1, &byStop) != RTC_OK || RTCWrite(REG_SECONDS, 1, &byZero) != RTC_OK) {
    std::fprintf(stderr, "CalibrateRTC: RTCWrite error\n");
    return RTC_ERROR;
  }
  return RTC_OK;
}

} // namespace

// Writes the time only when a fault bit is set; a set calibration alone does not count here.
int InitRTC(time_t tSeconds, bool *pbWritten) { return InitChip(tSeconds, false, pbWritten); }

int RTCReadTime(time_t *ptSeconds) {
  unsigned char abyReg[RTC_REGISTER_COUNT];
  // All eight registers are read in one transfer, so the date and the status bits come from the
  // same read.
  if (RTCRead(REG_SECONDS, RTC_REGISTER_COUNT, abyReg) != RTC_OK) {
    std::printf("RTCReadTime: RTCRead error\n");
    return RTC_ERROR;
  }
  struct tm stTm = {};
  // The tens masks strip the status bits; e.g. a minutes register of 0x95, with bit 7 set, gives
  // 15.
  stTm.tm_sec = FromBCD(abyReg[0], 0x70);
  stTm.tm_min = FromBCD(abyReg[1], 0x70);
  stTm.tm_hour = FromBCD(abyReg[2], 0x30);
  stTm.tm_mday = FromBCD(abyReg[4], 0x30);
  stTm.tm_mon = FromBCD(abyReg[5], 0x10) - 1;
  stTm.tm_year = 100 + FromBCD(abyReg[6], 0xF0);

  bool bReinit = false;
  // Either fault bit re-initialises the chip to RTC_INIT_TIME, but the time returned still comes
  // from the registers read before.
  if ((abyReg[7] & FAULT_BIT) != 0 || (abyReg[1] & FAULT_BIT) != 0) {
    std::printf("RTCReadTime: OT or OUT set\n");
    (void)InitRTC(RTC_INIT_TIME);
    bReinit = true;
  }
  // Calibration bits in the control register force a rewrite even when there is no fault, because
  // InitChip is called with bForce.
  if ((abyReg[7] & CALIBRATION_MASK) != 0) {
    std::printf("RTCReadTime: Trimm not 0\n");
    (void)InitChip(RTC_INIT_TIME, true, nullptr);
    bReinit = true;
  }
  /* A register beyond its range (not a BCD date) does not convert. */
  const bool bInRange = stTm.tm_sec < 60 && stTm.tm_min < 60 && stTm.tm_hour < 24 && stTm.tm_mday >= 1 &&
                        stTm.tm_mday <= 31 && stTm.tm_mon >= 0 && stTm.tm_mon < 12 && stTm.tm_year < 200 &&
                        (abyReg[0] & 0x0F) < 10 && (abyReg[1] & 0x0F) < 10 && (abyReg[2] & 0x0F) < 10 &&
                        (abyReg[4] & 0x0F) < 10 && (abyReg[5] & 0x0F) < 10 && (abyReg[6] & 0x0F) < 10 &&
                        (abyReg[6] & 0xF0) < 0xA0;
  struct tm stCheck = stTm;
  // Fields out of range skip timegm and are treated as a failed conversion.
  time_t tTime = bInRange ? timegm(&stCheck) : static_cast<time_t>(-1);
  /* timegm normalises 31 February into March: such a date is refused. */
  if (tTime == static_cast<time_t>(-1) || stCheck.tm_mday != stTm.tm_mday) {
    std::printf("RTCReadTime: mktime %02d:%02d:%02d %02d.%02d.%02d  %lx\n", stTm.tm_hour, stTm.tm_min, stTm.tm_sec,
                stTm.tm_mday, stTm.tm_mon + 1, stTm.tm_year % 100, static_cast<unsigned long>(tTime));
    // A refused date after a re-initialisation still reports RTC_REINIT, and *ptSeconds is left
    // untouched.
    return bReinit ? RTC_REINIT : RTC_ERROR;
  }
  if (ptSeconds != nullptr)
    *ptSeconds = tTime;
  return bReinit ? RTC_REINIT : RTC_OK;
}

// Polls the seconds register until it changes and takes the midpoint between the last unchanged
// read and the first changed read as the system time of the chip's second boundary.
int RTCReadTimeDiff(struct timeval *pstOffset, time_t *ptChipSeconds) {
  *pstOffset = {0, 0};
  if (ptChipSeconds != nullptr)
    *ptChipSeconds = 0;
  struct timeval stStart;
  gettimeofday(&stStart, nullptr);
  unsigned char byFirst = 0;
  if (RTCRead(REG_SECONDS, 1, &byFirst) != RTC_OK) {
    std::printf("RTCReadTimeDiff: RTCRead error\n");
    return RTC_ERROR;
  }
  struct timeval stPrev = stStart;
  struct timeval stNow = stStart;
  unsigned char bySeconds = byFirst;
  while (bySeconds == byFirst) {
    stPrev = stNow;
    if (RTCRead(REG_SECONDS, 1, &bySeconds) != RTC_OK) {
      std::printf("RTCReadTimeDiff: RTCRead error\n");
      return RTC_ERROR;
    }
    gettimeofday(&stNow, nullptr);
    // Gives up after 2 s without a tick, or when the system clock runs backwards during the wait.
    if (Micros(stNow) - Micros(stStart) > TICK_WAIT_LIMIT_US || Micros(stNow) < Micros(stStart)) {
      std::printf("RTCReadTimeDiff: RTC does not tick\n");
      return RTC_ERROR;
    }
    usleep(TICK_POLL_US);
  }
  int64_t llHalf = static_cast<int64_t>(stNow.tv_usec) - stPrev.tv_usec;
  if (llHalf < 0)
    llHalf += 1000000;
  // Midpoint within the second; e.g. stPrev 999800 us and stNow 200 us give a gap of 400 and a
  // midpoint of 1000000, which the carry below turns into 0 and one more second.
  int64_t llMicros = stPrev.tv_usec + llHalf / 2;
  time_t tChip = 0;
  int nResult = RTCReadTime(&tChip);
  // RTC_ERROR and RTC_REINIT both leave the offset at (0, 0) and the chip seconds at 0.
  if (nResult != RTC_OK)
    return nResult;
  // The chip is read after the tick, so it holds the new second, which is paired with stPrev's
  // second; e.g. 1000.999800 against chip time 900 with the carry gives 101.000000.
  int64_t llSeconds = static_cast<int64_t>(stPrev.tv_sec) - tChip;
  if (llMicros > 999999) {
    llMicros -= 1000000;
    llSeconds += 1;
  }
  pstOffset->tv_sec = static_cast<time_t>(llSeconds);
  pstOffset->tv_usec = static_cast<suseconds_t>(llMicros);
  if (ptChipSeconds != nullptr)
    *ptChipSeconds = tChip;
  return RTC_OK;
}
