// The DCF77 decoder fed with a synthetic receiver signal, and its telegram
// decoding and calendar checked against the C library's calendar.
#include "dcf77_signal.h"
#include "zeb_time_fixture.h"

#include <ctime>
#include <vector>

extern "C" {
int CalcTimeFromTele(const uint8_t *pabyTele, int32_t *plSec, int32_t *plUSec);
uint32_t DateTime2Second2(int32_t lYear, int32_t lMonth, int32_t lDay, int32_t lHour, int32_t lMinute, int32_t lSecond);
}

namespace {

using dcf77::tstMinute;
using dcf77::tstSendOpts;

constexpr int64_t kNsPerSec = 1000000000LL;

// bits into the module's telegram bytes: bit i is bit i mod 8 of byte i / 8
std::array<uint8_t, 8> Pack(const dcf77::tBits &a)
{
	std::array<uint8_t, 8> ab{};
	for (int i = 0; i < dcf77::kBits; i++)
		if (a[i])
			ab[i / 8] |= (uint8_t)(1 << (i % 8));
	return ab;
}

const tstMinute kSpringForward{2023, 3, 26, 2, 0, true, false}; // announced with the summer-time bit

class DecoderTest : public ZebTimeTest {
protected:
	void SetUp() override
	{
		ZebTimeTest::SetUp();
		m_pDcf = Open(2);
		dcf77::AdvanceTo((kStartSec + 1) * kNsPerSec);
		emu_gpio_set_input(dcf77::kReceiverLine, 1); // receiver idle: high
		m_llNextSecond0 = kStartSec + 2;
	}

	// Sends the minute that announces stAnnounced (the minute before it).
	void Send(const tstMinute &stAnnounced, tstSendOpts stOpts = tstSendOpts())
	{
		stOpts.nFromSecond = m_bMarkSent ? 1 : 0;
		dcf77::SendMinute(m_llNextSecond0, dcf77::Encode(stAnnounced), stOpts);
		m_llNextSecond0 += 60;
		m_bMarkSent = false;
	}

	// A minute of silence; the next minute sent starts with the next second.
	void Resync()
	{
		dcf77::AdvanceTo(NowNs() + 61 * kNsPerSec);
		m_llNextSecond0 = NowNs() / kNsPerSec + 1;
		m_bMarkSent = false;
	}

	// The minute mark that completes the last minute sent: its second 0 (held 100 ms).
	void SendMinuteMark(const tstSendOpts &stOpts = tstSendOpts())
	{
		int64_t llStart = m_llNextSecond0 * kNsPerSec + stOpts.nPhaseUs * 1000LL;
		dcf77::AdvanceTo(llStart);
		emu_gpio_set_input(dcf77::kReceiverLine, 0);
		dcf77::AdvanceTo(llStart + 100000000LL);
		emu_gpio_set_input(dcf77::kReceiverLine, 1);
		m_bMarkSent = true;
	}

	// Sends n minutes announcing stFirst, stFirst + 1 min ..., then the last minute mark.
	void SendMinutes(const tstMinute &stFirst, int n, const tstSendOpts &stOpts = tstSendOpts())
	{
		for (int i = 0; i < n; i++)
			Send(dcf77::AddMinutes(stFirst, i), stOpts);
		SendMinuteMark(stOpts);
	}

	long Read(tstDCFTime &st) { return emu_chrdev_read(m_pDcf, &st, sizeof(st)); }

	// system second of the DCF second 0 of the minute that starts with the last minute mark
	int64_t LastMarkSecond() const { return m_llNextSecond0; }

	emu_file *m_pDcf = nullptr;
	int64_t m_llNextSecond0 = 0;
	bool m_bMarkSent = false;
};

} // namespace

