// The device interface of zeb_time: open rules, clock step, refclock channel,
// version text and the plain minors.
#include "zeb_time_fixture.h"

#include <cstring>
#include <vector>

namespace {

tstRefclockSample Sample(int32_t lSec, int32_t lUSec, uint8_t byStratum, uint8_t byState, uint8_t byFirst)
{
	tstRefclockSample st{};
	st.lOffsetSec = lSec;
	st.lOffsetUSec = lUSec;
	st.byStratum = byStratum;
	st.byState = byState;
	st.byFirstcounter = byFirst;
	return st;
}

} // namespace

TEST_F(ZebTimeTest, LoadLogsBannerUnloadLogsByebyeAndSecondLoadIsRefused)
{
	EXPECT_EQ(-EEXIST, emu_module_load("zeb_time"));
	emu_file *pOpen = Open(6);
	EXPECT_EQ(-EBUSY, emu_module_unload("zeb_time")); // in use
	Close(pOpen);
	std::string s = Klog();
	EXPECT_NE(std::string::npos, s.find("<6>     Software-No.: 710021\n"));
	EXPECT_NE(std::string::npos, s.find("<6>         Version : 1.00.0000\n"));
	EXPECT_EQ(0, emu_module_unload("zeb_time"));
	EXPECT_NE(std::string::npos, Klog().find("<6>* zeb_time says byebye               *\n"));
	emu_file *p = nullptr;
	EXPECT_EQ(-ENXIO, emu_chrdev_open(ZT_MAJOR, 2, O_RDWR, &p));
	// loaded again, everything starts from its load values
	ASSERT_EQ(0, emu_module_load("zeb_time"));
	emu_file *pRef = Open(3);
	tstRefclockReading st;
	EXPECT_EQ(0, emu_chrdev_read(pRef, &st, sizeof(st)));
}

TEST_F(ZebTimeTest, OpenRules)
{
	emu_file *p = nullptr;
	EXPECT_EQ(-ENODEV, emu_chrdev_open(ZT_MAJOR, 7, O_RDWR, &p));
	EXPECT_EQ(-ENODEV, emu_chrdev_open(ZT_MAJOR, 255, O_RDWR, &p));

	emu_file *p0 = Open(0);
	EXPECT_EQ(-EBUSY, emu_chrdev_open(ZT_MAJOR, 0, O_RDWR, &p));
	EXPECT_EQ(0, Close(p0));
	emu_file *p0b = Open(0);
	EXPECT_NE(nullptr, p0b);

	// the counted minors open any number of times
	for (unsigned nMinor : {1u, 2u, 3u, 4u, 5u, 6u}) {
		emu_file *pA = Open(nMinor);
		emu_file *pB = Open(nMinor);
		EXPECT_NE(nullptr, pA);
		EXPECT_NE(nullptr, pB);
	}
}

TEST_F(ZebTimeTest, ReservedMinorsFail)
{
	char ac[16] = {};
	for (unsigned nMinor : {1u, 5u}) {
		emu_file *p = Open(nMinor);
		EXPECT_EQ(-1, emu_chrdev_read(p, ac, sizeof(ac))) << nMinor;
		EXPECT_EQ(-1, emu_chrdev_write(p, ac, sizeof(ac))) << nMinor;
	}
	emu_file *p5 = Open(5);
	EXPECT_EQ(POLLIN_BITS | 0x18, emu_chrdev_poll(p5, POLLIN_BITS, 0)); // with POLLERR | POLLHUP
	emu_file *p4 = Open(4);
	EXPECT_EQ(-1, emu_chrdev_read(p4, ac, sizeof(ac)));
	EXPECT_EQ(-1, emu_chrdev_write(p4, ac, sizeof(ac)));
}

