// A loaded zeb_time in an emulated kernel with a manual clock.
#pragma once

#include "emu_api.h"
#include "timemod_records.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

// Boots an emulated kernel on a manual clock at a fixed time with jiffies near the wrap, logs to a
// fresh temporary file, and loads zeb_time before each test. Files opened through Open are tracked
// so TearDown can release them before unloading the module and stopping the kernel. The size
// checks hold each record at the byte counts that reads and writes return.
static_assert(sizeof(tstClockStep) == 8);
static_assert(sizeof(tstDCFTime) == 32);
static_assert(sizeof(tstRefclockSample) == 12);
static_assert(sizeof(tstRefclockReading) == 18);
static_assert(sizeof(tstKRVersion) == 256);

extern "C" const tstKRVersion stKRVersion; // the module's own record

class ZebTimeTest : public ::testing::Test {
protected:
	// 2023-03-26 00:00:00 UTC; jiffies five minutes before the 32-bit wrap
	static constexpr int64_t kStartSec = 1679788800;
	// The +1 makes the counter reach 0 after exactly 30000 ticks, which is 300 s at 100 ticks per
	// second.
	static constexpr unsigned long kStartJiffies = 0xFFFFFFFFUL - 300 * 100 + 1;

	void SetUp() override { Boot(kStartSec * 1000000000LL, kStartJiffies); }

	void Boot(int64_t llSysNs, unsigned long nJiffies)
	{
		char szPath[] = "/tmp/zeb_time_klog_XXXXXX";
		int nFd = mkstemp(szPath);
		ASSERT_GE(nFd, 0);
		close(nFd);
		m_sKlog = szPath;
		// The log is set before the kernel starts and the module loads, so the load banner lands
		// in this test's file.
		emu_set_klog(m_sKlog.c_str());
		ASSERT_EQ(0, emu_clock_manual(llSysNs, nJiffies));
		ASSERT_EQ(0, emu_kernel_start());
		emu_set_caller_cred(0, 1);
		// The pulse line starts at its idle high level, so the first recorded edge is a falling
		// one.
		emu_gpio_set_output(kPulseLine, 1);
		ASSERT_EQ(0, emu_module_load("zeb_time"));
		m_bBooted = true;
	}

	void TearDown() override
	{
		if (m_bBooted) {
			// Files are released before unloading, because an open file keeps the module and
			// unload would return -EBUSY.
			for (emu_file *p : m_vOpen)
				emu_chrdev_release(p);
			m_vOpen.clear();
			if (emu_module_loaded("zeb_time"))
				emu_module_unload("zeb_time");
			emu_kernel_stop();
			emu_gpio_set_observer(nullptr, nullptr);
			emu_set_klog(nullptr);
		}
		if (!m_sKlog.empty())
			unlink(m_sKlog.c_str());
	}

	// Opens a minor; the file is released at the end of the test unless closed.
	emu_file *Open(unsigned nMinor, int nFlags = O_RDWR)
	{
		emu_file *p = nullptr;
		int nRet = emu_chrdev_open(ZT_MAJOR, nMinor, nFlags, &p);
		EXPECT_EQ(0, nRet) << "open minor " << nMinor;
		if (p)
			m_vOpen.push_back(p);
		return p;
	}

	int Close(emu_file *p)
	{
		// The file is dropped from the list first so that TearDown does not release it a second
		// time.
		std::erase(m_vOpen, p);
		return emu_chrdev_release(p);
	}

	std::string Klog() const
	{
		std::ifstream f(m_sKlog);
		std::stringstream ss;
		ss << f.rdbuf();
		return ss.str();
	}

	static int64_t NowNs() { return emu_clock_now_ns(); }

	static constexpr unsigned kPulseLine = 84;
	static constexpr short POLLIN_BITS = 0x0041; // POLLIN | POLLRDNORM

	std::string m_sKlog;
	std::vector<emu_file *> m_vOpen;
	bool m_bBooted = false;
};
