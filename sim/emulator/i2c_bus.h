/*
 * The I2C bus /dev/i2c-0 as the i2c-dev driver offers it: I2C_SLAVE,
 * I2C_TIMEOUT, I2C_RETRIES, I2C_FUNCS, I2C_RDWR and plain read/write to the
 * selected address. Only the RTC chip answers; other addresses NACK (ENXIO).
 */
#ifndef I2C_BUS_H
#define I2C_BUS_H

#include "devproto.h"
#include "rtc_chip.h"

#include <mutex>
#include <string>

struct tstI2cBus {
    std::mutex mtx;
    tstRtcChip stRtc;
    std::string strStatePath; /* empty: the chip's state is not kept */
    int64_t (*pfnTrueNs)();   /* the chip's time base */
};

/* One open file of the bus */
struct tstI2cClient {
    uint16_t wAddr = 0;
    bool bAddrSet = false;
    int nTimeout = 100; /* 10 ms units */
    int nRetries = 0;
};

/* Results: >= 0 or -errno */
long I2cTransfer(tstI2cBus *pst, std::vector<tstI2cWireMsg> *pastMsgs);
long I2cRead(tstI2cBus *pst, tstI2cClient *pstCl, uint8_t *pby, size_t nLen);
long I2cWrite(tstI2cBus *pst, tstI2cClient *pstCl, const uint8_t *pby, size_t nLen);
/* ioctl with a value (I2C_SLAVE ...) or a buffer (I2C_FUNCS) */
long I2cIoctlValue(tstI2cClient *pstCl, unsigned lCmd, uint64_t lValue);
long I2cIoctlBuffer(tstI2cClient *pstCl, unsigned lCmd, std::vector<uint8_t> *pabyArg);

/* Emulator commands: drift and faults of the chip */
void I2cRtcSetDrift(tstI2cBus *pst, double dPpm);
void I2cRtcSetFault(tstI2cBus *pst, int nFault);
std::string I2cRtcStatus(tstI2cBus *pst);

#endif
