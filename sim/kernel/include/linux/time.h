/* Emulated kernel: see linux/emu_kernel.h */
#ifndef EMU_LINUX_TIME_H
#define EMU_LINUX_TIME_H
#include <linux/emu_kernel.h>
#endif
