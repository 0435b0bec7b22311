/* Emulated kernel: see linux/emu_kernel.h */
#ifndef EMU_LINUX_INTERRUPT_H
#define EMU_LINUX_INTERRUPT_H
#include <linux/emu_kernel.h>
#endif
