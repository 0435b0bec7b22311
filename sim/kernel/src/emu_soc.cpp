// Register model of the SoC blocks the module maps: the timer/rotary block
// (timer 3 drives the pulse interrupt) and the pin-control block (interrupt
// polarity and input levels of the GPIO banks).
#include "emu_internal.h"

#include <mutex>

namespace {

// Each block spans kBlockSize bytes from its base. ioremap accepts only ranges that lie wholly
// inside one block, and readl/writel pass the block-relative offset to the block's handler.
constexpr unsigned long kTimrotBase = 0x80068000UL;
constexpr unsigned long kPinctrlBase = 0x80018000UL;
constexpr unsigned long kBlockSize = 0x2000UL;

// timer block, version 2 layout
constexpr unsigned kTimCtrl3 = 0x20 + 3 * 0x40;
// Registers sit 16 bytes apart, and the low nibble of an offset picks the alias. For timer 3,
// control is at 0x20 + 0xC0 = 0xE0, the running count at 0xF0 and the fixed count at 0x100.
constexpr unsigned kRunningCount3 = 0x30 + 3 * 0x40;
constexpr unsigned kFixedCount3 = 0x40 + 3 * 0x40;
constexpr unsigned kTimrotVersion = 0x120;
constexpr uint32_t kTimrotVersionValue = 0x02000000; // major 2
constexpr uint32_t kTimCtrlSelectMask = 0xF;
constexpr uint32_t kTimCtrlSelect32k = 0xB;
constexpr uint32_t kTimCtrlIrqEn = 1u << 14;
constexpr uint32_t kTimCtrlIrq = 1u << 15;

// pin control
constexpr unsigned kPinDin0 = 0x900;
constexpr unsigned kPinIrqPol0 = 0x1300;
constexpr unsigned kPinBankStride = 0x10;
constexpr unsigned kBanks = 5;

std::mutex g_mtxSoc;
uint32_t g_lTimCtrl3 = 0;
uint32_t g_lFixedCount3 = 0;

// Applies a write through the register's plain, set, clear or toggle alias.
uint32_t ApplyAlias(uint32_t lOld, uint32_t lValue, unsigned nAlias)
{
	// An example is old 0x4000 with 0x8000 written at offset+0x4, which gives 0xC000. Nibble 0,
	// and any nibble other than 4, 8 or C, is a plain write.
	switch (nAlias) {
	case 0x4:
		return lOld | lValue;
	case 0x8:
		return lOld & ~lValue;
	case 0xC:
		return lOld ^ lValue;
	default:
		return lValue;
	}
}

uint32_t TimrotRead(unsigned nOfs)
{
	std::lock_guard<std::mutex> lk(g_mtxSoc);
	// The alias nibble is masked off, so reading any alias returns the register itself. The
	// running count always reads 0.
	switch (nOfs & ~0xFu) {
	case kTimCtrl3:
		return g_lTimCtrl3;
	case kFixedCount3:
		return g_lFixedCount3;
	case kRunningCount3:
		return 0;
	case kTimrotVersion:
		return kTimrotVersionValue;
	default:
		return 0;
	}
}

void TimrotWrite(unsigned nOfs, uint32_t lValue)
{
	unsigned nReg = nOfs & ~0xFu, nAlias = nOfs & 0xFu;
	{
		std::lock_guard<std::mutex> lk(g_mtxSoc);
		// The fixed count ignores the alias and keeps 16 bits: 0x12345 is stored as 0x2345. Writes
		// to other registers return before notifying the clock.
		if (nReg == kTimCtrl3)
			g_lTimCtrl3 = ApplyAlias(g_lTimCtrl3, lValue, nAlias);
		else if (nReg == kFixedCount3)
			g_lFixedCount3 = lValue & 0xFFFF;
		else
			return;
	}
	// The clock is notified after the lock is released and only when control or the fixed count
	// changed.
	EmuClockTimerChanged();
}

uint32_t PinctrlRead(unsigned nOfs)
{
	unsigned nReg = nOfs & ~0xFu;
	// Bank n of polarity is at 0x1300 + n*0x10, with n from 0 to 4, so 0x1320 is bank 2. Input
	// levels use the same layout from 0x900.
	if (nReg >= kPinIrqPol0 && nReg < kPinIrqPol0 + kBanks * kPinBankStride)
		return EmuGpioReadPolarityBank((nReg - kPinIrqPol0) / kPinBankStride);
	if (nReg >= kPinDin0 && nReg < kPinDin0 + kBanks * kPinBankStride)
		return EmuGpioReadLevelsBank((nReg - kPinDin0) / kPinBankStride);
	return 0;
}

void PinctrlWrite(unsigned nOfs, uint32_t lValue)
{
	unsigned nReg = nOfs & ~0xFu, nAlias = nOfs & 0xFu;
	// Only polarity is writable, and it is written read-modify-write through ApplyAlias. Writes to
	// input levels and unknown registers are dropped.
	if (nReg >= kPinIrqPol0 && nReg < kPinIrqPol0 + kBanks * kPinBankStride) {
		unsigned nBank = (nReg - kPinIrqPol0) / kPinBankStride;
		EmuGpioWritePolarityBank(nBank, ApplyAlias(EmuGpioReadPolarityBank(nBank), lValue, nAlias));
	}
}

} // namespace

