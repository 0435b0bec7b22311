/*
 * Emulated kernel (see linux/emu_kernel.h) for module code, which defines
 * EMU_MODULE_SYM. Any other code that has this folder on its include path
 * gets the C library's own <asm/irq.h>.
 */
#if defined(EMU_MODULE_SYM)
#ifndef EMU_ASM_IRQ_H
#define EMU_ASM_IRQ_H
#include <linux/emu_kernel.h>
#endif
#elif __has_include_next(<asm/irq.h>)
#include_next <asm/irq.h>
#endif
