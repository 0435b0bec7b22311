/* Emulated kernel: see linux/emu_kernel.h */
#ifndef EMU_LINUX_FS_H
#define EMU_LINUX_FS_H
#include <linux/emu_kernel.h>
#endif
