/*
 * zeb_time - minor 5 (reserved): open and release only count; read, write
 * and poll fail.
 */
#include "zeb_time.h"

/* Each open raises it, release lowers it through DecOpenCounter, and ResetModuleState zeroes it at
   load. */
s16 nMinor5DeviceOpenCounter;

static int Minor5Open(struct inode *pInode, struct file *pFile)
{
	nMinor5DeviceOpenCounter++;
	return 0;
}

static int Minor5Release(struct inode *pInode, struct file *pFile)
{
	DecOpenCounter(&nMinor5DeviceOpenCounter);
	return 0;
}

static ssize_t Minor5Read(struct file *pFile, char __user *pBuf, size_t nCount, loff_t *pPos)
{
	return -1;
}

static ssize_t Minor5Write(struct file *pFile, const char __user *pBuf, size_t nCount, loff_t *pPos)
{
	return -1;
}

/* Returns ZT_POLL_ALL without calling poll_wait on any queue, so this device never wakes a waiting
   poller later; the read and write it may announce still return -1. */
static zt_poll_t Minor5Poll(struct file *pFile, poll_table *pWait)
{
	return ZT_POLL_ALL;
}

const struct file_operations stFopsMinor5 = {
	.owner = THIS_MODULE,
	.read = Minor5Read,
	.write = Minor5Write,
	.poll = Minor5Poll,
	.open = Minor5Open,
	.release = Minor5Release,
};