TEST(DcfCalendar, DateTime2Second2MatchesTheCalendar)
{
	struct tstCase {
		int nYear, nMonth, nDay, nHour, nMinute, nSecond, nCalendarYear;
	};
	const tstCase aCases[] = {
		{2023, 3, 26, 2, 0, 0, 2023}, {2024, 2, 29, 23, 59, 59, 2024}, {2024, 3, 1, 0, 0, 0, 2024},
		{2000, 1, 1, 0, 0, 0, 2000}, {1999, 12, 31, 23, 59, 59, 1999}, {2099, 12, 31, 12, 0, 0, 2099},
		{99, 6, 15, 8, 30, 0, 1999}, {91, 1, 1, 0, 0, 0, 1991}, {90, 1, 1, 0, 0, 0, 2090},
		{26, 7, 4, 10, 11, 12, 2026}, {0, 2, 29, 0, 0, 0, 2000},
	};
	for (const tstCase &c : aCases) {
		// seconds since 1900-01-01 plus one day, modulo 2^32
		const int64_t llSec = dcf77::DaysFromCivil(c.nCalendarYear, c.nMonth, c.nDay) * 86400 + c.nHour * 3600 +
				      c.nMinute * 60 + c.nSecond;
		uint32_t lExpect = (uint32_t)(llSec + 2208988800LL + 86400);
		EXPECT_EQ(lExpect, DateTime2Second2(c.nYear, c.nMonth, c.nDay, c.nHour, c.nMinute, c.nSecond))
			<< c.nYear << "-" << c.nMonth << "-" << c.nDay;
	}
}

TEST(DcfTelegram, DecodesTheAnnouncedMinuteAsZoneTime)
{
	struct tstCase {
		tstMinute st;
		int64_t llExpect; // seconds since 1970 modulo 2^32
	};
	const tstCase aCases[] = {
		{kSpringForward, 1679796000},
		{{1999, 12, 31, 23, 59, false, true}, 946684740},
		{{2090, 1, 1, 0, 0, false, true}, 3786912000LL},
		{{2026, 10, 25, 2, 59, true, false}, dcf77::ZoneSeconds({2026, 10, 25, 2, 59, true, false})},
		{{2024, 2, 29, 12, 34, false, true}, dcf77::ZoneSeconds({2024, 2, 29, 12, 34, false, true})},
	};
	for (const tstCase &c : aCases) {
		auto ab = Pack(dcf77::Encode(c.st));
		int32_t lSec = 0, lUSec = -1;
		ASSERT_EQ(0, CalcTimeFromTele(ab.data(), &lSec, &lUSec)) << c.st.nYear;
		EXPECT_EQ((uint32_t)c.llExpect, (uint32_t)lSec) << c.st.nYear << "-" << c.st.nMonth;
		EXPECT_EQ(0, lUSec);
	}
}

TEST(DcfTelegram, RefusesBadTelegrams)
{
	struct tstCase {
		const char *pszWhat;
		int nFlipBit; // -1: none
		bool bSummer, bWinter;
	};
	const tstCase aCases[] = {
		{"minute parity", 21, true, false},  {"minute parity bit", 28, true, false},
		{"hour parity", 30, true, false},    {"hour parity bit", 35, true, false},
		{"date parity (day)", 37, true, false}, {"date parity (year)", 57, true, false},
		{"date parity bit", 58, true, false}, {"both zone bits", -1, true, true},
		{"no zone bit", -1, false, false},
	};
	for (const tstCase &c : aCases) {
		tstMinute st = kSpringForward;
		st.bSummer = c.bSummer;
		st.bWinter = c.bWinter;
		auto a = dcf77::Encode(st);
		if (c.nFlipBit >= 0)
			a[c.nFlipBit] ^= 1;
		auto ab = Pack(a);
		int32_t lSec, lUSec;
		EXPECT_EQ(-1, CalcTimeFromTele(ab.data(), &lSec, &lUSec)) << c.pszWhat;
	}
	// fields out of range with good parity: minute 60, hour 24, day 0, month 13
	for (auto fn : {+[](tstMinute &s) { s.nMinute = 60; }, +[](tstMinute &s) { s.nHour = 24; },
			+[](tstMinute &s) { s.nDay = 0; }, +[](tstMinute &s) { s.nMonth = 13; }}) {
		tstMinute st = kSpringForward;
		fn(st);
		auto ab = Pack(dcf77::Encode(st));
		int32_t lSec, lUSec;
		EXPECT_EQ(-1, CalcTimeFromTele(ab.data(), &lSec, &lUSec));
	}
}

