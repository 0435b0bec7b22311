/* Emulated kernel: see linux/emu_kernel.h */
#ifndef EMU_LINUX_WAIT_H
#define EMU_LINUX_WAIT_H
#include <linux/emu_kernel.h>
#endif
