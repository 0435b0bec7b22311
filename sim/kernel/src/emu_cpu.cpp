// The single "CPU" of the emulated kernel: local interrupt lock, interrupt
// dispatch and the softirq context that runs tasklets.
#include "emu_internal.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Copied out of the map under g_mtxIrq, so the handler runs without that lock held.
struct tstIrqDesc {
	irq_handler_t pfnHandler = nullptr;
	void *pDev = nullptr;
	unsigned long lFlags = 0;
};

// Recursive, so a handler or tasklet that calls emu_irq_save on the same thread re-enters instead
// of deadlocking. emu_irq_save, interrupt dispatch, free_irq and softirq runs all hold it, which
// serializes them as on one CPU.
std::recursive_mutex g_mtxCpu;
std::mutex g_mtxIrq;
std::map<unsigned, tstIrqDesc> g_mapIrq;

std::mutex g_mtxSoft;
std::condition_variable g_cvSoft;
// Pending tasklets in schedule order. A disabled or running one stays queued while later runnable
// ones are taken past it.
std::deque<tasklet_struct *> g_dqPending;
std::thread g_thSoftirq;
bool g_bSoftStop = false;
// The tasklet this thread is running now. It is used to avoid waiting on oneself in disable and
// kill, and it tells EmuRaiseIrq that it interrupted a tasklet.
thread_local tasklet_struct *tl_pRunning = nullptr;
thread_local int tl_nIrqDepth = 0; // inside an interrupt handler

// True when some queued tasklet is enabled (count 0) and not already running; caller holds
// g_mtxSoft.
bool AnyRunnableLocked()
{
	for (auto *pT : g_dqPending)
		if (pT->count == 0 && !(pT->state & TASKLET_STATE_RUN))
			return true;
	return false;
}

// g_mtxSoft is released before the CPU lock is taken, so scheduling and disabling are never
// blocked behind a running tasklet. Waking only for runnable work keeps the thread from spinning
// on disabled entries.
void SoftirqThread()
{
	std::unique_lock<std::mutex> lk(g_mtxSoft);
	while (!g_bSoftStop) {
		if (!AnyRunnableLocked()) {
			g_cvSoft.wait(lk);
			continue;
		}
		lk.unlock();
		{
			std::lock_guard<std::recursive_mutex> cpu(g_mtxCpu);
			EmuRunSoftirqs();
		}
		lk.lock();
	}
}

} // namespace

// The returned flags are always 0. Each save needs a restore on the same thread, because it is a
// mutex lock and unlock.
extern "C" unsigned long emu_irq_save(void)
{
	g_mtxCpu.lock();
	return 0;
}

extern "C" void emu_irq_restore(unsigned long)
{
	g_mtxCpu.unlock();
}

// Takes one runnable tasklet at a time and runs it without g_mtxSoft held. Clearing SCHED before
// the run lets the tasklet be scheduled again while it runs, and setting RUN keeps another thread
// from running it at the same time. The notify wakes tasklet_disable and tasklet_kill waiters.
// Returns once nothing is runnable.
void EmuRunSoftirqs()
{
	for (;;) {
		tasklet_struct *pT = nullptr;
		{
			std::lock_guard<std::mutex> lk(g_mtxSoft);
			for (auto it = g_dqPending.begin(); it != g_dqPending.end(); ++it) {
				if ((*it)->count == 0 && !((*it)->state & TASKLET_STATE_RUN)) {
					pT = *it;
					g_dqPending.erase(it);
					break;
				}
			}
			if (!pT)
				return;
			pT->state &= ~(unsigned long)TASKLET_STATE_SCHED;
			pT->state |= TASKLET_STATE_RUN;
		}
		// Saved and restored, so a run nested on the same thread gives back the outer tasklet.
		tasklet_struct *pPrev = tl_pRunning;
		tl_pRunning = pT;
		pT->func(pT->data);
		tl_pRunning = pPrev;
		{
			std::lock_guard<std::mutex> lk(g_mtxSoft);
			pT->state &= ~(unsigned long)TASKLET_STATE_RUN;
		}
		g_cvSoft.notify_all();
	}
}

void EmuRaiseIrq(unsigned nIrq)
{
	// Held across the handler and the softirqs run at exit, so interrupts never overlap each other
	// or an emu_irq_save section.
	std::lock_guard<std::recursive_mutex> cpu(g_mtxCpu);
	tstIrqDesc stDesc;
	{
		std::lock_guard<std::mutex> lk(g_mtxIrq);
		auto it = g_mapIrq.find(nIrq);
		if (it == g_mapIrq.end())
			return;
		stDesc = it->second;
	}
	tl_nIrqDepth++;
	stDesc.pfnHandler((int)nIrq, stDesc.pDev);
	tl_nIrqDepth--;
	EmuClockIrqDone(); // what runs at its exit runs at the present time
	// irq exit: pending softirqs run before the interrupted context resumes
	if (!tl_pRunning)
		EmuRunSoftirqs();
	else
		g_cvSoft.notify_all(); // interrupted a tasklet: the softirq thread takes over
}

// Called by emu_kernel_start: clears queued tasklets and registered handlers before the softirq
// thread starts.
void EmuCpuStart()
{
	{
		std::lock_guard<std::mutex> lk(g_mtxSoft);
		g_bSoftStop = false;
		g_dqPending.clear();
	}
	{
		std::lock_guard<std::mutex> lk(g_mtxIrq);
		g_mapIrq.clear();
	}
	g_thSoftirq = std::thread(SoftirqThread);
}