TEST_F(DecoderTest, CleanMinutesGiveOneRecordPerMinute)
{
	struct tstCase {
		tstMinute st;
	};
	const tstMinute aMinutes[] = {
		kSpringForward,
		{1999, 12, 31, 23, 58, false, true, true, 0xA},
		{2090, 1, 1, 0, 0, false, true, false, 0x5},
		{2026, 12, 16, 8, 30, false, true, false, 0x0},
	};
	for (const tstMinute &stFirst : aMinutes) {
		// the first minute after start only aligns the decoder
		SendMinutes(dcf77::AddMinutes(stFirst, -1), 2);
		tstDCFTime st;
		ASSERT_EQ(32, Read(st)) << stFirst.nYear;
		EXPECT_EQ((uint32_t)dcf77::ZoneSeconds(stFirst), (uint32_t)st.lTeleSec);
		EXPECT_EQ(0, st.lTeleUSec);
		EXPECT_EQ(stFirst.nLowBits, st.lSatNbr);
		EXPECT_EQ(stFirst.bLeapAnnounce ? 1 : 0, st.lLeap);
		EXPECT_EQ(NowNs() / kNsPerSec, st.lSysSec);
		EXPECT_EQ((NowNs() % kNsPerSec) / 1000, st.lSysUSec);
		// a second read within the minute has nothing new
		EXPECT_EQ(-1, Read(st));
		// the next minute brings the next record
		SendMinutes(dcf77::AddMinutes(stFirst, 1), 1);
		ASSERT_EQ(32, Read(st));
		EXPECT_EQ((uint32_t)dcf77::ZoneSeconds(dcf77::AddMinutes(stFirst, 1)), (uint32_t)st.lTeleSec);
		Resync();
	}
}

TEST_F(DecoderTest, ShortReadDoesNotConsumeTheTelegram)
{
	SendMinutes(dcf77::AddMinutes(kSpringForward, -1), 2);
	char ac[31];
	EXPECT_EQ(-1, emu_chrdev_read(m_pDcf, ac, sizeof(ac)));
	tstDCFTime st;
	ASSERT_EQ(32, Read(st));
	EXPECT_EQ(1679796000, st.lTeleSec);
}

TEST_F(DecoderTest, ReadAtSecond30PairsTheTimes)
{
	struct tstCase {
		int nPhaseUs;
		int nWithinUs; // how close the fraction is to the true DCF77 position
	};
	// the 5-ms bucket of the marks, or the mean offset when the DCF77 second is within 2.5 ms of the system's
	for (const tstCase &c : {tstCase{123456, 2500}, tstCase{600000, 2500}, tstCase{1200, 0}, tstCase{998500, 0}}) {
		tstSendOpts stOpts;
		stOpts.nPhaseUs = c.nPhaseUs;
		SendMinutes(dcf77::AddMinutes(kSpringForward, -1), 2, stOpts);
		int64_t llMark = LastMarkSecond() * kNsPerSec + c.nPhaseUs * 1000LL;
		dcf77::AdvanceTo(llMark + 30 * kNsPerSec + 300000000LL);
		tstDCFTime st;
		ASSERT_EQ(32, Read(st)) << c.nPhaseUs;
		EXPECT_EQ(1679796000 + 30, st.lDCFSec) << c.nPhaseUs;
		EXPECT_NEAR(300000, st.lDCFUSec, c.nWithinUs) << c.nPhaseUs;
		// read 0.9 s into the DCF77 second: still the same second
		Resync();
		SendMinutes(kSpringForward, 1, stOpts);
		llMark = LastMarkSecond() * kNsPerSec + c.nPhaseUs * 1000LL;
		dcf77::AdvanceTo(llMark + 5 * kNsPerSec + 900000000LL);
		ASSERT_EQ(32, Read(st));
		EXPECT_EQ(1679796000 + 5, st.lDCFSec) << c.nPhaseUs;
		EXPECT_NEAR(900000, st.lDCFUSec, c.nWithinUs) << c.nPhaseUs;
		Resync();
	}
}

