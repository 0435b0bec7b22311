/* Emulated kernel: see linux/emu_kernel.h */
#ifndef EMU_ASM_IRQ_H
#define EMU_ASM_IRQ_H
#include <linux/emu_kernel.h>
#endif