TEST_F(ZebTimeTest, ClockStepMovesTheClockByTheRecord)
{
	struct tstCase {
		int64_t llStartUs; // microseconds into the current second
		int32_t lSec, lUSec;
		int64_t llExpectDeltaUs;
	};
	const tstCase aCases[] = {
		{0, 0, -1, -1},                   // across a second backwards
		{999999, 0, 1, 1},                // across a second forwards
		{500000, -3600, 0, -3600000000LL},
		{250000, 12, 999999, 12999999},
		{250000, -1, -999999, -1999999},
	};
	emu_file *p = Open(0);
	for (const tstCase &c : aCases) {
		// put the clock on a microsecond position of a second
		int64_t llNow = NowNs();
		int64_t llTarget = (llNow / 1000000000LL + 1) * 1000000000LL + c.llStartUs * 1000;
		emu_clock_advance_ns(llTarget - llNow);
		tstClockStep st{c.lSec, c.lUSec};
		EXPECT_EQ(8, emu_chrdev_write(p, &st, sizeof(st)));
		EXPECT_EQ(llTarget + c.llExpectDeltaUs * 1000, NowNs()) << c.lSec << " s " << c.lUSec << " us";
	}
	// (0 s, -1 us) at a full second: the previous second, 999 999 us
	int64_t llNow = NowNs();
	emu_clock_advance_ns((llNow / 1000000000LL + 1) * 1000000000LL - llNow);
	int64_t llFull = NowNs();
	tstClockStep stBack{0, -1};
	EXPECT_EQ(8, emu_chrdev_write(p, &stBack, sizeof(stBack)));
	EXPECT_EQ(llFull / 1000000000LL - 1, NowNs() / 1000000000LL);
	EXPECT_EQ(999999, (NowNs() % 1000000000LL) / 1000);
}

TEST_F(ZebTimeTest, ClockStepRefusedForBadRecordsAndCallersWithoutTheRight)
{
	emu_file *p = Open(0);
	int64_t llBefore = NowNs();
	tstClockStep st{5, 0};
	// a record reaching past the caller's buffer
	EXPECT_EQ(-1, emu_chrdev_write(p, &st, 4));
	// microseconds out of range cannot be normalised into a valid time
	tstClockStep stBad{0, 5000000};
	EXPECT_EQ(-1, emu_chrdev_write(p, &stBad, sizeof(stBad)));
	// a caller that may not set the time
	emu_set_caller_cred(1000, 0);
	EXPECT_EQ(-1, emu_chrdev_write(p, &st, sizeof(st)));
	emu_set_caller_cred(0, 1);
	EXPECT_EQ(llBefore, NowNs());
}

TEST_F(ZebTimeTest, TimeDeviceReadGivesTheTickCounter)
{
	emu_file *p = Open(0);
	uint32_t l = 0;
	EXPECT_EQ(-1, emu_chrdev_read(p, &l, 3));
	emu_clock_advance_ns(1234567890LL);
	EXPECT_EQ(4, emu_chrdev_read(p, &l, sizeof(l)));
	EXPECT_EQ((uint32_t)emu_jiffies(), l);
	EXPECT_EQ((uint32_t)(kStartJiffies + 123), l);
}

TEST_F(ZebTimeTest, DcfDeviceWriteIoctlAndEmptyRead)
{
	emu_file *p = Open(2);
	int32_t lOffset = -1500;
	EXPECT_EQ(4, emu_chrdev_write(p, &lOffset, sizeof(lOffset)));
	EXPECT_EQ(-1, emu_chrdev_write(p, &lOffset, 2)); // unreadable
	int32_t lSecCnt = -7;
	EXPECT_EQ(1, emu_chrdev_ioctl(p, 1, &lSecCnt, sizeof(lSecCnt)));
	EXPECT_EQ(0, lSecCnt);
	int32_t lUntouched = 1234;
	EXPECT_EQ(7, emu_chrdev_ioctl(p, 7, &lUntouched, sizeof(lUntouched)));
	EXPECT_EQ(1234, lUntouched);
	EXPECT_EQ(-1, emu_chrdev_ioctl(p, 1, &lSecCnt, 2)); // unwritable
	tstDCFTime st;
	EXPECT_EQ(-1, emu_chrdev_read(p, &st, sizeof(st))); // no telegram yet
}

