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

// A tick comes at most this late; one that would come later (the process was
// stopped) is dropped and the ticking starts anew.
constexpr long long kMaxTickLagNs = 1000 * 1000000LL;
// Held by the one thread that delivers ticks, so that they come in order:
// the timer thread, or a device call that first delivers the ticks due
// before it (EmuClockCatchUp).
std::mutex g_mtxDeliver;
// Real mode, in the timer thread while it delivers a tick's interrupt: the
// tick's due time on the monotonic clock since start (else -1). On a loaded
// host the thread wakes late, but the board's timer interrupt comes on time:
// the kernel's clocks read in the handler report the due time, so that the
// module acts as it would have at that moment (and the output line observer
// can stamp its edges with it, emu_clock_event_lag_ns).
thread_local long long tl_llTickDueNs = -1;
// Reads of a clock and the monotonic clock further apart than this (the
// thread was preempted between them) are taken again.
constexpr long long kPairNs = 20000;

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

// The monotonic time since start as the module sees it: a tick's due time
// while its interrupt is delivered.
long long MonoEventNsLocked()
{
	return !g_bManual && tl_llTickDueNs >= 0 ? tl_llTickDueNs : MonoNsLocked();
}

long long NextTickLocked()
{
	return g_llArmNs + (long long)(((g_llTicks + 1) * g_llPeriodNs64) / 64);
}

long long HostRealNs()
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return ts.tv_sec * kNsPerSec + ts.tv_nsec;
}

// How long ago the tick being delivered in this thread fell due (0 outside a
// tick), and pllNs (when given) read at the same moment by pfnRead.
long long TickLagNs(long long (*pfnRead)(), long long *pllNs)
{
	for (int nTry = 0;; nTry++) {
		long long llBefore = HostMonoNs();
		long long llValue = pfnRead ? pfnRead() : 0;
		if (tl_llTickDueNs < 0) {
			if (pllNs)
				*pllNs = llValue;
			return 0;
		}
		long long llAfter = HostMonoNs();
		if (llAfter - llBefore <= kPairNs || nTry == 3) {
			if (pllNs)
				*pllNs = llValue;
			long long llLag = llBefore + (llAfter - llBefore) / 2 - g_llMonoStartNs - tl_llTickDueNs;
			return llLag > 0 ? llLag : 0;
		}
	}
}

// The system time now, or in a tick's delivery the system time it fell due.
long long RealEventNs()
{
	long long llNow = 0;
	long long llLag = TickLagNs(HostRealNs, &llNow);
	return llNow - llLag;
}

// Real mode, with g_mtxDeliver held: delivers the next tick if it is due, at
// its due time for the module; false when none is due.
bool DeliverDueTick()
{
	long long llDue;
	{
		std::lock_guard<std::mutex> lk(g_mtxClock);
		if (g_bManual || g_llPeriodNs64 == 0)
			return false;
		llDue = NextTickLocked();
		long long llNow = MonoNsLocked();
		if (llNow < llDue)
			return false;
		if (llNow - llDue > kMaxTickLagNs) { // fell far behind: start anew
			g_llArmNs = llNow;
			g_llTicks = 0;
			return false;
		}
		g_llTicks++;
	}
	tl_llTickDueNs = llDue;
	EmuSocTimer3Tick();
	tl_llTickDueNs = -1;
	return true;
}

void TimerThread()
{
	for (;;) {
		{
			std::unique_lock<std::mutex> lk(g_mtxClock);
			if (g_bTimerStop)
				return;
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
		}
		// a late host delivers the ticks due at once, each at its due time
		std::lock_guard<std::mutex> dl(g_mtxDeliver);
		while (DeliverDueTick()) {
		}
	}
}

} // namespace

void EmuClockIrqDone()
{
	tl_llTickDueNs = -1;
}

void EmuClockCatchUp()
{
	std::lock_guard<std::mutex> dl(g_mtxDeliver);
	while (DeliverDueTick()) {
	}
}

extern "C" long long emu_clock_event_lag_ns(void)
{
	return TickLagNs(nullptr, nullptr);
}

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
	return RealEventNs();
}

extern "C" unsigned long emu_kernel_jiffies(void)
{
	std::lock_guard<std::mutex> lk(g_mtxClock);
	return (uint32_t)(g_lStartJiffies + (uint32_t)(MonoEventNsLocked() / kNsPerJiffy));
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
	long long ll = RealEventNs();
	pstTv->tv_sec = (long)(ll / kNsPerSec);
	pstTv->tv_usec = (long)((ll % kNsPerSec) / 1000);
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
