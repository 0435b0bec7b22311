/*
 * The battery-backed real-time clock chip on the I2C bus (address 0x68).
 * Registers 0..7: BCD seconds (bit 7 = oscillator stop), minutes (bit 7 =
 * oscillator fail flag), hours, day of week, day, month, year within
 * 2000-2099, control (bit 7 output, bits 0-5 calibration).
 *
 * The chip runs on its own oscillator: true (host) time scaled by a drift in
 * ppm, never the twin's system clock. All functions take the true time in ns
 * so that the model is pure and testable; the caller serialises access.
 */
#ifndef RTC_CHIP_H
#define RTC_CHIP_H

#include <cstdint>
#include <string>

constexpr uint16_t RTC_I2C_ADDR = 0x68;
constexpr int RTC_NREGS = 8;

enum teRtcFault { RTCFAULT_NONE = 0, RTCFAULT_NACK = 1, RTCFAULT_STOP = 2 };

struct tstRtcChip {
    int64_t lChipNs = 946684800LL * 1000000000; /* chip time at lRefNs */
    int64_t lRefNs = 0;                           /* true time of that reading */
    double dDriftPpm = 0.0;
    bool bStopBit = false;   /* register 0 bit 7, written by software */
    bool bFailFlag = true;   /* register 1 bit 7: set by an oscillator failure */
    uint8_t byControl = 0x80;
    uint8_t byWeekday = 0;
    int nFault = RTCFAULT_NONE;
    uint8_t byPointer = 0;   /* register pointer (not kept across restarts) */
};

/* A chip fresh from the factory with a new battery: 2000-01-01, fail flag and
 * output bit set, oscillator running from lTrueNs */
tstRtcChip RtcFresh(int64_t lTrueNs);
int64_t RtcNowNs(const tstRtcChip &st, int64_t lTrueNs);
void RtcSetDrift(tstRtcChip *pst, int64_t lTrueNs, double dPpm);
void RtcSetFault(tstRtcChip *pst, int64_t lTrueNs, int nFault);

/* Register access with auto-increment (wrapping after register 7) */
void RtcReadRegs(tstRtcChip *pst, int64_t lTrueNs, uint8_t *pby, size_t nLen);
void RtcWriteRegs(tstRtcChip *pst, int64_t lTrueNs, const uint8_t *pby, size_t nLen);

/* State file: one text line; Save writes a temporary file and renames it.
 * Load: 0 loaded, -1 missing, -2 malformed (the caller keeps the bad file) */
int RtcSave(const tstRtcChip &st, const std::string &strPath);
int RtcLoad(tstRtcChip *pst, const std::string &strPath);
const char *RtcFaultName(int nFault);
int RtcFaultFromName(const std::string &str);

#endif
