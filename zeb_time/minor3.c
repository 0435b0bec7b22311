/*
 * zeb_time - minor 3, NTP_REFCLOCK_DEVICE: the sample channel from the time
 * thread (writer) to ntpd's reference clock driver (reader).
 *
 * A sample makes at least one reading available; a first count n > 1 makes n
 * readings available and lets the next n polls report readiness without the
 * reader's ioctl. A stratum above 16 withholds all readings.
 */
#include "zeb_time.h"

#define NTP_MAX_STRATUM 16

s16 nMinor3DeviceOpenCounter;
struct tstTimeVal32 stOffset;
u8 byStratumNTP = NTP_MAX_STRATUM;
u8 byNTPState;
u8 byFirstcounter;
u8 byNewSample;
u8 byFreeSelectNTP;
DECLARE_WAIT_QUEUE_HEAD(stNTPWaitQueue);

void ResetMinor3State(void)
{
	stOffset.lSec = 0;
	stOffset.lUSec = 0;
	byStratumNTP = NTP_MAX_STRATUM;
	byNTPState = 0;
	byFirstcounter = 0;
	byNewSample = 0;
	byFreeSelectNTP = 0;
	init_waitqueue_head(&stNTPWaitQueue);
}

static int Minor3Open(struct inode *pInode, struct file *pFile)
{
	nMinor3DeviceOpenCounter++;
	return 0;
}

static int Minor3Release(struct inode *pInode, struct file *pFile)
{
	DecOpenCounter(&nMinor3DeviceOpenCounter);
	return 0;
}

/*
 * The whole sample is taken from the caller first and stored in one step, so
 * a bad buffer changes nothing and a reading never pairs a new offset with an
 * old stratum.
 */
static ssize_t Minor3Write(struct file *pFile, const char __user *pBuf, size_t nCount, loff_t *pPos)
{
	struct tstRefclockSample stSample;
	unsigned long lFlags;

	if (copy_from_user(&stSample, pBuf, offsetof(struct tstRefclockSample, byUnused)) != 0)
		return -1;
	ZtLockSave(lFlags);
	stOffset.lSec = stSample.lOffsetSec;
	stOffset.lUSec = stSample.lOffsetUSec;
	byStratumNTP = stSample.byStratum;
	byNTPState = stSample.byState;
	byFirstcounter = stSample.byFirstcounter;
	if (byNewSample < byFirstcounter)
		byNewSample = byFirstcounter;
	else
		byNewSample = 1;
	ZtUnlockRestore(lFlags);
	return sizeof(struct tstRefclockSample);
}

static ssize_t Minor3Read(struct file *pFile, char __user *pBuf, size_t nCount, loff_t *pPos)
{
	struct tstRefclockReading stReading;
	unsigned long lFlags;
	s64 llSec;
	s32 lUSec, lRefSec, lRefUSec;

	ZtLockSave(lFlags);
	if (byStratumNTP > NTP_MAX_STRATUM || byNewSample == 0) {
		byFreeSelectNTP = 0;
		ZtUnlockRestore(lFlags);
		return 0;
	}
	/* a short buffer gets nothing and leaves the reading available */
	if (nCount < sizeof(stReading)) {
		ZtUnlockRestore(lFlags);
		return -1;
	}
	byFreeSelectNTP = 0;
	byNewSample--;
	ZtGetTime(&llSec, &lUSec);
	lRefSec = (s32)((u32)llSec + (u32)stOffset.lSec);
	lRefUSec = lUSec + stOffset.lUSec;
	if (lRefUSec < 0) {
		lRefUSec += 1000000;
		lRefSec--;
	} else if (lRefUSec > 999999) {
		lRefUSec -= 1000000;
		lRefSec++;
	}
	stReading.lRefSec = lRefSec;
	stReading.lRefUSec = lRefUSec;
	stReading.lSysSec = (s32)llSec;
	stReading.lSysUSec = lUSec;
	stReading.byStratum = byStratumNTP;
	stReading.byState = byNTPState;
	ZtUnlockRestore(lFlags);

	if (copy_to_user(pBuf, &stReading, sizeof(stReading)) != 0)
		return -1;
	return sizeof(stReading);
}

static zt_poll_t Minor3Poll(struct file *pFile, poll_table *pWait)
{
	zt_poll_t nMask = 0;
	unsigned long lFlags;

	poll_wait(pFile, &stNTPWaitQueue, pWait);
	ZtLockSave(lFlags);
	if ((byFreeSelectNTP != 0 || byFirstcounter != 0) && byStratumNTP <= NTP_MAX_STRATUM && byNewSample != 0) {
		if (byFirstcounter != 0)
			byFirstcounter--;
		nMask = ZT_POLL_READABLE;
	}
	ZtUnlockRestore(lFlags);
	return nMask;
}

static long Minor3Ioctl(struct file *pFile, unsigned int nCmd, unsigned long lArg)
{
	byFreeSelectNTP = 1;
	return nCmd;
}

const struct file_operations stFopsMinor3 = {
	.owner = THIS_MODULE,
	.read = Minor3Read,
	.write = Minor3Write,
	.poll = Minor3Poll,
	.unlocked_ioctl = Minor3Ioctl,
	.open = Minor3Open,
	.release = Minor3Release,
};
