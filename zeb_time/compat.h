/*
 * zeb_time - kernel headers and the few interfaces that changed between the
 * appliance's kernel (3.2) and the kernels the module is also built against.
 */
#ifndef ZEB_TIME_COMPAT_H
#define ZEB_TIME_COMPAT_H

#include <linux/version.h>
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/sched.h>
#include <linux/wait.h>
#include <linux/poll.h>
#include <linux/interrupt.h>
#include <linux/irq.h>
#include <linux/gpio.h>
#include <linux/io.h>
#include <linux/jiffies.h>
#include <linux/time.h>
#include <linux/capability.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#if LINUX_VERSION_CODE >= KERNEL_VERSION(3, 17, 0)
#include <linux/timekeeping.h>
#endif

/* poll results got their own type in 4.16 */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 16, 0)
typedef __poll_t zt_poll_t;
#define ZT_POLL_READABLE (EPOLLIN | EPOLLRDNORM)
#define ZT_POLL_ALL ((__force __poll_t)0xffffffff)
#else
typedef unsigned int zt_poll_t;
#define ZT_POLL_READABLE (POLLIN | POLLRDNORM)
#define ZT_POLL_ALL ((unsigned int)-1)
#endif

/*
 * System time as seconds and microseconds. do_gettimeofday and
 * do_settimeofday were replaced by their 64-bit forms (gone in 5.0).
 */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(3, 17, 0)
static inline void ZtGetTime(s64 *pllSec, s32 *plUSec)
{
	struct timespec64 stTs;

	ktime_get_real_ts64(&stTs);
	*pllSec = stTs.tv_sec;
	*plUSec = (s32)(stTs.tv_nsec / 1000);
}

static inline int ZtSetTime(s64 llSec, s32 lNSec)
{
	struct timespec64 stTs;

	stTs.tv_sec = llSec;
	stTs.tv_nsec = lNSec;
	return do_settimeofday64(&stTs);
}
#else
static inline void ZtGetTime(s64 *pllSec, s32 *plUSec)
{
	struct timeval stTv;

	do_gettimeofday(&stTv);
	*pllSec = stTv.tv_sec;
	*plUSec = (s32)stTv.tv_usec;
}

static inline int ZtSetTime(s64 llSec, s32 lNSec)
{
	struct timespec stTs;

	stTs.tv_sec = (long)llSec;
	stTs.tv_nsec = lNSec;
	return do_settimeofday(&stTs);
}
#endif


/*
 * The clock step reads and sets the clock without letting time pass in
 * between. On 3.2 that is one section with local interrupts disabled; newer
 * kernels may sleep while setting the clock (CPU hotplug lock), so there the
 * read and the set follow each other directly.
 */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 0, 0)
#define ZtStepBegin(flags) ((void)(flags))
#define ZtStepEnd(flags) ((void)(flags))
#else
#define ZtStepBegin(flags) local_irq_save(flags)
#define ZtStepEnd(flags) local_irq_restore(flags)
#endif

/*
 * Exclusion between process context, the tasklet and the interrupt handlers.
 * On the single-core board disabling local interrupts is enough; on an SMP
 * kernel a spinlock is taken as well, so that a handler running on another
 * core is kept out too. ZtLockSave/ZtUnlockRestore are for process and
 * tasklet context, ZtIrqLock/ZtIrqUnlock for the interrupt handlers (which
 * already run with local interrupts off). The emulated kernel has one core.
 */
#ifdef EMU_MODULE_SYM
#define ZtLockSave(flags) local_irq_save(flags)
#define ZtUnlockRestore(flags) local_irq_restore(flags)
#define ZtIrqLock() do { } while (0)
#define ZtIrqUnlock() do { } while (0)
#else
#include <linux/math64.h>
#include <linux/spinlock.h>
extern spinlock_t stZtLock;
#define ZtLockSave(flags) spin_lock_irqsave(&stZtLock, flags)
#define ZtUnlockRestore(flags) spin_unlock_irqrestore(&stZtLock, flags)
#define ZtIrqLock() spin_lock(&stZtLock)
#define ZtIrqUnlock() spin_unlock(&stZtLock)
#endif

/*
 * Kernel ticks. The decoder's durations are given in milliseconds and turned
 * into ticks of the kernel's HZ; HZ must divide a second into whole
 * microseconds and whole milliseconds per tick are not needed.
 */
#if (1000000 % HZ) != 0 || HZ < 100
#error "zeb_time needs HZ of at least 100 that divides a second into whole microseconds"
#endif
#define ZT_MS_TICKS(ms) ((ms) * HZ / 1000)
#define ZT_TICK_USEC (1000000 / HZ)

/*
 * Kernel log lines carry a "<N>" level prefix. Since 3.6 printk no longer
 * reads that form (levels are KERN_SOH "N"); ZtLog turns it into the new one.
 */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(3, 6, 0)
static inline __printf(1, 2) void ZtLog(const char *pszFmt, ...)
{
	struct va_format stVaf;
	va_list ap;

	va_start(ap, pszFmt);
	stVaf.va = &ap;
	if (pszFmt[0] == '<' && pszFmt[1] >= '0' && pszFmt[1] <= '7' && pszFmt[2] == '>') {
		stVaf.fmt = pszFmt + 3;
		printk("%c%c%pV", KERN_SOH_ASCII, pszFmt[1], &stVaf);
	} else {
		stVaf.fmt = pszFmt;
		printk("%pV", &stVaf);
	}
	va_end(ap);
}
#else
#define ZtLog printk
#endif

#endif
