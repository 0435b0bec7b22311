/* The RTC chip model and the I2C bus it sits on, reached through the device
 * seam over a real device socket. */
#include "dev_server.h"
#include "emulator.h"
#include "devio.h"
#include "i2c_bus.h"
#include "rtc_chip.h"

#include <gtest/gtest.h>

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace {

// Nanoseconds per second; every time passed to the chip in these tests is in nanoseconds.
constexpr int64_t NS = 1000000000;
// The tests only use offsets from T0, so its exact value does not matter.
constexpr int64_t T0 = 1781000000LL * NS; /* some true time */

/* A fresh chip brought up as the appliance does it: control 0, time written */
void Init(tstRtcChip *pst, int64_t lTrue)
{
    // The control register (7) is written first from pointer 7, then the seven time registers from
    // pointer 0, because each write starts at byPointer.
    const uint8_t abyCtl[] = {0};
    pst->byPointer = 7;
    RtcWriteRegs(pst, lTrue, abyCtl, 1);
    const uint8_t abyTime[] = {0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00}; /* 2000-01-01 00:00:00 */
    pst->byPointer = 0;
    RtcWriteRegs(pst, lTrue, abyTime, sizeof(abyTime));
}

// Eight registers from pointer 0: the seven BCD time registers, then the control register at index
// 7.
std::vector<uint8_t> Regs(tstRtcChip *pst, int64_t lTrue)
{
    std::vector<uint8_t> aby(8);
    pst->byPointer = 0;
    RtcReadRegs(pst, lTrue, aby.data(), aby.size());
    return aby;
}

TEST(RtcChip, FreshChipReportsItsFaultUntilInitialised)
{
    tstRtcChip st = RtcFresh(T0);
    auto aby = Regs(&st, T0);
    // Bit 7 of register 1 is the oscillator fail flag; it stays set until the time is written.
    EXPECT_EQ(aby[1] & 0x80, 0x80) << "oscillator fail flag";
    EXPECT_EQ(aby[7] & 0x80, 0x80) << "output bit";
    EXPECT_EQ(aby[6], 0x00);
    Init(&st, T0);
    // After 3.5 s the seconds read 03: the half second has not made a tick yet.
    aby = Regs(&st, T0 + 3 * NS + NS / 2);
    // Writing register 1 with bit 7 clear has cleared the fail flag, and the control byte reads
    // back 0.
    EXPECT_EQ(aby, (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00}));
}

TEST(RtcChip, OscillatorRunsOnTrueTimeWithItsDrift)
{
    tstRtcChip st = RtcFresh(T0);
    Init(&st, T0);
    /* 2000-12-31 23:59:58 then 2.5 s later: the calendar rolls over */
    const uint8_t abyTime[] = {0x58, 0x59, 0x23, 0x00, 0x31, 0x12, 0x00};
    st.byPointer = 0;
    RtcWriteRegs(&st, T0, abyTime, sizeof(abyTime));
    // 23:59:58 plus 2.5 s carries through seconds, minutes, hours, day and month: 2000-01-01
    // 00:00:00, year register 01.
    EXPECT_EQ(Regs(&st, T0 + 2 * NS + NS / 2), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}));

    /* +100 ppm gains one second in 10 000 s; the rate change does not jump */
    int64_t lBefore = RtcNowNs(st, T0 + 1000 * NS);
    // The drift is set at T0 + 1000 s, and the chip time at that instant must not change.
    RtcSetDrift(&st, T0 + 1000 * NS, 100.0);
    EXPECT_EQ(RtcNowNs(st, T0 + 1000 * NS), lBefore);
    // Over 10 000 true seconds at +100 ppm the chip gains 10 000 × 100e-6 = 1 s, giving 10 001 s.
    EXPECT_EQ(RtcNowNs(st, T0 + 11000 * NS) - lBefore, 10001 * NS);
}

