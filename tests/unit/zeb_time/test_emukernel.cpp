// The emulated kernel in its real-clock mode, as the emulator runs it: poll
// woken by a wait queue, tasklets from process context, user copies, and the
// pulse timer ticking on its own thread.
#include "emu_api.h"
#include "timemod_records.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kSelftestMajor = 240;

class EmuKernelTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		emu_set_klog("/dev/null");
		ASSERT_EQ(0, emu_kernel_start());
	}
	void TearDown() override
	{
		emu_kernel_stop();
		emu_gpio_set_observer(nullptr, nullptr);
		emu_set_klog(nullptr);
	}
};

} // namespace

TEST_F(EmuKernelTest, ModulesLoadOnceAndUnknownOnesAreRefused)
{
	EXPECT_EQ(-ENOENT, emu_module_load("no_such_module"));
	EXPECT_EQ(-ENOENT, emu_module_unload("emu_selftest"));
	ASSERT_EQ(0, emu_module_load("emu_selftest"));
	EXPECT_EQ(1, emu_module_loaded("emu_selftest"));
	EXPECT_EQ(-EEXIST, emu_module_load("emu_selftest"));
	// an open file on its device holds the module
	emu_file *p = nullptr;
	ASSERT_EQ(0, emu_chrdev_open(kSelftestMajor, 0, O_RDWR, &p));
	EXPECT_EQ(-EBUSY, emu_module_unload("emu_selftest"));
	EXPECT_EQ(0, emu_chrdev_release(p));
	EXPECT_EQ(0, emu_module_unload("emu_selftest"));
	EXPECT_EQ(0, emu_module_loaded("emu_selftest"));
}

TEST_F(EmuKernelTest, JiffiesStartShortlyBeforeTheWrap)
{
	unsigned long l = emu_jiffies();
	EXPECT_GE(l, 0xFFFFFFFFUL - 300 * 100);
	EXPECT_LE(l, 0xFFFFFFFFUL);
}

TEST_F(EmuKernelTest, PollIsWokenByTheWaitQueue)
{
	ASSERT_EQ(0, emu_module_load("emu_selftest"));
	emu_file *pR = nullptr, *pW = nullptr;
	ASSERT_EQ(0, emu_chrdev_open(kSelftestMajor, 0, O_RDONLY, &pR));
	ASSERT_EQ(0, emu_chrdev_open(kSelftestMajor, 0, O_WRONLY, &pW));
	EXPECT_EQ(0, emu_chrdev_poll(pR, POLLIN, 0));
	int nResult = -1;
	std::thread th([&] { nResult = emu_chrdev_poll(pR, POLLIN, 30000); });
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	int nValue = 42;
	EXPECT_EQ(4, emu_chrdev_write(pW, &nValue, sizeof(nValue)));
	th.join();
	EXPECT_EQ(POLLIN, nResult); // woken, not timed out
	int nBack = 0;
	EXPECT_EQ(0, emu_chrdev_ioctl(pR, 2, &nBack, sizeof(nBack)));
	EXPECT_EQ(42, nBack);
	emu_chrdev_release(pR);
	emu_chrdev_release(pW);
	emu_module_unload("emu_selftest");
}

TEST_F(EmuKernelTest, TaskletFromProcessContextRunsInTheSoftirqThread)
{
	ASSERT_EQ(0, emu_module_load("emu_selftest"));
	emu_file *p = nullptr;
	ASSERT_EQ(0, emu_chrdev_open(kSelftestMajor, 0, O_RDWR, &p));
	ASSERT_EQ(0, emu_chrdev_ioctl(p, 1, nullptr, 0));
	EXPECT_EQ(POLLIN, emu_chrdev_poll(p, POLLIN, 30000));
	emu_chrdev_release(p);
	emu_module_unload("emu_selftest");
}

TEST_F(EmuKernelTest, UserCopiesFaultOutsideTheCallersBuffer)
{
	ASSERT_EQ(0, emu_module_load("emu_selftest"));
	emu_file *p = nullptr;
	ASSERT_EQ(0, emu_chrdev_open(kSelftestMajor, 0, O_RDWR, &p));
	char ac[64];
	EXPECT_EQ(-EFAULT, emu_chrdev_read(p, ac, 63));
	EXPECT_EQ(64, emu_chrdev_read(p, ac, sizeof(ac)));
	EXPECT_STREQ("emulated kernel", ac);
	int n = 7;
	EXPECT_EQ(-EFAULT, emu_chrdev_write(p, &n, 3));
	EXPECT_EQ(-EFAULT, emu_chrdev_ioctl(p, 2, &n, 2));
	EXPECT_EQ(-EFAULT, emu_chrdev_ioctl(p, 2, nullptr, 0));
	EXPECT_EQ(-ENOTTY, emu_chrdev_ioctl(p, 9, nullptr, 0));
	emu_chrdev_release(p);
	emu_module_unload("emu_selftest");
}

