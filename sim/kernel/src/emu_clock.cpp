// Time of the emulated kernel: system time, jiffies and the ticking of the
// timer model, either from the real clocks or from a manual clock that moves
// only when a test advances it.
#include "emu_internal.h"

#include <sys/time.h>
#include <time.h>

#include <cerrno>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr long long kNsPerSec = 1000000000LL;
constexpr long long kNsPerJiffy = kNsPerSec / HZ;
// Like the kernel: jiffies start five minutes before the 32-bit wrap.
constexpr uint32_t kInitialJiffies = (uint32_t)(-300 * HZ);

std::mutex g_mtxClock;
std::condition_variable g_cvClock;
bool g_bManual = false;
bool g_bRunning = false;
long long g_llMonoNs = 0;       // manual: time since start
long long g_llSysOffsetNs = 0;  // manual: system time = offset + mono
long long g_llMonoStartNs = 0;  // real: monotonic clock at start
uint32_t g_lStartJiffies = kInitialJiffies;

// timer model ticking
uint64_t g_llPeriodNs64 = 0; // 0 = not ticking
long long g_llArmNs = 0;     // mono time when ticking began
uint64_t g_llTicks = 0;      // ticks fired since then
std::thread g_thTimer;
bool g_bTimerStop = false;

long long HostMonoNs()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * kNsPerSec + ts.tv_nsec;
}

long long MonoNsLocked()
{
	return g_bManual ? g_llMonoNs : HostMonoNs() - g_llMonoStartNs;
}

long long NextTickLocked()
{
	return g_llArmNs + (long long)(((g_llTicks + 1) * g_llPeriodNs64) / 64);
}

void TimerThread()
{
	std::unique_lock<std::mutex> lk(g_mtxClock);
	while (!g_bTimerStop) {
		if (g_llPeriodNs64 == 0) {
			g_cvClock.wait(lk);
			continue;
		}
		long long llNext = NextTickLocked();
		long long llNow = MonoNsLocked();
		if (llNow < llNext) {
			g_cvClock.wait_for(lk, std::chrono::nanoseconds(llNext - llNow));
			continue; // re-check: the timer may have been stopped meanwhile
		}
		g_llTicks++;
		if (MonoNsLocked() - NextTickLocked() > 50 * 1000000LL) { // fell far behind: catch up
			g_llArmNs = MonoNsLocked();
			g_llTicks = 0;
		}
		lk.unlock();
		EmuSocTimer3Tick();
		lk.lock();
	}
}

} // namespace

bool EmuClockIsManual()
{
	std::lock_guard<std::mutex> lk(g_mtxClock);
	return g_bManual;
}

void EmuClockTimerChanged()
{
	uint64_t llPeriod = EmuSocTimer3PeriodNs64();
	{
		std::lock_guard<std::mutex> lk(g_mtxClock);
		if (llPeriod == g_llPeriodNs64)
			return;
		g_llPeriodNs64 = llPeriod;
		g_llArmNs = MonoNsLocked();
		g_llTicks = 0;
	}
	g_cvClock.notify_all();
}

void EmuClockStart()
{
	{
		std::lock_guard<std::mutex> lk(g_mtxClock);
		g_bRunning = true;
		g_bTimerStop = false;
		g_llPeriodNs64 = 0;
		g_llTicks = 0;
		if (!g_bManual) {
			g_llMonoStartNs = HostMonoNs();
			g_lStartJiffies = kInitialJiffies;
		}
	}
	if (!EmuClockIsManual())
		g_thTimer = std::thread(TimerThread);
}

void EmuClockStop()
{
	{
		std::lock_guard<std::mutex> lk(g_mtxClock);
		g_bTimerStop = true;
	}
	g_cvClock.notify_all();
	if (g_thTimer.joinable())
		g_thTimer.join();
	std::lock_guard<std::mutex> lk(g_mtxClock);
	g_bRunning = false;
	g_bManual = false;
	g_llPeriodNs64 = 0;
}

extern "C" int emu_clock_manual(long long llSysTimeNs, unsigned long nStartJiffies)
{
	std::lock_guard<std::mutex> lk(g_mtxClock);
	if (g_bRunning)
		return -EBUSY;
	g_bManual = true;
	g_llMonoNs = 0;
	g_llSysOffsetNs = llSysTimeNs;
	g_lStartJiffies = (uint32_t)nStartJiffies;
	return 0;
}

extern "C" void emu_clock_advance_ns(long long llNs)
{
	if (llNs < 0)
		return;
	long long llTarget;
	{
		std::lock_guard<std::mutex> lk(g_mtxClock);
		if (!g_bManual)
			return;
		llTarget = g_llMonoNs + llNs;
	}
	for (;;) {
		{
			std::lock_guard<std::mutex> lk(g_mtxClock);
			if (g_llPeriodNs64 == 0 || NextTickLocked() > llTarget) {
				g_llMonoNs = llTarget;
				break;
			}
			g_llMonoNs = NextTickLocked();
			g_llTicks++;
		}
		EmuSocTimer3Tick();
	}
	unsigned long lFlags = emu_irq_save();
	EmuRunSoftirqs();
	emu_irq_restore(lFlags);
}

extern "C" long long emu_clock_now_ns(void)
{
	std::lock_guard<std::mutex> lk(g_mtxClock);
	if (g_bManual)
		return g_llSysOffsetNs + g_llMonoNs;
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return ts.tv_sec * kNsPerSec + ts.tv_nsec;
}

extern "C" unsigned long emu_kernel_jiffies(void)
{
	std::lock_guard<std::mutex> lk(g_mtxClock);
	return (uint32_t)(g_lStartJiffies + (uint32_t)(MonoNsLocked() / kNsPerJiffy));
}

extern "C" unsigned long emu_jiffies(void)
{
	return emu_kernel_jiffies();
}

extern "C" void do_gettimeofday(struct timeval *pstTv)
{
	{
		std::lock_guard<std::mutex> lk(g_mtxClock);
		if (g_bManual) {
			long long ll = g_llSysOffsetNs + g_llMonoNs;
			long long llSec = ll / kNsPerSec, llRem = ll % kNsPerSec;
			if (llRem < 0) {
				llRem += kNsPerSec;
				llSec--;
			}
			pstTv->tv_sec = (long)llSec;
			pstTv->tv_usec = (long)(llRem / 1000);
			return;
		}
	}
	struct ::timeval tv;
	::gettimeofday(&tv, nullptr);
	pstTv->tv_sec = tv.tv_sec;
	pstTv->tv_usec = tv.tv_usec;
}

extern "C" int do_settimeofday(const struct timespec *pstTs)
{
	if (pstTs->tv_nsec < 0 || pstTs->tv_nsec >= kNsPerSec)
		return -EINVAL;
	{
		std::lock_guard<std::mutex> lk(g_mtxClock);
		if (g_bManual) {
			g_llSysOffsetNs = (long long)pstTs->tv_sec * kNsPerSec + pstTs->tv_nsec - g_llMonoNs;
			return 0;
		}
	}
	struct ::timeval tv;
	tv.tv_sec = pstTs->tv_sec;
	tv.tv_usec = pstTs->tv_nsec / 1000;
	if (::settimeofday(&tv, nullptr) != 0)
		return -errno;
	return 0;
}
