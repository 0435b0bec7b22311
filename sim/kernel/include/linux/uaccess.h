/* Emulated kernel: see linux/emu_kernel.h */
#ifndef EMU_LINUX_UACCESS_H
#define EMU_LINUX_UACCESS_H
#include <linux/emu_kernel.h>
#endif
