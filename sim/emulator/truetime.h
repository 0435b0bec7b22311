/* Clocks of the emulator. The twin's processes see a virtual system clock;
 * the hardware models (DCF77 transmitter, RTC oscillator) run on true host
 * time, read with the raw system call that the virtual clock does not see. */
#ifndef TRUETIME_H
#define TRUETIME_H

#include <cstdint>

int64_t TrueTimeNs();   /* host CLOCK_REALTIME, bypassing the virtual clock */
int64_t SystemTimeNs(); /* the system clock as the twin's programs see it */
int64_t MonoTimeNs();   /* for time-outs and sleeping */

#endif
