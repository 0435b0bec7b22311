/*
 * The kernel interfaces that the emulated kernel offers to module code, in
 * the shape of the Linux 3.2 interfaces of the appliance's kernel.
 *
 * Module sources (compiled with EMU_MODULE_SYM and KBUILD_MODNAME defined)
 * include the usual <linux/...> headers; every one of them leads here. Only what the appliance's modules use is offered. The
 * implementation lives in sim/kernel/src (library zeb_emukernel).
 */
#ifndef EMU_KERNEL_H
#define EMU_KERNEL_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>
#include <stdarg.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- version ------------------------------------------------------------ */
#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + (c))
/* KERNEL_VERSION(3, 2, 0) is (3 << 16) + (2 << 8) = 0x030200, so version tests in module code take
   their 3.2 branches. */
#define LINUX_VERSION_CODE KERNEL_VERSION(3, 2, 0)

/* ---- types ---------------------------------------------------------------- */
typedef int8_t s8;
typedef uint8_t u8;
typedef int16_t s16;
typedef uint16_t u16;
typedef int32_t s32;
typedef uint32_t u32;
typedef int64_t s64;
typedef uint64_t u64;
typedef int8_t __s8;
typedef uint8_t __u8;
typedef int16_t __s16;
typedef uint16_t __u16;
typedef int32_t __s32;
typedef uint32_t __u32;
typedef int64_t __s64;
typedef uint64_t __u64;
/* ssize_t and dev_t as the C library has them, whose headers the emulated
 * kernel's own sources include too: int and 64 bits on 32-bit ARM. */
typedef __PTRDIFF_TYPE__ ssize_t;
/* loff_t and dev_t are 64 bits wide. dev_t holds the MKDEV encoding below. */
typedef __INT64_TYPE__ loff_t;
typedef __UINT64_TYPE__ dev_t;
typedef unsigned int gfp_t;
typedef unsigned int fmode_t;

#define __user
#define __iomem
#define __force
#ifndef EMU_KERNEL_IMPL /* these would clash with names in the C and C++ libraries */
#define __init
#define __exit
#define __initdata
/* !!(x) turns any true value into 1, so __builtin_expect compares against exactly 1. */
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
/* Only valid on a real array: on a pointer it divides the pointer's size instead. */
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#endif

/* ---- errno ---------------------------------------------------------------- */
#define EPERM 1
/* These are Linux's errno numbers, so a -errno from module code compares equal to the host
   <cerrno> codes that the emulator returns beside it. */
#define ENOENT 2
#define EINTR 4
#define EIO 5
#define EBADF 9
#define ENXIO 6
#define EAGAIN 11
#define ENOMEM 12
#define EFAULT 14
#define EBUSY 16
#define EEXIST 17
#define ENODEV 19
#define EINVAL 22
#define ENOTTY 25
#define ENOSYS 38

/* ---- modules ---------------------------------------------------------------- */
struct module;
/* There is no module object, so every owner field holds NULL. */
#define THIS_MODULE ((struct module *)0)
#define MODULE_LICENSE(x)
#define MODULE_AUTHOR(x)
#define MODULE_DESCRIPTION(x)
#define MODULE_VERSION(x)
#define EXPORT_SYMBOL(x)
#define EXPORT_SYMBOL_GPL(x)

/* Declared here as well, so the registering constructors below compile in module sources. */
void emu_module_register(const char *pszName, int (*pfnInit)(void), void (*pfnExit)(void));

/* Module sources only; the emulated kernel itself defines EMU_KERNEL_IMPL. */
#ifndef EMU_KERNEL_IMPL
#ifndef KBUILD_MODNAME
#error "KBUILD_MODNAME must name the module"
#endif
#ifndef EMU_MODULE_SYM
#error "EMU_MODULE_SYM must be the module's name as a C identifier"
#endif
/* The two-level paste expands EMU_MODULE_SYM before joining: with EMU_MODULE_SYM zeb_time,
   init_module becomes zeb_time_emu_init_module. */
#define EMU_CAT2(a, b) a##b
#define EMU_CAT(a, b) EMU_CAT2(a, b)

