/* Emulated kernel: see linux/emu_kernel.h */
#ifndef EMU_ASM_IO_H
#define EMU_ASM_IO_H
#include <linux/emu_kernel.h>
#endif
