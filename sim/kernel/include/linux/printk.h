/* Emulated kernel: see linux/emu_kernel.h */
#ifndef EMU_LINUX_PRINTK_H
#define EMU_LINUX_PRINTK_H
#include <linux/emu_kernel.h>
#endif