/*
 * A module that defines init_module/cleanup_module itself: the names are
 * given module-specific link names (the C library has an init_module of its
 * own), and every file of the module registers them when it is linked in.
 */
#define init_module EMU_CAT(EMU_MODULE_SYM, _emu_init_module)
#define cleanup_module EMU_CAT(EMU_MODULE_SYM, _emu_cleanup_module)
/* Weak declarations: a module that defines no init_module leaves its address null, so the
   constructor registers nothing. */
int init_module(void) __attribute__((weak));
void cleanup_module(void) __attribute__((weak));
/* Every file of the module includes this, so each gets its own static constructor, which runs
   before main. Registering the same functions more than once repeats one registration. */
static void __attribute__((constructor, used)) emu_register_this_module(void)
{
	if (init_module)
		emu_module_register(KBUILD_MODNAME, init_module, cleanup_module);
}

/* module_init/module_exit style */
#define module_init(fn)                                                      \
	static void __attribute__((constructor, used)) emu_modinit_##fn(void) \
	{                                                                    \
		emu_module_register(KBUILD_MODNAME, fn, NULL);               \
	}
/* module_init passes NULL as the exit function and module_exit passes NULL as the init function.
   NULL keeps what is already registered, so the two can run in either order. */
#define module_exit(fn)                                                      \
	static void __attribute__((constructor, used)) emu_modexit_##fn(void) \
	{                                                                    \
		emu_module_register(KBUILD_MODNAME, NULL, fn);               \
	}
#endif /* EMU_KERNEL_IMPL */

/* ---- printk ------------------------------------------------------------------ */
#define KERN_EMERG "<0>"
/* Adjacent literals join, so printk(KERN_ERR "x") formats the string "<3>x". */
#define KERN_ALERT "<1>"
#define KERN_CRIT "<2>"
#define KERN_ERR "<3>"
#define KERN_WARNING "<4>"
#define KERN_NOTICE "<5>"
#define KERN_INFO "<6>"
#define KERN_DEBUG "<7>"
/* The format attribute makes the compiler check printk's arguments against the format string. */
int printk(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- time ------------------------------------------------------------------ */
#ifdef EMU_KERNEL_IMPL
#include <sys/time.h> /* the same layout as below */
#include <time.h>
#else
/* These two structs are for module code only; the emulated kernel's own sources use the C
   library's. Both sides share the same values, so the two long fields must stay in this order. */
struct timeval {
	long tv_sec;
	long tv_usec;
};
struct timespec {
	long tv_sec;
	long tv_nsec;
};
#endif
void do_gettimeofday(struct timeval *pstTv);
/* Takes nanoseconds in a timespec, while do_gettimeofday reports microseconds in a timeval. */
int do_settimeofday(const struct timespec *pstTs);

/* One jiffy is 10 ms, so a 2 s time-out is 2 * HZ = 200 jiffies. */
#define HZ 100
unsigned long emu_kernel_jiffies(void);
#ifndef EMU_KERNEL_IMPL
/* Each use of jiffies is a fresh function call. Two reads in one expression may therefore differ,
   and module code cannot assign to jiffies. */
#define jiffies (emu_kernel_jiffies())
#endif

/* ---- "CPU" lock: local interrupts ---------------------------------------- */
unsigned long emu_irq_save(void);
void emu_irq_restore(unsigned long lFlags);
/* Assigns the saved state to flags, so flags must be an unsigned long lvalue, as in the kernel. */
#define local_irq_save(flags) ((flags) = emu_irq_save())
#define local_irq_restore(flags) emu_irq_restore(flags)
#define local_irq_disable() ((void)emu_irq_save())
#define local_irq_enable() emu_irq_restore(0)

/* ---- capabilities ------------------------------------------------------------ */
#define CAP_SYS_MODULE 16
/* Linux's capability numbers. capable answers for the credentials the calling thread set with
   emu_set_caller_cred. */
#define CAP_SYS_TIME 25
bool capable(int nCap);

/* ---- user memory ------------------------------------------------------------ */
unsigned long copy_to_user(void __user *pTo, const void *pFrom, unsigned long n);
/* As in the kernel, the copies return the number of bytes not copied; 0 means success. */
unsigned long copy_from_user(void *pTo, const void __user *pFrom, unsigned long n);
int emu_user_ok(const void __user *p, unsigned long n);
/* A GNU statement expression: x is evaluated once into a temporary of the pointee type, and the
   whole expression yields 0 or -EFAULT. */
#define put_user(x, ptr)                                                   \
	({                                                                 \
		__typeof__(*(ptr)) emu_pu_val = (x);                       \
		copy_to_user((ptr), &emu_pu_val, sizeof(*(ptr))) ? -EFAULT : 0; \
	})
/* integer values of 1, 2, 4 or 8 bytes, as the kernel's get_user */
#define emu_inttype(x)                                                                   \
	__typeof__(__builtin_choose_expr(sizeof(x) == 1, (unsigned char)0,               \
	__builtin_choose_expr(sizeof(x) == 2, (unsigned short)0,                          \
	__builtin_choose_expr(sizeof(x) == 4, (unsigned int)0, (unsigned long long)0))))
/* The copy goes into an unsigned integer of the same size, so the pointee can be a pointer or an
   enum. On a fault x gets 0 rather than leftover bytes. Sizes other than 1, 2 or 4 use unsigned
   long long. */
#define get_user(x, ptr)                                                                   \
	({                                                                                 \
		emu_inttype(*(ptr)) emu_gu_val = 0;                                        \
		int emu_gu_ret = copy_from_user(&emu_gu_val, (ptr), sizeof(*(ptr))) ? -EFAULT : 0; \
		(x) = (__typeof__(*(ptr)))(emu_gu_ret ? 0 : emu_gu_val);                   \
		emu_gu_ret;                                                                \
	})

/* ---- character devices -------------------------------------------------------- */
#define MINORBITS 20
/* With 20 minor bits, MKDEV(248, 3) is 248 << 20 | 3 = 260046851, and MAJOR and MINOR return 248
   and 3. MKDEV does not mask the minor, so a minor of 2^20 or more spills into the major. */
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) (((dev_t)(ma) << MINORBITS) | (mi))

