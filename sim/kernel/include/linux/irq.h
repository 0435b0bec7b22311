/*
 * Emulated kernel (see linux/emu_kernel.h) for module code, which defines
 * EMU_MODULE_SYM. Any other code that has this folder on its include path
 * gets the C library's own <linux/irq.h>.
 */
#if defined(EMU_MODULE_SYM)
#ifndef EMU_LINUX_IRQ_H
#define EMU_LINUX_IRQ_H
#include <linux/emu_kernel.h>
#endif
#elif __has_include_next(<linux/irq.h>)
#include_next <linux/irq.h>
#endif
