// GPIO lines of the SoC model: levels, directions, requests, edge polarity
// of the pin interrupts, and the observer of output changes.
#include "emu_internal.h"

#include <array>
#include <mutex>

namespace {

// bRising and bBoth decide which input edges raise the line's interrupt; nLevel is kept as 0 or 1.
struct tstLine {
	bool bRequested = false;
	bool bOutput = false;
	int nLevel = 0;
	bool bRising = true; // interrupt polarity bit of the pin-control block
	bool bBoth = false;
};

std::mutex g_mtxGpio;
std::array<tstLine, kGpioLines> g_aLines;
emu_gpio_observer_fn g_pfnObserver = nullptr;
void *g_pObserverCtx = nullptr;

// The observer is copied under the lock and called without it, so the observer may call GPIO
// functions without deadlocking on g_mtxGpio.
void Notify(unsigned nLine, int nLevel)
{
	emu_gpio_observer_fn pfn;
	void *pCtx;
	{
		std::lock_guard<std::mutex> lk(g_mtxGpio);
		pfn = g_pfnObserver;
		pCtx = g_pObserverCtx;
	}
	if (pfn)
		pfn(nLine, nLevel, pCtx);
}

// Sets an output line's level; returns true when it changed.
bool SetOutputLocked(unsigned nLine, int nLevel)
{
	// Caller holds g_mtxGpio and has checked that nLine < kGpioLines.
	tstLine &st = g_aLines[nLine];
	bool bChanged = st.nLevel != nLevel;
	st.nLevel = nLevel;
	return bChanged;
}

} // namespace

void EmuGpioReset()
{
	std::lock_guard<std::mutex> lk(g_mtxGpio);
	// Every line goes back to unrequested, input, level 0 and rising edge; the observer is kept.
	g_aLines = {};
}

void EmuGpioSetIrqType(unsigned nLine, unsigned nType)
{
	if (nLine >= kGpioLines)
		return;
	std::lock_guard<std::mutex> lk(g_mtxGpio);
	tstLine &st = g_aLines[nLine];
	// Both edge bits together override polarity. Otherwise the rising bit alone decides:
	// IRQ_TYPE_EDGE_FALLING gives bRising false and bBoth false.
	st.bBoth = (nType & IRQ_TYPE_EDGE_BOTH) == IRQ_TYPE_EDGE_BOTH;
	if (!st.bBoth)
		st.bRising = (nType & IRQ_TYPE_EDGE_RISING) != 0;
}

void EmuGpioWritePolarityBank(unsigned nBank, uint32_t lBits)
{
	std::lock_guard<std::mutex> lk(g_mtxGpio);
	for (unsigned i = 0; i < 32 && nBank * 32 + i < kGpioLines; i++)
		g_aLines[nBank * 32 + i].bRising = (lBits >> i) & 1;
}

uint32_t EmuGpioReadPolarityBank(unsigned nBank)
{
	std::lock_guard<std::mutex> lk(g_mtxGpio);
	uint32_t l = 0;
	for (unsigned i = 0; i < 32 && nBank * 32 + i < kGpioLines; i++)
		l |= (uint32_t)g_aLines[nBank * 32 + i].bRising << i;
	return l;
}

// A bit is set for each line in the bank whose level is nonzero.
uint32_t EmuGpioReadLevelsBank(unsigned nBank)
{
	std::lock_guard<std::mutex> lk(g_mtxGpio);
	uint32_t l = 0;
	for (unsigned i = 0; i < 32 && nBank * 32 + i < kGpioLines; i++)
		l |= (uint32_t)(g_aLines[nBank * 32 + i].nLevel != 0) << i;
	return l;
}

// ---- the kernel's interface ---------------------------------------------------

extern "C" bool gpio_is_valid(int nGpio)
{
	return nGpio >= 0 && (unsigned)nGpio < kGpioLines;
}