struct inode {
	dev_t i_rdev;
};

struct poll_table_struct;
typedef struct poll_table_struct poll_table;
struct file;

/* Holds only the operations the modules use. A positional initialiser depends on this member
   order, so designated initialisers leave the others NULL. */
struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
	unsigned int (*poll)(struct file *, struct poll_table_struct *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
};

struct file {
	const struct file_operations *f_op;
	void *private_data;
	loff_t f_pos;
	unsigned int f_flags;
	fmode_t f_mode;
	struct inode *f_inode;
};

static inline unsigned iminor(const struct inode *pInode)
{
	return MINOR(pInode->i_rdev);
}
static inline unsigned imajor(const struct inode *pInode)
{
	return MAJOR(pInode->i_rdev);
}
static inline struct inode *file_inode(const struct file *pFile)
{
	return pFile->f_inode;
}

int register_chrdev(unsigned int nMajor, const char *pszName, const struct file_operations *pFops);
void unregister_chrdev(unsigned int nMajor, const char *pszName);

/* ---- wait queues and poll ------------------------------------------------------ */
typedef struct wait_queue_head {
	/* The head holds only a generation counter, so it is a plain value that can be
	   zero-initialised statically or with init_waitqueue_head. */
	unsigned long lGeneration;
} wait_queue_head_t;
#define DECLARE_WAIT_QUEUE_HEAD(name) wait_queue_head_t name = { 0 }
static inline void init_waitqueue_head(wait_queue_head_t *pWq)
{
	pWq->lGeneration = 0;
}
void __wake_up(wait_queue_head_t *pWq);
#define wake_up(wq) __wake_up(wq)
#define wake_up_interruptible(wq) __wake_up(wq)
/* Registers the queue with the poll table; emu_chrdev_poll then waits on the queues registered
   this way. */
void poll_wait(struct file *pFile, wait_queue_head_t *pWq, poll_table *pPt);

#define POLLIN 0x0001
#define POLLPRI 0x0002
#define POLLOUT 0x0004
#define POLLERR 0x0008
#define POLLHUP 0x0010
#define POLLNVAL 0x0020
#define POLLRDNORM 0x0040
#define POLLRDBAND 0x0080
#define POLLWRNORM 0x0100