// Joins the thread first, then drops whatever is still queued without running it.
void EmuCpuStop()
{
	{
		std::lock_guard<std::mutex> lk(g_mtxSoft);
		g_bSoftStop = true;
	}
	g_cvSoft.notify_all();
	if (g_thSoftirq.joinable())
		g_thSoftirq.join();
	std::lock_guard<std::mutex> lk(g_mtxSoft);
	g_dqPending.clear();
}

// ---- tasklets -------------------------------------------------------------

extern "C" void tasklet_init(struct tasklet_struct *pT, void (*pfn)(unsigned long), unsigned long lData)
{
	pT->next = nullptr;
	pT->state = 0;
	pT->count = 0;
	pT->func = pfn;
	pT->data = lData;
}

extern "C" void tasklet_schedule(struct tasklet_struct *pT)
{
	{
		std::lock_guard<std::mutex> lk(g_mtxSoft);
		// Scheduling an already scheduled tasklet adds no second queue entry.
		if (pT->state & TASKLET_STATE_SCHED)
			return;
		pT->state |= TASKLET_STATE_SCHED;
		g_dqPending.push_back(pT);
	}
	// from an interrupt it runs at interrupt exit; else the softirq thread runs it
	if (tl_nIrqDepth == 0)
		g_cvSoft.notify_all();
}

extern "C" void tasklet_hi_schedule(struct tasklet_struct *pT)
{
	tasklet_schedule(pT);
}

extern "C" void tasklet_disable_nosync(struct tasklet_struct *pT)
{
	std::lock_guard<std::mutex> lk(g_mtxSoft);
	// Unlike tasklet_disable, does not wait for a current run to end.
	pT->count++;
}

extern "C" void tasklet_disable(struct tasklet_struct *pT)
{
	std::unique_lock<std::mutex> lk(g_mtxSoft);
	pT->count++;
	// Disabling from inside the tasklet itself cannot wait for its own RUN bit to clear.
	if (tl_pRunning == pT)
		return;
	// Waits only for a current run; a queued run stays queued until the tasklet is enabled again.
	g_cvSoft.wait(lk, [pT] { return !(pT->state & TASKLET_STATE_RUN); });
}

extern "C" void tasklet_enable(struct tasklet_struct *pT)
{
	{
		std::lock_guard<std::mutex> lk(g_mtxSoft);
		if (pT->count > 0)
			pT->count--;
	}
	// The notify lets the softirq thread pick up a tasklet that has just become runnable.
	g_cvSoft.notify_all();
}

extern "C" void tasklet_kill(struct tasklet_struct *pT)
{
	std::unique_lock<std::mutex> lk(g_mtxSoft);
	// An enabled scheduled tasklet is not dequeued; the wait below lets it run first.
	if ((pT->state & TASKLET_STATE_SCHED) && pT->count > 0) {
		// A disabled tasklet would never run: a real kernel spins here for
		// ever. The emulation drops the pending run instead of hanging.
		for (auto it = g_dqPending.begin(); it != g_dqPending.end(); ++it) {
			if (*it == pT) {
				g_dqPending.erase(it);
				break;
			}
		}
		pT->state &= ~(unsigned long)TASKLET_STATE_SCHED;
	}
	if (tl_pRunning == pT)
		return;
	// Returns once the tasklet is neither queued nor running.
	g_cvSoft.wait(lk, [pT] { return !(pT->state & (TASKLET_STATE_SCHED | TASKLET_STATE_RUN)); });
}

// ---- interrupts -------------------------------------------------------------

extern "C" int request_irq(unsigned int nIrq, irq_handler_t pfnHandler, unsigned long lFlags, const char *, void *pDev)
{
	if (!pfnHandler)
		return -EINVAL;
	// Only timer 3 (51) and the GPIO interrupts 256 to 415 exist.
	bool bKnown = nIrq == kTimer3Irq || (nIrq >= kGpioIrqBase && nIrq < kGpioIrqBase + kGpioLines);
	if (!bKnown)
		return -EINVAL;
	{
		std::lock_guard<std::mutex> lk(g_mtxIrq);
		if (g_mapIrq.count(nIrq))
			return -EBUSY;
		g_mapIrq[nIrq] = tstIrqDesc{pfnHandler, pDev, lFlags};
	}
	// Edge flags set the GPIO line's polarity; for the timer interrupt EmuIrqSetType changes
	// nothing.
	if (lFlags & (IRQF_TRIGGER_RISING | IRQF_TRIGGER_FALLING))
		EmuIrqSetType(nIrq, (unsigned)(lFlags & IRQ_TYPE_EDGE_BOTH));
	return 0;
}

extern "C" void free_irq(unsigned int nIrq, void *)
{
	// Taking the CPU lock before g_mtxIrq follows EmuRaiseIrq's order and makes free_irq wait for
	// a handler that is running.
	std::lock_guard<std::recursive_mutex> cpu(g_mtxCpu); // not while it runs
	std::lock_guard<std::mutex> lk(g_mtxIrq);
	g_mapIrq.erase(nIrq);
}

void EmuIrqSetType(unsigned nIrq, unsigned nType)
{
	if (nIrq >= kGpioIrqBase && nIrq < kGpioIrqBase + kGpioLines)
		EmuGpioSetIrqType(nIrq - kGpioIrqBase, nType);
}

extern "C" int irq_set_irq_type(unsigned int nIrq, unsigned int nType)
{
	if (!(nIrq >= kGpioIrqBase && nIrq < kGpioIrqBase + kGpioLines))
		return -EINVAL;
	EmuIrqSetType(nIrq, nType);
	return 0;
}
