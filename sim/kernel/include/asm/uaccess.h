/*
 * Emulated kernel (see linux/emu_kernel.h) for module code, which defines
 * EMU_MODULE_SYM. Any other code that has this folder on its include path
 * gets the C library's own <asm/uaccess.h>.
 */
#if defined(EMU_MODULE_SYM)
#ifndef EMU_ASM_UACCESS_H
#define EMU_ASM_UACCESS_H
#include <linux/emu_kernel.h>
#endif
#elif __has_include_next(<asm/uaccess.h>)
#include_next <asm/uaccess.h>
#endif
