// Internal seams between the parts of the emulated kernel.
#pragma once

#define EMU_KERNEL_IMPL 1
// The kernel headers are not on this library's include path: they would
// shadow the C library's own <linux/...> includes.
#include "../include/linux/emu_kernel.h"
#include "../include/emu_api.h"

#include <cstdint>
#include <string>

// Interrupt number of GPIO line n is kGpioIrqBase + n; timer 3 of the SoC is 51.
constexpr unsigned kGpioIrqBase = 256;
constexpr unsigned kGpioLines = 160; // five banks of 32
constexpr unsigned kTimer3Irq = 51;

// cpu: the one "CPU" lock, interrupt dispatch and softirq (tasklet) context
void EmuRaiseIrq(unsigned nIrq);
void EmuRunSoftirqs(); // caller holds the CPU lock
void EmuCpuStart();
void EmuCpuStop();
void EmuIrqSetType(unsigned nIrq, unsigned nType);

// gpio
void EmuGpioReset();
void EmuGpioSetIrqType(unsigned nLine, unsigned nType);
void EmuGpioWritePolarityBank(unsigned nBank, uint32_t lBits);
uint32_t EmuGpioReadPolarityBank(unsigned nBank);
uint32_t EmuGpioReadLevelsBank(unsigned nBank);

// soc: timer block model
void EmuSocReset();
// Tick period of timer 3 in ns * 64 (exact for the crystal source) while its
// interrupt is enabled and it counts, else 0.
uint64_t EmuSocTimer3PeriodNs64();
void EmuSocTimer3Tick(); // sets the interrupt flag and raises the interrupt

// clock
void EmuClockStart();
void EmuClockStop();
void EmuClockTimerChanged(); // the timer model's period or enable changed
bool EmuClockIsManual();
// The interrupt handler of a tick delivered at its due time has returned.
void EmuClockIrqDone();
// Delivers the timer ticks that are due (real mode), so that a device call
// made now comes after every tick due before it, however late the timer
// thread is.
void EmuClockCatchUp();

// modules: the one whose init runs in this thread ("" outside an init)
const char *EmuModuleLoading();

// chrdev
void EmuChrdevReset();
// open files on the majors a module registered (it cannot be unloaded then)
int EmuModuleOpenFiles(const char *pszModule);
bool EmuCallerMaySetTime();
unsigned EmuCallerUid();
