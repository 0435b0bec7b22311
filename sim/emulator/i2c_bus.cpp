/*
 * Emulates an I2C bus on which only the RTC chip at RTC_I2C_ADDR answers. Transfers, plain reads
 * and writes each take the bus mutex and pass every message through MessageLocked, which reads or
 * writes the chip's registers at the current true time. Any message that changed registers leads
 * to one save of the chip state to strStatePath after the messages are done. Each open file keeps
 * its own selected address, set by the value ioctls. The drift, fault and status commands use the
 * same mutex, so they never interleave with a transfer.
 */
#include "i2c_bus.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstdio>

namespace {

// Per-message size limit: transfers and writes over it fail with EINVAL, while reads are cut down
// to it.
constexpr size_t I2C_MAX_MSG_LEN = 8192;

/* One message on the bus with the lock held; -ENXIO when nobody acknowledges */
long MessageLocked(tstI2cBus *pst, uint16_t wAddr, bool bRead, uint8_t *pby, size_t nLen, bool *pbWrote)
{
    // The NACK fault makes even the RTC address look absent, so the caller sees the same ENXIO as
    // for an empty address.
    if (wAddr != RTC_I2C_ADDR || pst->stRtc.nFault == RTCFAULT_NACK)
        return -ENXIO;
    // The true time is read once per message, so building the registers and rebasing the chip both
    // use the same instant.
    int64_t lNow = pst->pfnTrueNs();
    if (bRead) {
        RtcReadRegs(&pst->stRtc, lNow, pby, nLen);
        return 0;
    }
    if (nLen == 0)
        return 0; /* address probe */
    // The first byte of a write selects the register pointer, wrapped modulo RTC_NREGS, as a
    // register address byte would.
    pst->stRtc.byPointer = static_cast<uint8_t>(pby[0] % RTC_NREGS);
    // Only the bytes after the pointer byte are register data, and only they mark the state for
    // saving.
    if (nLen > 1) {
        RtcWriteRegs(&pst->stRtc, lNow, pby + 1, nLen - 1);
        *pbWrote = true;
    }
    return 0;
}

void SaveLocked(tstI2cBus *pst)
{
    // A failed save is only logged, so the caller's transfer result stays as it is.
    if (!pst->strStatePath.empty() && RtcSave(pst->stRtc, pst->strStatePath) != 0)
        fprintf(stderr, "zeb-emulator: cannot store the RTC state in %s\n", pst->strStatePath.c_str());
}

} // namespace

long I2cTransfer(tstI2cBus *pst, std::vector<tstI2cWireMsg> *pastMsgs)
{
    // All messages are checked before the lock is taken, so a bad message is rejected before any
    // message reaches the chip.
    if (pastMsgs->size() > DEVPROTO_MAX_I2C_MSGS)
        return -EINVAL;
    for (const tstI2cWireMsg &st : *pastMsgs)
        if (st.wLen > I2C_MAX_MSG_LEN || (st.wFlags & I2C_M_TEN))
            return -EINVAL;
    std::lock_guard<std::mutex> lock(pst->mtx);
    bool bWrote = false;
    // On success the result is the number of messages. The first failing message replaces it with
    // its error, and later messages are not run.
    long lRes = static_cast<long>(pastMsgs->size());
    for (tstI2cWireMsg &st : *pastMsgs) {
        // Resizing gives read messages a buffer of wLen bytes and trims or pads write data to that
        // length.
        st.abyData.resize(st.wLen);
        long l = MessageLocked(pst, st.wAddr, st.wFlags & I2C_M_RD, st.abyData.data(), st.wLen, &bWrote);
        if (l < 0) {
            lRes = l;
            break;
        }
    }
    // The save also happens after a partial failure, because earlier messages have already changed
    // the chip.
    if (bWrote)
        SaveLocked(pst);
    return lRes;
}

long I2cRead(tstI2cBus *pst, tstI2cClient *pstCl, uint8_t *pby, size_t nLen)
{
    if (nLen > I2C_MAX_MSG_LEN)
        nLen = I2C_MAX_MSG_LEN;
    std::lock_guard<std::mutex> lock(pst->mtx);
    bool bWrote = false;
    long l = MessageLocked(pst, pstCl->wAddr, true, pby, nLen, &bWrote);
    // The result is the possibly shortened length that was actually read.
    return l < 0 ? l : static_cast<long>(nLen);
}