/* ---- tasklets -------------------------------------------------------------------- */
struct tasklet_struct {
	struct tasklet_struct *next;
	unsigned long state;
	int count;
	void (*func)(unsigned long);
	unsigned long data;
};
#define TASKLET_STATE_SCHED 1
#define TASKLET_STATE_RUN 2
/* The initialisers follow the member order next, state, count, func, data. The disabled form
   starts with count 1, while the plain form starts at 0. */
#define DECLARE_TASKLET(name, fn, arg) struct tasklet_struct name = { NULL, 0, 0, fn, arg }
#define DECLARE_TASKLET_DISABLED(name, fn, arg) struct tasklet_struct name = { NULL, 0, 1, fn, arg }
void tasklet_init(struct tasklet_struct *pT, void (*pfn)(unsigned long), unsigned long lData);
void tasklet_schedule(struct tasklet_struct *pT);
void tasklet_hi_schedule(struct tasklet_struct *pT);
void tasklet_disable(struct tasklet_struct *pT);
void tasklet_disable_nosync(struct tasklet_struct *pT);
void tasklet_enable(struct tasklet_struct *pT);
void tasklet_kill(struct tasklet_struct *pT);

/* ---- interrupts -------------------------------------------------------------------- */
typedef enum irqreturn { IRQ_NONE = 0, IRQ_HANDLED = 1, IRQ_WAKE_THREAD = 2 } irqreturn_t;
typedef irqreturn_t (*irq_handler_t)(int, void *);
#define IRQF_TRIGGER_NONE 0x00000000
#define IRQF_TRIGGER_RISING 0x00000001
#define IRQF_TRIGGER_FALLING 0x00000002
#define IRQF_TRIGGER_HIGH 0x00000004
#define IRQF_TRIGGER_LOW 0x00000008
#define IRQF_DISABLED 0x00000020
#define IRQF_SHARED 0x00000080
#define __IRQF_TIMER 0x00000200
#define IRQF_NO_SUSPEND 0x00004000
#define IRQF_NO_THREAD 0x00010000
/* IRQF_TIMER is 0x200 | 0x4000 | 0x10000 = 0x14200. */
#define IRQF_TIMER (__IRQF_TIMER | IRQF_NO_SUSPEND | IRQF_NO_THREAD)
#define IRQ_TYPE_NONE 0x00000000
#define IRQ_TYPE_EDGE_RISING 0x00000001
#define IRQ_TYPE_EDGE_FALLING 0x00000002
/* Both edges: 0x1 | 0x2 = 3. */
#define IRQ_TYPE_EDGE_BOTH (IRQ_TYPE_EDGE_FALLING | IRQ_TYPE_EDGE_RISING)
int request_irq(unsigned int nIrq, irq_handler_t pfnHandler, unsigned long lFlags, const char *pszName, void *pDev);
void free_irq(unsigned int nIrq, void *pDev);
int irq_set_irq_type(unsigned int nIrq, unsigned int nType);
/* set_irq_type is kept as an alias for module code that uses that name. */
#define set_irq_type(irq, type) irq_set_irq_type(irq, type)

/* ---- GPIO (legacy number-based interface) ------------------------------------------- */
bool gpio_is_valid(int nGpio);
int gpio_request(unsigned nGpio, const char *pszLabel);
void gpio_free(unsigned nGpio);
int gpio_direction_input(unsigned nGpio);
int gpio_direction_output(unsigned nGpio, int nValue);
int gpio_get_value(unsigned nGpio);
void gpio_set_value(unsigned nGpio, int nValue);
int gpio_to_irq(unsigned nGpio);

/* ---- memory-mapped registers (the SoC model) ------------------------------------------ */
void __iomem *ioremap(unsigned long lPhys, unsigned long lSize);
void iounmap(volatile void __iomem *pAddr);
/* Addresses from ioremap belong to the SoC model, so each readl or writel is a call into it. The
   __raw forms do the same. */
u32 readl(const volatile void __iomem *pAddr);
void writel(u32 lValue, volatile void __iomem *pAddr);
#define __raw_readl(a) readl(a)
#define __raw_writel(v, a) writel(v, a)

#ifdef __cplusplus
}
#endif

#endif