TEST_F(DecoderTest, MarkLengthsDecideTheBits)
{
	// bits 0-3 are read back as a number: lengths of 80 and 130 ms are 0 bits, 150 and 250 ms 1 bits
	tstSendOpts stOpts;
	stOpts.aLenMs[0] = 80;
	stOpts.aLenMs[1] = 150;
	stOpts.aLenMs[2] = 130;
	stOpts.aLenMs[3] = 250;
	Send(dcf77::AddMinutes(kSpringForward, -1), stOpts);
	Send(kSpringForward, stOpts);
	SendMinuteMark();
	tstDCFTime st;
	ASSERT_EQ(32, Read(st));
	EXPECT_EQ(0xA, st.lSatNbr);
}

TEST_F(DecoderTest, MissingMarkLosesOnlyItsMinute)
{
	SendMinutes(dcf77::AddMinutes(kSpringForward, -1), 1);
	tstDCFTime st;
	EXPECT_EQ(32, Read(st));
	tstSendOpts stMissing;
	stMissing.setMissing = {37};
	Send(kSpringForward, stMissing);
	SendMinuteMark();
	EXPECT_EQ(-1, Read(st));
	Send(dcf77::AddMinutes(kSpringForward, 1));
	SendMinuteMark();
	ASSERT_EQ(32, Read(st));
	EXPECT_EQ(1679796000 + 60, st.lTeleSec);
}

TEST_F(DecoderTest, SecondCounterCountsMarksSinceTheMinute)
{
	SendMinutes(dcf77::AddMinutes(kSpringForward, -1), 1);
	int64_t llMark = LastMarkSecond() * kNsPerSec + 20000000LL;
	for (int nSec = 1; nSec <= 12; nSec++) {
		dcf77::AdvanceTo(llMark + nSec * kNsPerSec);
		emu_gpio_set_input(dcf77::kReceiverLine, 0);
		dcf77::AdvanceTo(llMark + nSec * kNsPerSec + 100000000LL);
		emu_gpio_set_input(dcf77::kReceiverLine, 1);
	}
	int32_t lSecCnt = -1;
	EXPECT_EQ(1, emu_chrdev_ioctl(m_pDcf, 1, &lSecCnt, sizeof(lSecCnt)));
	EXPECT_EQ(12, lSecCnt);
}

TEST_F(DecoderTest, BadTelegramFailsTheReadAndIsConsumed)
{
	tstMinute stBoth = kSpringForward;
	stBoth.bWinter = true; // both zone bits
	SendMinutes(dcf77::AddMinutes(kSpringForward, -1), 1);
	tstDCFTime st;
	EXPECT_EQ(32, Read(st));
	Send(stBoth);
	SendMinuteMark();
	EXPECT_EQ(-1, Read(st));
	EXPECT_EQ(-1, Read(st));
	Send(dcf77::AddMinutes(kSpringForward, 1));
	SendMinuteMark();
	EXPECT_EQ(32, Read(st));
}

TEST_F(DecoderTest, NoiseEdgesAreIgnored)
{
	// a short spike in the middle of each of some seconds: starts more than 30 ms early
	Send(dcf77::AddMinutes(kSpringForward, -1));
	int64_t llSecond0 = m_llNextSecond0;
	auto a = dcf77::Encode(kSpringForward);
	for (int nSec = 0; nSec < dcf77::kBits; nSec++) {
		int64_t llStart = llSecond0 * kNsPerSec + 20000000LL + nSec * kNsPerSec;
		dcf77::AdvanceTo(llStart);
		emu_gpio_set_input(dcf77::kReceiverLine, 0);
		dcf77::AdvanceTo(llStart + (a[nSec] ? 200 : 100) * 1000000LL);
		emu_gpio_set_input(dcf77::kReceiverLine, 1);
		if (nSec % 7 == 3) {
			dcf77::AdvanceTo(llStart + 500000000LL);
			emu_gpio_set_input(dcf77::kReceiverLine, 0);
			dcf77::AdvanceTo(llStart + 503000000LL);
			emu_gpio_set_input(dcf77::kReceiverLine, 1);
		}
	}
	m_llNextSecond0 += 60;
	SendMinuteMark();
	tstDCFTime st;
	ASSERT_EQ(32, Read(st));
	EXPECT_EQ(1679796000, st.lTeleSec);
}

