/* Emulated kernel: see linux/emu_kernel.h */
#ifndef EMU_LINUX_VERSION_H
#define EMU_LINUX_VERSION_H
#include <linux/emu_kernel.h>
#endif