TEST(RtcChip, StopBitAndFaultsFreezeTheTime)
{
    tstRtcChip st = RtcFresh(T0);
    Init(&st, T0);
    // Seconds register with bit 7 (stop) set and the BCD value 10.
    const uint8_t abyStop[] = {0x80 | 0x10};
    st.byPointer = 0;
    RtcWriteRegs(&st, T0, abyStop, 1);
    // 100 s later it still reads 0x90: with the stop bit set the time does not move.
    EXPECT_EQ(Regs(&st, T0 + 100 * NS)[0], 0x90);
    const uint8_t abyGo[] = {0x10};
    st.byPointer = 0;
    RtcWriteRegs(&st, T0 + 100 * NS, abyGo, 1);
    // The clock runs again from 10 after the write at 100 s, so 5 s later it reads 15.
    EXPECT_EQ(Regs(&st, T0 + 105 * NS)[0], 0x15);

    RtcSetFault(&st, T0 + 105 * NS, RTCFAULT_STOP);
    // With RTCFAULT_STOP the seconds stay at 15 and the fail flag is set.
    auto aby = Regs(&st, T0 + 200 * NS);
    EXPECT_EQ(aby[0], 0x15);
    EXPECT_EQ(aby[1] & 0x80, 0x80);
    /* clearing the flag does not help while the oscillator is dead */
    const uint8_t abyMin[] = {0x00};
    st.byPointer = 1;
    RtcWriteRegs(&st, T0 + 200 * NS, abyMin, 1);
    EXPECT_EQ(Regs(&st, T0 + 200 * NS)[1] & 0x80, 0x80);
    RtcSetFault(&st, T0 + 200 * NS, RTCFAULT_NONE);
    st.byPointer = 1;
    RtcWriteRegs(&st, T0 + 200 * NS, abyMin, 1);
    EXPECT_EQ(Regs(&st, T0 + 201 * NS)[1] & 0x80, 0);
    // Cleared at 200 s, the clock resumes from 15, so one second later it reads 16.
    EXPECT_EQ(Regs(&st, T0 + 201 * NS)[0], 0x16);
}

TEST(RtcChip, WritingSecondsRestartsTheDivider)
{
    tstRtcChip st = RtcFresh(T0);
    Init(&st, T0);
    /* 0.7 s into a second, seconds are written: the next tick comes 1 s later */
    const uint8_t abySec[] = {0x30};
    st.byPointer = 0;
    // The write lands 0.7 s into a second, and counting starts again from that instant.
    RtcWriteRegs(&st, T0 + 5 * NS + 7 * NS / 10, abySec, 1);
    EXPECT_EQ(Regs(&st, T0 + 6 * NS + 6 * NS / 10)[0], 0x30);
    // 0.9 s after the write it still reads 30, and 1.1 s after it reads 31; the old 0.7 s phase
    // would have ticked at 0.3 s.
    EXPECT_EQ(Regs(&st, T0 + 6 * NS + 8 * NS / 10)[0], 0x31);
}

class RtcFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char sz[] = "/tmp/rtc-test-XXXXXX";
        ASSERT_NE(mkdtemp(sz), nullptr);
        m_strDir = sz;
    }
    // The file tests leave state files in the directory, so it is removed with its contents.
    void TearDown() override { (void)system(("rm -rf " + m_strDir).c_str()); }
    std::string m_strDir;
};

TEST_F(RtcFiles, StateSurvivesARestartAndBadFilesAreRefused)
{
    tstRtcChip st = RtcFresh(T0);
    Init(&st, T0);
    RtcSetDrift(&st, T0, -12.5);
    RtcSetFault(&st, T0, RTCFAULT_NACK);
    std::string strPath = m_strDir + "/rtc";
    ASSERT_EQ(RtcSave(st, strPath), 0);
    tstRtcChip stBack;
    ASSERT_EQ(RtcLoad(&stBack, strPath), 0);
    // An hour later both chips read the same time, so the time base and the −12.5 ppm drift both
    // survive the file.
    EXPECT_EQ(RtcNowNs(stBack, T0 + 3600 * NS), RtcNowNs(st, T0 + 3600 * NS));
    EXPECT_EQ(stBack.nFault, RTCFAULT_NACK);
    // The fail flag was cleared by Init and stays clear after loading.
    EXPECT_FALSE(stBack.bFailFlag);

    // A missing file gives −1; every malformed text below gives −2.
    EXPECT_EQ(RtcLoad(&stBack, m_strDir + "/missing"), -1);
    for (const char *psz : {"", "rtc1 1 2\n", "rtc1 1 2 0.0 0 0 0 0 melted\n", "rtc1 1 2 0 0 0 999 0 none\n"}) {
        // The temporary stream is flushed and closed at the end of the statement, before RtcLoad
        // reads the file.
        std::ofstream(strPath) << psz;
        EXPECT_EQ(RtcLoad(&stBack, strPath), -2) << psz;
    }
}

