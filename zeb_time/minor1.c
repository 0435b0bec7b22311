/*
 * zeb_time - minor 1 (reserved): open and release only count.
 */
#include "zeb_time.h"

/* Each open raises it, release lowers it through DecOpenCounter, and ResetModuleState zeroes it at
   load. */
s16 nMinor1DeviceOpenCounter;

static int Minor1Open(struct inode *pInode, struct file *pFile)
{
	nMinor1DeviceOpenCounter++;
	return 0;
}

static int Minor1Release(struct inode *pInode, struct file *pFile)
{
	DecOpenCounter(&nMinor1DeviceOpenCounter);
	return 0;
}

/* Read and write always fail with -1, so minor 1 carries no data. */
static ssize_t Minor1Read(struct file *pFile, char __user *pBuf, size_t nCount, loff_t *pPos)
{
	return -1;
}

static ssize_t Minor1Write(struct file *pFile, const char __user *pBuf, size_t nCount, loff_t *pPos)
{
	return -1;
}

const struct file_operations stFopsMinor1 = {
	.owner = THIS_MODULE,
	.read = Minor1Read,
	.write = Minor1Write,
	.open = Minor1Open,
	.release = Minor1Release,
};
