/* Emulated kernel: see linux/emu_kernel.h */
#ifndef EMU_LINUX_MODULE_H
#define EMU_LINUX_MODULE_H
#include <linux/emu_kernel.h>
#endif