TEST_F(DecoderTest, BurstSwitchesTheDecoderOffUntilTheNextRead)
{
	// 100 edges within one tick are tolerated
	dcf77::AdvanceTo(NowNs() + 505000000LL);
	for (int i = 0; i < 100; i++)
		emu_gpio_set_input(dcf77::kReceiverLine, i % 2 == 0 ? 0 : 1);
	EXPECT_EQ(std::string::npos, Klog().find("Burst detected"));
	// in a later tick 102 edges: the one after the 101st is refused and the decoder stops
	dcf77::AdvanceTo(NowNs() + 20000000LL);
	for (int i = 0; i < 102; i++)
		emu_gpio_set_input(dcf77::kReceiverLine, i % 2 == 0 ? 0 : 1);
	EXPECT_NE(std::string::npos, Klog().find("<6>DCFInterrupt1: Burst detected -> IRQ off\n"));
	// decoder off: clean minutes are not seen
	m_llNextSecond0 = NowNs() / kNsPerSec + 1;
	SendMinutes(dcf77::AddMinutes(kSpringForward, -1), 2);
	tstDCFTime st;
	EXPECT_EQ(-1, Read(st));
	EXPECT_NE(std::string::npos, Klog().find("<6>   zeb_time -> DeviceRead [2] (restart IRQ1 A)\n"));
	// running again after the read
	Send(dcf77::AddMinutes(kSpringForward, 1));
	Send(dcf77::AddMinutes(kSpringForward, 2));
	SendMinuteMark();
	ASSERT_EQ(32, Read(st));
	EXPECT_EQ(1679796000 + 120, st.lTeleSec);
}

TEST_F(DecoderTest, SourceOffsetShiftsEveryTimeStamp)
{
	int32_t lOffsetMs = 250;
	ASSERT_EQ(4, emu_chrdev_write(m_pDcf, &lOffsetMs, sizeof(lOffsetMs)));
	// marks at 270 ms into the system second: 20 ms into the corrected second
	tstSendOpts stOpts;
	stOpts.nPhaseUs = 270000;
	SendMinutes(dcf77::AddMinutes(kSpringForward, -1), 2, stOpts);
	int64_t llMark = LastMarkSecond() * kNsPerSec + 270000000LL;
	dcf77::AdvanceTo(llMark + 10 * kNsPerSec + 400000000LL);
	tstDCFTime st;
	ASSERT_EQ(32, Read(st));
	int64_t llCorrectedUs = NowNs() / 1000 - 250000;
	EXPECT_EQ(llCorrectedUs / 1000000, st.lSysSec);
	EXPECT_EQ(llCorrectedUs % 1000000, st.lSysUSec);
	EXPECT_EQ(1679796000 + 10, st.lDCFSec);
	EXPECT_NEAR(400000, st.lDCFUSec, 2500);
}

// jiffies wrap this many ticks after start: inside the first decoded minute,
// during a mark, between a mark's expected start and its end, between marks
class DecoderWrapTest : public DecoderTest, public ::testing::WithParamInterface<unsigned long> {
protected:
	void SetUp() override
	{
		Boot(kStartSec * kNsPerSec, 0xFFFFFFFFUL - GetParam() + 1);
		m_pDcf = Open(2);
		dcf77::AdvanceTo((kStartSec + 1) * kNsPerSec);
		emu_gpio_set_input(dcf77::kReceiverLine, 1);
		m_llNextSecond0 = kStartSec + 2;
	}
};

TEST_P(DecoderWrapTest, JiffiesWrapDoesNotDisturbTheDecoder)
{
	SendMinutes(dcf77::AddMinutes(kSpringForward, -1), 2);
	EXPECT_LT(emu_jiffies(), 100000UL); // wrapped
	int64_t llMark = LastMarkSecond() * kNsPerSec + 20000000LL;
	dcf77::AdvanceTo(llMark + 42 * kNsPerSec + 500000000LL);
	tstDCFTime st;
	ASSERT_EQ(32, Read(st));
	EXPECT_EQ(1679796000, st.lTeleSec);
	EXPECT_EQ(1679796000 + 42, st.lDCFSec);
	EXPECT_NEAR(500000, st.lDCFUSec, 2500);
}

INSTANTIATE_TEST_SUITE_P(WrapPoints, DecoderWrapTest, ::testing::Values(4405UL, 4450UL, 4498UL, 4520UL, 8410UL));