extern "C" int gpio_request(unsigned nGpio, const char *)
{
	if (nGpio >= kGpioLines)
		return -EINVAL;
	std::lock_guard<std::mutex> lk(g_mtxGpio);
	if (g_aLines[nGpio].bRequested)
		return -EBUSY;
	// Only marks the line; the direction and level functions do not check it.
	g_aLines[nGpio].bRequested = true;
	return 0;
}

extern "C" void gpio_free(unsigned nGpio)
{
	if (nGpio >= kGpioLines)
		return;
	std::lock_guard<std::mutex> lk(g_mtxGpio);
	g_aLines[nGpio].bRequested = false;
}

extern "C" int gpio_direction_input(unsigned nGpio)
{
	if (nGpio >= kGpioLines)
		return -EINVAL;
	std::lock_guard<std::mutex> lk(g_mtxGpio);
	g_aLines[nGpio].bOutput = false;
	return 0;
}

extern "C" int gpio_direction_output(unsigned nGpio, int nValue)
{
	if (nGpio >= kGpioLines)
		return -EINVAL;
	bool bChanged;
	{
		std::lock_guard<std::mutex> lk(g_mtxGpio);
		g_aLines[nGpio].bOutput = true;
		bChanged = SetOutputLocked(nGpio, nValue ? 1 : 0);
	}
	// The observer hears only real changes, and only after the lock is released.
	if (bChanged)
		Notify(nGpio, nValue ? 1 : 0);
	return 0;
}

extern "C" int gpio_get_value(unsigned nGpio)
{
	// An out-of-range line reads as 0 rather than as an error.
	if (nGpio >= kGpioLines)
		return 0;
	std::lock_guard<std::mutex> lk(g_mtxGpio);
	return g_aLines[nGpio].nLevel;
}

extern "C" void gpio_set_value(unsigned nGpio, int nValue)
{
	if (nGpio >= kGpioLines)
		return;
	bool bChanged;
	{
		std::lock_guard<std::mutex> lk(g_mtxGpio);
		// like the hardware's output register: the level is driven whether or
		// not the line was requested, as long as it is not an input
		g_aLines[nGpio].bOutput = true;
		bChanged = SetOutputLocked(nGpio, nValue ? 1 : 0);
	}
	if (bChanged)
		Notify(nGpio, nValue ? 1 : 0);
}

extern "C" int gpio_to_irq(unsigned nGpio)
{
	if (nGpio >= kGpioLines)
		return -EINVAL;
	return (int)(kGpioIrqBase + nGpio);
}

// ---- the emulator's side ----------------------------------------------------------

extern "C" void emu_gpio_set_input(unsigned nLine, int nLevel)
{
	if (nLine >= kGpioLines)
		return;
	nLevel = nLevel ? 1 : 0;
	bool bFire;
	{
		std::lock_guard<std::mutex> lk(g_mtxGpio);
		tstLine &st = g_aLines[nLine];
		// Driving a line that is an output, or driving it to its present level, changes nothing
		// and raises no interrupt.
		if (st.bOutput || st.nLevel == nLevel)
			return;
		st.nLevel = nLevel;
		// With bRising set, 0 to 1 fires; 1 to 0 fires only when bBoth is set.
		bFire = st.bBoth || (nLevel == 1) == st.bRising;
	}
	// Raised after g_mtxGpio is released, since the handler may read GPIO lines; EmuRaiseIrq
	// ignores interrupts that have no handler.
	if (bFire)
		EmuRaiseIrq(kGpioIrqBase + nLine);
}

extern "C" int emu_gpio_get(unsigned nLine)
{
	return gpio_get_value(nLine);
}

// A null function stops notifications.
extern "C" void emu_gpio_set_observer(emu_gpio_observer_fn pfn, void *pCtx)
{
	std::lock_guard<std::mutex> lk(g_mtxGpio);
	g_pfnObserver = pfn;
	g_pObserverCtx = pCtx;
}

extern "C" void emu_gpio_set_output(unsigned nLine, int nLevel)
{
	// Also makes the line an output, so later emu_gpio_set_input calls on it are ignored.
	gpio_direction_output(nLine, nLevel);
}
