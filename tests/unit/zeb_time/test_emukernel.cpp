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
