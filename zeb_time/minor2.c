/*
 * zeb_time - minor 2, DCF_IN_DEVICE: decoded DCF77 time paired with system
 * time, the source offset and the second counter.
 */
#include "zeb_time.h"
#include "dcf_in.h"

s16 nMinor2DeviceOpenCounter;
s32 lLocalOffset1;

static int Minor2Open(struct inode *pInode, struct file *pFile)
{
	nMinor2DeviceOpenCounter++;
	return 0;
}

static int Minor2Release(struct inode *pInode, struct file *pFile)
{
	DecOpenCounter(&nMinor2DeviceOpenCounter);
	return 0;
}

/* the source offset in ms */
static ssize_t Minor2Write(struct file *pFile, const char __user *pBuf, size_t nCount, loff_t *pPos)
{
	s32 lOffset;

	if (copy_from_user(&lOffset, pBuf, sizeof(lOffset)) != 0)
		return -1;
	lLocalOffset1 = lOffset;
	return sizeof(lOffset);
}

/* at most one record per decoded minute */
static ssize_t Minor2Read(struct file *pFile, char __user *pBuf, size_t nCount, loff_t *pPos)
{
	struct tstDCFTime stTime;

	if (!byDCFIrq1Run) {
		/* the burst guard switched the decoder off */
		StopDCFInterrupt1();
		StartDCFInterrupt1();
		ZtLog("<6>   zeb_time -> DeviceRead [2] (restart IRQ1 A)\n");
	}
	if (nCount < sizeof(stTime))
		return -1;
	memset(&stTime, 0, sizeof(stTime));
	if (CalcDCFTime(&stDCFData1, &stTime) != 0)
		return -1;
	stTime.lSatNbr = GetSatNbrFromTele(abyLatchedTele1);
	stTime.lLeap = GetLeapInfoFromTele(abyLatchedTele1);
	if (copy_to_user(pBuf, &stTime, sizeof(stTime)) != 0)
		return -1;
	return sizeof(stTime);
}

static long Minor2Ioctl(struct file *pFile, unsigned int nCmd, unsigned long lArg)
{
	s32 lSecCnt;

	if (nCmd == ZT_IOCTL_DCF_SECCNT) {
		lSecCnt = stDCFData1.lSecCnt;
		if (copy_to_user((void __user *)lArg, &lSecCnt, sizeof(lSecCnt)) != 0)
			return -1;
	}
	return nCmd;
}

const struct file_operations stFopsMinor2 = {
	.owner = THIS_MODULE,
	.read = Minor2Read,
	.write = Minor2Write,
	.unlocked_ioctl = Minor2Ioctl,
	.open = Minor2Open,
	.release = Minor2Release,
};