TEST_F(ZebTimeTest, RefclockNothingToReadAfterLoad)
{
	emu_file *p = Open(3);
	tstRefclockReading st;
	EXPECT_EQ(0, emu_chrdev_poll(p, POLLIN_BITS, 0));
	EXPECT_EQ(0, emu_chrdev_ioctl(p, 0, nullptr, 0));
	EXPECT_EQ(0, emu_chrdev_poll(p, POLLIN_BITS, 0));
	EXPECT_EQ(0, emu_chrdev_read(p, &st, sizeof(st)));
}

TEST_F(ZebTimeTest, RefclockFirstCountServesReadingsWithoutIoctl)
{
	emu_file *pW = Open(3, O_WRONLY);
	emu_file *pR = Open(3, O_RDONLY);
	tstRefclockSample stS = Sample(2, 750000, 1, 0, 4);
	EXPECT_EQ(12, emu_chrdev_write(pW, &stS, sizeof(stS)));
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(POLLIN_BITS, emu_chrdev_poll(pR, POLLIN_BITS, 0)) << i;
		tstRefclockReading st;
		ASSERT_EQ(18, emu_chrdev_read(pR, &st, sizeof(st))) << i;
		emu_clock_advance_ns(300000000LL);
	}
	EXPECT_EQ(0, emu_chrdev_poll(pR, POLLIN_BITS, 0));
	tstRefclockReading st;
	EXPECT_EQ(0, emu_chrdev_read(pR, &st, sizeof(st)));
}

TEST_F(ZebTimeTest, RefclockReadingIsFreshTimePlusOffset)
{
	emu_file *pW = Open(3, O_WRONLY);
	emu_file *pR = Open(3, O_RDONLY);
	struct tstCase {
		int32_t lSec, lUSec;
		uint8_t byState;
	};
	for (const tstCase &c : {tstCase{2, 750000, 0}, tstCase{-1, -600000, 1}, tstCase{0, 0, 3}}) {
		tstRefclockSample stS = Sample(c.lSec, c.lUSec, 3, c.byState, 1);
		ASSERT_EQ(12, emu_chrdev_write(pW, &stS, sizeof(stS)));
		emu_clock_advance_ns(437000000LL); // the sample is older than the reading
		// the first count of 1 lets one poll through; afterwards the reader's ioctl announces it
		EXPECT_EQ(POLLIN_BITS, emu_chrdev_poll(pR, POLLIN_BITS, 0));
		tstRefclockReading st;
		ASSERT_EQ(18, emu_chrdev_read(pR, &st, sizeof(st)));
		int64_t llSysUs = (int64_t)st.lSysSec * 1000000 + st.lSysUSec;
		EXPECT_EQ(NowNs() / 1000, llSysUs);
		int64_t llRefUs = (int64_t)st.lRefSec * 1000000 + st.lRefUSec;
		EXPECT_EQ(llSysUs + (int64_t)c.lSec * 1000000 + c.lUSec, llRefUs);
		EXPECT_GE(st.lRefUSec, 0);
		EXPECT_LE(st.lRefUSec, 999999);
		EXPECT_EQ(3, st.byStratum);
		EXPECT_EQ(c.byState, st.byState);
	}
}

TEST_F(ZebTimeTest, RefclockPollNeedsIoctlOnceFirstCountIsUsed)
{
	emu_file *pW = Open(3, O_WRONLY);
	emu_file *pR = Open(3, O_RDONLY);
	tstRefclockSample stS = Sample(0, 1000, 2, 0, 0);
	ASSERT_EQ(12, emu_chrdev_write(pW, &stS, sizeof(stS)));
	// first count 0: one reading, announced by the reader's ioctl only
	EXPECT_EQ(0, emu_chrdev_poll(pR, POLLIN_BITS, 0));
	EXPECT_EQ(5, emu_chrdev_ioctl(pR, 5, nullptr, 0));
	EXPECT_EQ(POLLIN_BITS, emu_chrdev_poll(pR, POLLIN_BITS, 0));
	tstRefclockReading st;
	EXPECT_EQ(18, emu_chrdev_read(pR, &st, sizeof(st)));
	EXPECT_EQ(0, emu_chrdev_read(pR, &st, sizeof(st)));
	// a poll that waits is not woken by anything: it ends with its time-out
	EXPECT_EQ(0, emu_chrdev_poll(pR, POLLIN_BITS, 20));
}

