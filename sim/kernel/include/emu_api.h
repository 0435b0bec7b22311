/*
 * The emulated kernel as the twin's emulator process sees it.
 *
 * sim/kernel implements the kernel interfaces that zeb_time uses (character
 * devices, user copies, wait queues, tasklets, interrupts, GPIO, jiffies,
 * time get/set, printk, the SoC timer block) in user space, and hosts the
 * unchanged module sources. The emulator process (sim/emulator) drives it
 * through the functions below: it loads and unloads modules for the insmod and
 * rmmod stand-ins, forwards the file operations that arrive over the device
 * sockets, drives input lines from its hardware models and watches output
 * lines.
 *
 * Results follow the kernel's convention: >= 0 success, -errno failure.
 * All functions are thread-safe; blocking calls (read, poll) block only the
 * calling thread.
 */
#ifndef EMU_API_H
#define EMU_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- set-up ---------------------------------------------------------- */

/* Kernel log file (printk lines, "<N>" level prefixes kept as written). */
void emu_set_klog(const char *pszPath);

/* Starts jiffies (100 Hz, starting a few minutes before the 32-bit wrap),
 * the softirq context for tasklets and the timer model. Call once. */
int emu_kernel_start(void);
/* Unloads the loaded modules (their exit functions run) and stops. */
void emu_kernel_stop(void);

/* ---- modules ----------------------------------------------------------- */

/* Runs the module's init function ("zeb_time"). -ENOENT: no such module,
 * -EEXIST: already loaded, other negative values: what init returned. */
int emu_module_load(const char *pszName);
/* Runs the module's exit function. -ENOENT when not loaded, -EBUSY while
 * files on its devices are open (as rmmod of a module in use). */
int emu_module_unload(const char *pszName);
int emu_module_loaded(const char *pszName);

/* ---- character devices ------------------------------------------------- */

struct emu_file;

/* Opens major/minor as a process would open its node. nFlags: O_RDONLY... */
int emu_chrdev_open(unsigned nMajor, unsigned nMinor, int nFlags, struct emu_file **ppFile);
/* read/write: the buffer is the caller's "user memory"; copies outside
 * [pBuf, pBuf + nLen) fault like a bad user pointer. Result: count or -errno. */
long emu_chrdev_read(struct emu_file *pFile, void *pBuf, size_t nLen);
long emu_chrdev_write(struct emu_file *pFile, const void *pBuf, size_t nLen);
/* ioctl: pArg is an nArgLen-byte user buffer (may be NULL with length 0). */
long emu_chrdev_ioctl(struct emu_file *pFile, unsigned int nCmd, void *pArg, size_t nArgLen);
/* poll: calls the driver's poll; waits on the queues it registered until an
 * event in nEvents is reported, a wake-up re-evaluates it, or the time-out
 * (ms, -1 = none) ends. Returns the event mask (0 on time-out). */
int emu_chrdev_poll(struct emu_file *pFile, short nEvents, int nTimeoutMs);
/* release; frees pFile. */
int emu_chrdev_release(struct emu_file *pFile);

/* ---- hardware lines ---------------------------------------------------- */

/* Drives an input line (e.g. the DCF77 receiver on GPIO 85). An edge runs the
 * interrupt handler the module requested for it, in the calling thread. */
void emu_gpio_set_input(unsigned nLine, int nLevel);
/* Makes a line an output at the given level, as user space does through the
 * GPIO sysfs tree (e.g. GPIO 84 set high at start); the observer sees it. */
void emu_gpio_set_output(unsigned nLine, int nLevel);

/* Current level of a line (input or output). */
int emu_gpio_get(unsigned nLine);

/* Called on every level change of an output line, in the context that made
 * the change (e.g. the pulse timer interrupt driving GPIO 84). */
typedef void (*emu_gpio_observer_fn)(unsigned nLine, int nLevel, void *pCtx);
void emu_gpio_set_observer(emu_gpio_observer_fn pfn, void *pCtx);

/* Jiffies as the module sees them (32 bits, as on the appliance). */
unsigned long emu_jiffies(void);

/* ---- clock --------------------------------------------------------------- */

/* Manual clock mode for deterministic tests; call before emu_kernel_start.
 * The system time starts at llSysTimeNs (ns since 1970, UTC) and jiffies at
 * nStartJiffies; neither moves until emu_clock_advance_ns is called. In this
 * mode the kernel's time functions never touch the C library's clock: setting
 * the time changes only the emulated one. emu_kernel_stop ends the mode. */
int emu_clock_manual(long long llSysTimeNs, unsigned long nStartJiffies);
/* Manual mode: moves time forward by llNs. The timer ticks that fall due are
 * fired in order, each with its interrupt and the tasklets it scheduled;
 * pending tasklets run at the end. Call from one thread at a time. */
void emu_clock_advance_ns(long long llNs);
/* The system time as the module sees it, ns since 1970. */
long long emu_clock_now_ns(void);
/* Real-clock mode: the timer's ticks are delivered by a thread of the host,
 * which a loaded machine may wake late (up to 1 s; a later tick is dropped).
 * A late tick still happens at its due time, and before any device call made
 * after that time (the call delivers the ticks due first): in its handler the
 * kernel's clocks (system time, jiffies) report that time. This tells, in the
 * thread delivering a tick (its handler and the output line observer it
 * calls), how long ago the tick fell due, ns; 0 anywhere else. Subtracted from
 * a clock read there it gives that clock at the tick's due time. */
long long emu_clock_event_lag_ns(void);

/* ---- caller credentials --------------------------------------------------- */

/* The credentials of the process on whose behalf the calling thread makes its
 * following device calls (e.g. from SO_PEERCRED of the device socket).
 * bMaySetTime tells whether that process may set the system clock
 * (CAP_SYS_TIME); other capabilities follow uid 0. A thread that never calls
 * this acts for uid 0 with the right to set the clock. */
void emu_set_caller_cred(unsigned nUid, int bMaySetTime);

/* ---- modules linked into the process ------------------------------------------ */

/* Modules register their init and exit functions here when their code is
 * linked in (the emulated <linux/module.h> does it); a NULL function leaves
 * the one already registered. */
void emu_module_register(const char *pszName, int (*pfnInit)(void), void (*pfnExit)(void));

#ifdef __cplusplus
}
#endif

#endif
