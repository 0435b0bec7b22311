/*
 * A tiny module for checking the emulated kernel itself: wait queues and
 * poll, tasklets scheduled from process context, user copies, module_init
 * registration. Major 240, minor 0.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/wait.h>
#include <linux/poll.h>
#include <linux/interrupt.h>
#include <linux/uaccess.h>

#define SELFTEST_MAJOR 240

static DECLARE_WAIT_QUEUE_HEAD(stWq);
static struct tasklet_struct stTasklet;
static int nValue;
static int bReady;

/* Both SetReady and IsReady read or write bReady with local interrupts off, so the tasklet and the
   file operations see whole updates. */
static void SetReady(int bValue)
{
	unsigned long lFlags;

	local_irq_save(lFlags);
	bReady = bValue;
	local_irq_restore(lFlags);
}

static int IsReady(void)
{
	unsigned long lFlags;
	int b;

	local_irq_save(lFlags);
	b = bReady;
	local_irq_restore(lFlags);
	return b;
}

/* tasklet_init passes 1 as lData, so each run sets the ready flag and wakes pollers. */
static void SelftestTasklet(unsigned long lData)
{
	SetReady((int)lData);
	wake_up_interruptible(&stWq);
}

/* Copies the whole 64-byte buffer, zero-filled after the text, and returns 64 on every call. */
static ssize_t SelftestRead(struct file *pFile, char __user *pBuf, size_t nCount, loff_t *pPos)
{
	static const char acData[64] = "emulated kernel";

	if (copy_to_user(pBuf, acData, sizeof(acData)) != 0)
		return -EFAULT;
	return sizeof(acData);
}

/* Takes one int from the caller's buffer, stores it and marks the file readable. */
static ssize_t SelftestWrite(struct file *pFile, const char __user *pBuf, size_t nCount, loff_t *pPos)
{
	unsigned long lFlags;
	int n;

	if (get_user(n, (const int __user *)pBuf) != 0)
		return -EFAULT;
	local_irq_save(lFlags);
	nValue = n;
	local_irq_restore(lFlags);
	SetReady(1);
	wake_up_interruptible(&stWq);
	return sizeof(int);
}

static unsigned int SelftestPoll(struct file *pFile, poll_table *pWait)
{
	poll_wait(pFile, &stWq, pWait);
	return IsReady() ? (POLLIN | POLLRDNORM) : 0;
}

/* Command 1 clears the ready flag first, so the file turns readable only once the scheduled
   tasklet runs. */
static long SelftestIoctl(struct file *pFile, unsigned int nCmd, unsigned long lArg)
{
	unsigned long lFlags;
	int n;

	switch (nCmd) {
	case 1: /* the tasklet makes the file readable */
		SetReady(0);
		tasklet_schedule(&stTasklet);
		return 0;
	case 2: /* the value back to the caller */
		local_irq_save(lFlags);
		n = nValue;
		local_irq_restore(lFlags);
		return put_user(n, (int __user *)lArg) ? -EFAULT : 0;
	default:
		return -ENOTTY;
	}
}

static const struct file_operations stFops = {
	.owner = THIS_MODULE,
	.read = SelftestRead,
	.write = SelftestWrite,
	.poll = SelftestPoll,
	.unlocked_ioctl = SelftestIoctl,
};

static int SelftestInit(void)
{
	nValue = 0;
	bReady = 0;
	tasklet_init(&stTasklet, SelftestTasklet, 1);
	/* Init resets the shared state before it registers the device, so a reload starts from zero. */
	return register_chrdev(SELFTEST_MAJOR, "emu_selftest", &stFops);
}

static void SelftestExit(void)
{
	/* Stops the tasklet before the device goes away. */
	tasklet_kill(&stTasklet);
	unregister_chrdev(SELFTEST_MAJOR, "emu_selftest");
}

module_init(SelftestInit);
module_exit(SelftestExit);
MODULE_LICENSE("GPL");