TEST_F(ZebTimeTest, RefclockStratumAbove16WithholdsReadings)
{
	emu_file *pW = Open(3, O_WRONLY);
	emu_file *pR = Open(3, O_RDONLY);
	tstRefclockSample stS = Sample(0, 0, 17, 3, 4);
	ASSERT_EQ(12, emu_chrdev_write(pW, &stS, sizeof(stS)));
	emu_chrdev_ioctl(pR, 0, nullptr, 0);
	EXPECT_EQ(0, emu_chrdev_poll(pR, POLLIN_BITS, 0));
	tstRefclockReading st;
	EXPECT_EQ(0, emu_chrdev_read(pR, &st, sizeof(st)));
	// the next good sample makes readings available again
	stS = Sample(0, 0, 16, 0, 1);
	ASSERT_EQ(12, emu_chrdev_write(pW, &stS, sizeof(stS)));
	EXPECT_EQ(18, emu_chrdev_read(pR, &st, sizeof(st)));
}

TEST_F(ZebTimeTest, RefclockBadBuffersLoseNothing)
{
	emu_file *pW = Open(3, O_WRONLY);
	emu_file *pR = Open(3, O_RDONLY);
	tstRefclockSample stS = Sample(1, 0, 2, 0, 1);
	ASSERT_EQ(12, emu_chrdev_write(pW, &stS, sizeof(stS)));
	// a sample cut short changes nothing: not even its first fields
	tstRefclockSample stCut = Sample(9, 0, 9, 9, 9);
	EXPECT_EQ(-1, emu_chrdev_write(pW, &stCut, 6));
	// a short read buffer gets nothing and leaves the reading for the next read
	tstRefclockReading st;
	EXPECT_EQ(-1, emu_chrdev_read(pR, &st, 17));
	ASSERT_EQ(18, emu_chrdev_read(pR, &st, sizeof(st)));
	EXPECT_EQ(2, st.byStratum);
	EXPECT_EQ(st.lSysSec + 1, st.lRefSec);
	EXPECT_EQ(0, emu_chrdev_read(pR, &st, sizeof(st)));
}

TEST_F(ZebTimeTest, VersionTextThenNewlineThenEndAndReopenStartsOver)
{
	char szExpect[26];
	memcpy(szExpect, stKRVersion.szVersion, 9);
	szExpect[9] = ' ';
	memcpy(szExpect + 10, stKRVersion.szDate, 8);
	szExpect[18] = ' ';
	memcpy(szExpect + 19, stKRVersion.szSWNbr, 7);
	EXPECT_EQ(0, memcmp(szExpect, "1.00.0000 ", 10));
	EXPECT_EQ(0, memcmp(szExpect + 19, "710021", 7)); // with its terminating NUL

	for (int nPass = 0; nPass < 2; nPass++) {
		emu_file *p = Open(6, O_RDONLY);
		char ac[100];
		EXPECT_EQ(-1, emu_chrdev_read(p, ac, 25));
		ASSERT_EQ(26, emu_chrdev_read(p, ac, sizeof(ac)));
		EXPECT_EQ(0, memcmp(szExpect, ac, 26));
		ASSERT_EQ(1, emu_chrdev_read(p, ac, sizeof(ac)));
		EXPECT_EQ('\n', ac[0]);
		EXPECT_EQ(0, emu_chrdev_read(p, ac, sizeof(ac)));
		EXPECT_EQ(0, emu_chrdev_write(p, ac, 5));
		Close(p);
	}
}