// The bus takes its true time from here, so the test moves the clock by hand and reads are
// repeatable.
int64_t g_lFakeTrue = T0;
int64_t FakeTrue() { return g_lFakeTrue; }

TEST_F(RtcFiles, BusThroughTheSeam)
{
    tstI2cBus stBus;
    stBus.stRtc = RtcFresh(T0);
    stBus.pfnTrueNs = FakeTrue;
    stBus.strStatePath = m_strDir + "/rtc";
    tstDevListener stL;
    ASSERT_EQ(DevListenerStart(&stL, m_strDir + "/i2c-0", g_stI2cOps, &stBus), 0);

    int nFd = DevOpen((m_strDir + "/i2c-0").c_str(), O_RDWR);
    ASSERT_GE(nFd, 0);
    uint8_t aby[8] = {};
    /* plain read before an address is chosen: nobody answers address 0 */
    EXPECT_EQ(DevRead(nFd, aby, 1), -1);
    EXPECT_EQ(errno, ENXIO);
    // 0x80 is past the 7-bit I2C address range.
    EXPECT_EQ(DevIoctlValue(nFd, I2C_SLAVE, 0x80), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(DevIoctlValue(nFd, I2C_TIMEOUT, 2), 0);
    EXPECT_EQ(DevIoctlValue(nFd, I2C_RETRIES, 1), 0);
    // I2C_SLAVE takes the address itself, passed in the pointer argument.
    ASSERT_EQ(DevIoctl(nFd, I2C_SLAVE, reinterpret_cast<void *>(0x68)), 0);

    /* initialise as the appliance: register 7 = 0, then the time */
    const uint8_t abyCtl[] = {7, 0x00};
    // The first byte sets the register pointer, and the rest are written from there.
    EXPECT_EQ(DevWrite(nFd, abyCtl, 2), 2);
    const uint8_t abyTime[] = {0, 0x56, 0x34, 0x12, 0x00, 0x24, 0x12, 0x26};
    EXPECT_EQ(DevWrite(nFd, abyTime, sizeof(abyTime)), 8);

    /* combined transfer: register number, then 8 bytes */
    g_lFakeTrue = T0 + 2 * NS;
    uint8_t byReg = 0;
    // Fields are address, flags, length and buffer: a write of register number 0, then a read of 8
    // bytes; I2C_RDWR returns the message count.
    i2c_msg astMsg[2] = {{0x68, 0, 1, &byReg}, {0x68, I2C_M_RD, 8, aby}};
    i2c_rdwr_ioctl_data stData{astMsg, 2};
    ASSERT_EQ(DevIoctl(nFd, I2C_RDWR, &stData), 2);
    EXPECT_EQ(std::vector<uint8_t>(aby, aby + 8), (std::vector<uint8_t>{0x58, 0x34, 0x12, 0x00, 0x24, 0x12, 0x26, 0x00}));

    /* absent device and injected NACK */
    i2c_msg stProbe = {0x50, I2C_M_RD, 1, aby};
    i2c_rdwr_ioctl_data stProbeData{&stProbe, 1};
    // Address 0x50 has no device on the bus.
    EXPECT_EQ(DevIoctl(nFd, I2C_RDWR, &stProbeData), -1);
    EXPECT_EQ(errno, ENXIO);
    I2cRtcSetFault(&stBus, RTCFAULT_NACK);
    // An injected NACK from the RTC shows the same ENXIO as an absent device.
    EXPECT_EQ(DevIoctl(nFd, I2C_RDWR, &stData), -1);
    EXPECT_EQ(errno, ENXIO);
    I2cRtcSetFault(&stBus, RTCFAULT_NONE);
    EXPECT_EQ(DevClose(nFd), 0);
    DevListenerStop(&stL, true);

    /* the written time is in the state file */
    tstRtcChip stBack;
    ASSERT_EQ(RtcLoad(&stBack, stBus.strStatePath), 0);
    // Whole seconds are compared, so the state file written through the bus holds the time set
    // above.
    EXPECT_EQ(RtcNowNs(stBack, T0 + 2 * NS) / NS, RtcNowNs(stBus.stRtc, T0 + 2 * NS) / NS);
}

} // namespace
