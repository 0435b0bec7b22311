// The pulse output: GPIO 84 edges as the pulse timer interrupt drives them.
#include "zeb_time_fixture.h"

#include <vector>

namespace {

struct tstEdge {
	int nLevel;
	int64_t llNs;
};

void Record(unsigned nLine, int nLevel, void *pCtx)
{
	if (nLine == 84)
		static_cast<std::vector<tstEdge> *>(pCtx)->push_back({nLevel, emu_clock_now_ns()});
}

constexpr int64_t kNsPerSec = 1000000000LL;

// signed position of t relative to the nearest full second plus the shift
int64_t FromSecond(int64_t llNs, int64_t llShiftNs)
{
	int64_t ll = ((llNs - llShiftNs) % kNsPerSec + kNsPerSec) % kNsPerSec;
	return ll > kNsPerSec / 2 ? ll - kNsPerSec : ll;
}

class PulseTest : public ZebTimeTest {
protected:
	void SetUp() override
	{
		ZebTimeTest::SetUp();
		emu_gpio_set_observer(Record, &m_vEdges);
		m_pPulse = Open(4, O_WRONLY);
		// start a little into a second, like the daemon would
		emu_clock_advance_ns(123456789LL);
	}

	long SetLength(uint16_t wMs) { return emu_chrdev_ioctl(m_pPulse, 1, &wMs, sizeof(wMs)); }
	long SetOffset(int16_t nMs) { return emu_chrdev_ioctl(m_pPulse, 3, &nMs, sizeof(nMs)); }

	// checks each low edge against the shifted second and the following high edge against the length
	void ExpectPulses(int64_t llShiftNs, int64_t llLengthNs, size_t nMinPulses)
	{
		ASSERT_GE(m_vEdges.size(), 2 * nMinPulses);
		size_t nPulses = 0;
		for (size_t i = 0; i + 1 < m_vEdges.size(); i++) {
			if (m_vEdges[i].nLevel != 0)
				continue;
			ASSERT_EQ(1, m_vEdges[i + 1].nLevel);
			int64_t llStart = FromSecond(m_vEdges[i].llNs, llShiftNs);
			EXPECT_GE(llStart, -100000) << "pulse " << nPulses;
			EXPECT_LE(llStart, 400000) << "pulse " << nPulses;
			int64_t llEnd = FromSecond(m_vEdges[i + 1].llNs, llShiftNs);
			// ends at the first tick (about 0.25 ms) at or after the length
			EXPECT_GE(llEnd, llLengthNs) << "pulse " << nPulses;
			EXPECT_LT(llEnd, llLengthNs + 250000) << "pulse " << nPulses;
			nPulses++;
		}
		EXPECT_GE(nPulses, nMinPulses);
	}

	emu_file *m_pPulse = nullptr;
	std::vector<tstEdge> m_vEdges;
};

} // namespace

TEST_F(PulseTest, NoPulsesUntilALengthIsSet)
{
	EXPECT_EQ(3, SetOffset(0));
	emu_clock_advance_ns(3 * kNsPerSec);
	EXPECT_TRUE(m_vEdges.empty());
}

TEST_F(PulseTest, PulseStartsAtTheSecondAndLastsTheLength)
{
	EXPECT_EQ(1, SetLength(100));
	emu_clock_advance_ns(5 * kNsPerSec);
	ExpectPulses(0, 100000000LL, 5);
	EXPECT_EQ(1, emu_gpio_get(84)); // idle between pulses
}

TEST_F(PulseTest, OffsetShiftsThePulse)
{
	struct tstCase {
		int16_t nOffsetMs;
		uint16_t wLengthMs;
	};
	for (const tstCase &c : {tstCase{-200, 100}, tstCase{300, 200}, tstCase{-999, 50}}) {
		m_vEdges.clear();
		EXPECT_EQ(3, SetOffset(c.nOffsetMs));
		EXPECT_EQ(1, SetLength(c.wLengthMs));
		emu_clock_advance_ns(kNsPerSec + 300000000LL); // let a pulse of the old setting end
		m_vEdges.clear();
		emu_clock_advance_ns(4 * kNsPerSec);
		ExpectPulses(c.nOffsetMs * 1000000LL, c.wLengthMs * 1000000LL, 3);
	}
}

TEST_F(PulseTest, LengthZeroEndsTheRunningPulseAndStartsNoNewOne)
{
	ASSERT_EQ(1, SetLength(900)); // pulses that last up to 0.1 s before the next second
	// into a pulse
	int64_t llNow = NowNs();
	emu_clock_advance_ns((llNow / kNsPerSec + 2) * kNsPerSec + 500000000LL - llNow);
	ASSERT_EQ(0, emu_gpio_get(84));
	ASSERT_EQ(1, SetLength(0));
	emu_clock_advance_ns(3 * kNsPerSec);
	EXPECT_EQ(1, emu_gpio_get(84));
	ASSERT_FALSE(m_vEdges.empty());
	EXPECT_EQ(1, m_vEdges.back().nLevel);
	// it ended at its length (900 ms into its second) and nothing followed
	int64_t llEnd = FromSecond(m_vEdges.back().llNs, 0) + kNsPerSec;
	EXPECT_GE(llEnd, 900000000LL);
	EXPECT_LT(llEnd, 900250000LL);
	size_t nEdges = m_vEdges.size();
	emu_clock_advance_ns(2 * kNsPerSec);
	EXPECT_EQ(nEdges, m_vEdges.size());
}

TEST_F(PulseTest, LengthZeroNearTheSecondNeverLeavesTheLineActive)
{
	// a pulse reaching into the window of the next second, switched off there
	ASSERT_EQ(1, SetLength(999));
	int64_t llNow = NowNs();
	emu_clock_advance_ns((llNow / kNsPerSec + 2) * kNsPerSec - 50000 - llNow);
	ASSERT_EQ(0, emu_gpio_get(84));
	ASSERT_EQ(1, SetLength(0));
	emu_clock_advance_ns(2 * kNsPerSec);
	EXPECT_EQ(1, emu_gpio_get(84));
}

TEST_F(PulseTest, ClosingTheDeviceStopsThePulsesWithTheLineIdle)
{
	ASSERT_EQ(1, SetLength(200));
	int64_t llNow = NowNs();
	emu_clock_advance_ns((llNow / kNsPerSec + 2) * kNsPerSec + 100000000LL - llNow);
	ASSERT_EQ(0, emu_gpio_get(84)); // mid-pulse
	EXPECT_EQ(0, Close(m_pPulse));
	EXPECT_EQ(1, emu_gpio_get(84));
	size_t nEdges = m_vEdges.size();
	emu_clock_advance_ns(3 * kNsPerSec);
	EXPECT_EQ(nEdges, m_vEdges.size());
	// a new opener starts them again with its first length
	m_pPulse = Open(4, O_WRONLY);
	ASSERT_EQ(1, SetLength(100));
	m_vEdges.clear();
	emu_clock_advance_ns(3 * kNsPerSec);
	ExpectPulses(0, 100000000LL, 2);
}

TEST_F(PulseTest, IoctlResultIsTheCommandAndBadArgumentsFail)
{
	int32_t l = 0;
	EXPECT_EQ(9, emu_chrdev_ioctl(m_pPulse, 9, &l, sizeof(l)));
	EXPECT_EQ(-1, emu_chrdev_ioctl(m_pPulse, 1, &l, 1));
	EXPECT_EQ(-1, emu_chrdev_ioctl(m_pPulse, 3, nullptr, 0));
	emu_clock_advance_ns(2 * kNsPerSec);
	EXPECT_TRUE(m_vEdges.empty());
}