TEST_F(ZebTimeTest, VersionRecordHoldsTheModulesValues)
{
	EXPECT_STREQ("DervantaVersion", stKRVersion.szMagic);
	EXPECT_EQ(1, stKRVersion.wIdent);
	EXPECT_EQ(1, stKRVersion.wMajor);
	EXPECT_EQ(0, stKRVersion.wMinor);
	EXPECT_STREQ("Network Timeserver ZEB", stKRVersion.szProduct);
	EXPECT_STREQ("ZEB Timedriver", stKRVersion.szDescription);
	for (uint8_t by : stKRVersion.abyHWCode)
		EXPECT_EQ(255, by);
	// dd.mm.yyyy, "Mmm dd yyyy", hh:mm:ss
	EXPECT_EQ(10u, strlen(stKRVersion.szDate));
	EXPECT_EQ('.', stKRVersion.szDate[2]);
	EXPECT_EQ(11u, strlen(stKRVersion.szBuildDate));
	EXPECT_EQ(8u, strlen(stKRVersion.szBuildTime));
}

extern "C" {
int InitGPIOPort_Byte(uint8_t byFirstLine, uint8_t byDirection, uint8_t byInit);
int InitGPIOPort_ByteA(const uint8_t *pabyLines, uint8_t byDirection, uint8_t byInit);
uint8_t ReadGPIOPort_Byte(uint8_t byFirstLine);
uint8_t ReadGPIOPort_ByteA(const uint8_t *pabyLines);
void WriteGPIOPort_Byte(uint8_t byFirstLine, uint8_t byValue);
void WriteGPIOPort_ByteA(const uint8_t *pabyLines, uint8_t byValue);
void FreeGPIOPort_Byte(uint8_t byFirstLine);
void FreeGPIOPort_ByteA(const uint8_t *pabyLines);
}

TEST_F(ZebTimeTest, GpioBytePorts)
{
	// consecutive output lines: bit i on line first + i
	EXPECT_EQ(0, InitGPIOPort_Byte(8, 1, 0xA5));
	for (unsigned i = 0; i < 8; i++)
		EXPECT_EQ((0xA5 >> i) & 1, emu_gpio_get(8 + i)) << i;
	WriteGPIOPort_Byte(8, 0x3C);
	EXPECT_EQ(0x3C, ReadGPIOPort_Byte(8));
	// lines already taken are refused, each logged, and the loop goes on
	EXPECT_EQ(-1, InitGPIOPort_Byte(12, 1, 0x01));
	std::string s = Klog();
	EXPECT_NE(std::string::npos, s.find("<6>InitGPIOPin out high failed pin 12\n"));
	EXPECT_NE(std::string::npos, s.find("<6>InitGPIOPin out low failed pin 15\n"));
	EXPECT_EQ(0, emu_gpio_get(16)); // line 16 was free: taken as output at its bit
	FreeGPIOPort_Byte(8);
	FreeGPIOPort_Byte(12);

	// numbering wraps from 255 to 0: lines 252 ... 255 do not exist here, 0 ... 3 do
	EXPECT_EQ(-1, InitGPIOPort_Byte(252, 0, 0));
	EXPECT_NE(std::string::npos, Klog().find("<6>InitGPIOPin in failed pin 255\n"));
	emu_gpio_set_input(1, 1);
	emu_gpio_set_input(3, 1);
	EXPECT_EQ(0xA0, ReadGPIOPort_Byte(252));
	FreeGPIOPort_Byte(252);

	// the array form
	const uint8_t abyLines[8] = {40, 41, 60, 61, 62, 100, 101, 102};
	EXPECT_EQ(0, InitGPIOPort_ByteA(abyLines, 1, 0x00));
	WriteGPIOPort_ByteA(abyLines, 0x81);
	EXPECT_EQ(1, emu_gpio_get(40));
	EXPECT_EQ(1, emu_gpio_get(102));
	EXPECT_EQ(0x81, ReadGPIOPort_ByteA(abyLines));
	FreeGPIOPort_ByteA(abyLines);
	EXPECT_EQ(0, InitGPIOPort_ByteA(abyLines, 0, 0)); // free again
}