long I2cWrite(tstI2cBus *pst, tstI2cClient *pstCl, const uint8_t *pby, size_t nLen)
{
    if (nLen > I2C_MAX_MSG_LEN)
        return -EINVAL;
    // The data is copied because MessageLocked takes a writable buffer.
    std::vector<uint8_t> aby(pby, pby + nLen);
    std::lock_guard<std::mutex> lock(pst->mtx);
    bool bWrote = false;
    long l = MessageLocked(pst, pstCl->wAddr, false, aby.data(), nLen, &bWrote);
    if (bWrote)
        SaveLocked(pst);
    return l < 0 ? l : static_cast<long>(nLen);
}

long I2cIoctlValue(tstI2cClient *pstCl, unsigned lCmd, uint64_t lValue)
{
    switch (lCmd) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        // I2C addresses have 7 bits, so values above 0x7f are rejected.
        if (lValue > 0x7f)
            return -EINVAL;
        pstCl->wAddr = static_cast<uint16_t>(lValue);
        pstCl->bAddrSet = true;
        return 0;
    case I2C_TIMEOUT:
        if (lValue > 0x7fffffff)
            return -EINVAL;
        pstCl->nTimeout = static_cast<int>(lValue);
        return 0;
    case I2C_RETRIES:
        if (lValue > 0x7fffffff)
            return -EINVAL;
        pstCl->nRetries = static_cast<int>(lValue);
        return 0;
    case I2C_TENBIT:
        // Ten-bit addressing can only be switched off; PEC is accepted and has no effect.
        return lValue != 0 ? -EINVAL : 0;
    case I2C_PEC:
        return 0;
    default:
        return -ENOTTY;
    }
}

long I2cIoctlBuffer(tstI2cClient *pstCl, unsigned lCmd, std::vector<uint8_t> *pabyArg)
{
    if (lCmd == I2C_FUNCS) {
        // The function mask goes into the buffer little-endian, at most 8 bytes. A shorter buffer
        // gets only the low bytes.
        uint64_t lFuncs = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
        for (size_t i = 0; i < pabyArg->size() && i < 8; i++)
            (*pabyArg)[i] = static_cast<uint8_t>(lFuncs >> (8 * i));
        return 0;
    }
    if (pabyArg->size() >= 4 && lCmd != I2C_RDWR && lCmd != I2C_SMBUS) {
        /* value requests sent with their value in the buffer */
        uint64_t l = 0;
        // The first 4 bytes are read little-endian; for example the bytes 0x50 0 0 0 select
        // address 0x50.
        for (size_t i = 0; i < 4; i++)
            l |= static_cast<uint64_t>((*pabyArg)[i]) << (8 * i);
        return I2cIoctlValue(pstCl, lCmd, l);
    }
    return -ENOTTY;
}

void I2cRtcSetDrift(tstI2cBus *pst, double dPpm)
{
    std::lock_guard<std::mutex> lock(pst->mtx);
    // Drift changes are made under the bus lock and saved at once, so a restart keeps the new
    // rate.
    RtcSetDrift(&pst->stRtc, pst->pfnTrueNs(), dPpm);
    SaveLocked(pst);
}

void I2cRtcSetFault(tstI2cBus *pst, int nFault)
{
    std::lock_guard<std::mutex> lock(pst->mtx);
    RtcSetFault(&pst->stRtc, pst->pfnTrueNs(), nFault);
    SaveLocked(pst);
}

std::string I2cRtcStatus(tstI2cBus *pst)
{
    std::lock_guard<std::mutex> lock(pst->mtx);
    int64_t lTrue = pst->pfnTrueNs();
    int64_t lChip = RtcNowNs(pst->stRtc, lTrue);
    char sz[200];
    // The chip time is printed as seconds.nanoseconds; for example 1500000000 ns gives
    // "1.500000000".
    snprintf(sz, sizeof(sz), "rtc_time=%lld.%09lld rtc_drift=%.3f rtc_fault=%s rtc_stop=%d rtc_fail=%d",
             static_cast<long long>(lChip / 1000000000), static_cast<long long>(lChip % 1000000000),
             pst->stRtc.dDriftPpm, RtcFaultName(pst->stRtc.nFault), pst->stRtc.bStopBit ? 1 : 0,
             pst->stRtc.bFailFlag ? 1 : 0);
    return sz;
}