TEST_F(EmuKernelTest, PulseTimerTicksOnlyWhileEnabled)
{
	struct tstEdges {
		std::mutex mtx;
		std::vector<int> vLevels;
	} stEdges;
	emu_gpio_set_output(84, 1);
	emu_gpio_set_observer(
		[](unsigned nLine, int nLevel, void *pCtx) {
			auto *p = static_cast<tstEdges *>(pCtx);
			std::lock_guard<std::mutex> lk(p->mtx);
			if (nLine == 84)
				p->vLevels.push_back(nLevel);
		},
		&stEdges);
	ASSERT_EQ(0, emu_module_load("zeb_time"));
	emu_file *p = nullptr;
	ASSERT_EQ(0, emu_chrdev_open(ZT_MAJOR, 4, O_WRONLY, &p));
	uint16_t wLength = 100;
	ASSERT_EQ(1, emu_chrdev_ioctl(p, 1, &wLength, sizeof(wLength)));
	// wait (real time, generous bound) for at least one whole pulse
	for (int i = 0; i < 400; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		std::lock_guard<std::mutex> lk(stEdges.mtx);
		if (stEdges.vLevels.size() >= 2)
			break;
	}
	EXPECT_EQ(0, emu_chrdev_release(p));
	{
		std::lock_guard<std::mutex> lk(stEdges.mtx);
		ASSERT_GE(stEdges.vLevels.size(), 2u);
		EXPECT_EQ(0, stEdges.vLevels[0]);
		EXPECT_EQ(1, stEdges.vLevels[1]);
	}
	EXPECT_EQ(1, emu_gpio_get(84)); // closed: the line idle
	// That no pulse follows the close is shown without a time window under the
	// manual clock (PulseTest.ClosingTheDeviceStopsThePulsesWithTheLineIdle);
	// here the real-time timer only has to drive the pulse.
	emu_module_unload("zeb_time");
}

namespace {

long long RealNs()
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The pulse line's falling edges at the time the emulation gives them, with
// the tick thread held up once, from the end of a pulse 990 ms long until past
// the window of the next second's pulse (a loaded host that wakes the thread
// about 12 ms late).
struct tstLateTicks {
	std::mutex mtx;
	std::vector<long long> vStarts; // ns, the system time of each falling edge
	bool bHeld = false;
	long long llHeldSecond = 0;     // the second whose window the hold covered
	long long llHeldLateNs = 0;     // how far past that second the thread was held
};

void LateTickObserver(unsigned nLine, int nLevel, void *pCtx)
{
	auto *p = static_cast<tstLateTicks *>(pCtx);
	if (nLine != 84)
		return;
	long long llAt = RealNs() - emu_clock_event_lag_ns();
	std::lock_guard<std::mutex> lk(p->mtx);
	if (nLevel == 0) {
		p->vStarts.push_back(llAt);
		return;
	}
	if (p->bHeld || p->vStarts.empty())
		return;
	// hold the thread until 2 ms after the next second: every tick of that
	// second's window (-0.1 ms to +0.4 ms) comes late
	long long llSecond = (llAt / 1000000000LL + 1) * 1000000000LL;
	struct timespec ts = {(time_t)(llSecond / 1000000000LL), 2000000};
	while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
	}
	p->bHeld = true;
	p->llHeldSecond = llSecond;
	p->llHeldLateNs = RealNs() - llSecond;
}

} // namespace

TEST_F(EmuKernelTest, ALateTickStillStartsThePulseAtItsDueTime)
{
	tstLateTicks stLate;
	emu_gpio_set_output(84, 1);
	emu_gpio_set_observer(LateTickObserver, &stLate);
	ASSERT_EQ(0, emu_module_load("zeb_time"));
	emu_file *p = nullptr;
	ASSERT_EQ(0, emu_chrdev_open(ZT_MAJOR, 4, O_WRONLY, &p));
	uint16_t wLength = 990;
	ASSERT_EQ(1, emu_chrdev_ioctl(p, 1, &wLength, sizeof(wLength)));
	// wait (generous bound) for the pulse after the hold
	for (int i = 0; i < 600; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		std::lock_guard<std::mutex> lk(stLate.mtx);
		if (stLate.bHeld && stLate.vStarts.size() >= 2)
			break;
	}
	EXPECT_EQ(0, emu_chrdev_release(p));
	emu_gpio_set_observer(nullptr, nullptr);
	emu_module_unload("zeb_time");
	std::lock_guard<std::mutex> lk(stLate.mtx);
	ASSERT_TRUE(stLate.bHeld);
	ASSERT_GE(stLate.vStarts.size(), 2u);
	// a hold past the emulation's bound drops the ticks: nothing to check then
	if (stLate.llHeldLateNs >= 900000000LL)
		GTEST_SKIP() << "the thread was held " << stLate.llHeldLateNs << " ns";
	EXPECT_GE(stLate.llHeldLateNs, 2000000LL);
	// the pulse of the held second starts in its window, at the tick's due time
	long long llStart = stLate.vStarts[1];
	EXPECT_GE(llStart, stLate.llHeldSecond - 100000LL) << llStart;
	EXPECT_LE(llStart, stLate.llHeldSecond + 400000LL) << llStart;
}