void EmuSocReset()
{
	std::lock_guard<std::mutex> lk(g_mtxSoc);
	g_lTimCtrl3 = 0;
	g_lFixedCount3 = 0;
}

uint64_t EmuSocTimer3PeriodNs64()
{
	std::lock_guard<std::mutex> lk(g_mtxSoc);
	// The period is 0 unless the interrupt is enabled, the 32 kHz source is selected and the count
	// is nonzero. The result is in 1/64 ns, so 32768 counts give 64e9, which is one second.
	if (!(g_lTimCtrl3 & kTimCtrlIrqEn) || (g_lTimCtrl3 & kTimCtrlSelectMask) != kTimCtrlSelect32k || g_lFixedCount3 == 0)
		return 0;
	// one count of the 32.768 kHz crystal is 1e9 / 32768 ns = 1953125 / 64 ns
	return (uint64_t)g_lFixedCount3 * 1953125ULL;
}

void EmuSocTimer3Tick()
{
	{
		std::lock_guard<std::mutex> lk(g_mtxSoc);
		// A disabled interrupt makes a tick do nothing. The pending bit stays set until software
		// clears it, for example by writing kTimCtrlIrq at control+0x8.
		if (!(g_lTimCtrl3 & kTimCtrlIrqEn))
			return;
		g_lTimCtrl3 |= kTimCtrlIrq;
	}
	EmuRaiseIrq(kTimer3Irq);
}

extern "C" void __iomem *ioremap(unsigned long lPhys, unsigned long lSize)
{
	// The physical address itself is the returned cookie, which readl/writel decode. Base
	// 0x80018000 with size 0x2000 maps, but size 0x2001 gives null.
	for (unsigned long lBase : {kTimrotBase, kPinctrlBase})
		if (lPhys >= lBase && lPhys + lSize <= lBase + kBlockSize)
			return (void __iomem *)(uintptr_t)lPhys;
	return nullptr;
}

extern "C" void iounmap(volatile void __iomem *)
{
}

extern "C" u32 readl(const volatile void __iomem *pAddr)
{
	uintptr_t l = (uintptr_t)pAddr;
	// Addresses outside both blocks read 0, and writes to them are ignored.
	if (l >= kTimrotBase && l < kTimrotBase + kBlockSize)
		return TimrotRead((unsigned)(l - kTimrotBase));
	if (l >= kPinctrlBase && l < kPinctrlBase + kBlockSize)
		return PinctrlRead((unsigned)(l - kPinctrlBase));
	return 0;
}

extern "C" void writel(u32 lValue, volatile void __iomem *pAddr)
{
	uintptr_t l = (uintptr_t)pAddr;
	if (l >= kTimrotBase && l < kTimrotBase + kBlockSize)
		TimrotWrite((unsigned)(l - kTimrotBase), lValue);
	else if (l >= kPinctrlBase && l < kPinctrlBase + kBlockSize)
		PinctrlWrite((unsigned)(l - kPinctrlBase), lValue);
}
