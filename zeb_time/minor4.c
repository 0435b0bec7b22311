/*
 * zeb_time - minor 4, PULSEDEVICE: the once-per-second pulse on GPIO 84,
 * timed by the timer 3 interrupt (a tick about every 0.25 ms).
 *
 * The pulse is active low. It starts in the first tick of the window from
 * 100 us before to 400 us after each second (shifted by the pulse offset) and
 * ends at the first tick at or after the pulse length into the second.
 */
#include "zeb_time.h"
#include "hw_funct.h"

#define PULSE_WINDOW_END_USEC 400   /* inside the second from 401 us ... */
#define PULSE_WINDOW_START_USEC 999899 /* ... to 999 899 us */
#define PULSE_ACTIVE 0
#define PULSE_IDLE 1

s16 nMinor4DeviceOpenCounter;
u8 byPulseOutIRQRunning;
s32 lPulseLength;
s32 lPulseOffset;
s32 lPulseLengthCpy;

void ResetMinor4State(void)
{
	byPulseOutIRQRunning = 0;
	lPulseLength = 0;
	lPulseOffset = 0;
	lPulseLengthCpy = 0;
}

/* Disables the tick and ends a pulse in progress, so the line is never left active. */
static void StopPulseOut(void)
{
	unsigned long lFlags;

	ZtLockSave(lFlags);
	DisablePulseOutIRQ();
	byPulseOutIRQRunning = 0;
	if (lPulseLengthCpy != 0) {
		SetPulseLine(PULSE_IDLE);
		lPulseLengthCpy = 0;
	}
	ZtUnlockRestore(lFlags);
}

irqreturn_t PulseOutInterupt(int nIrq, void *pDev)
{
	s64 llSec;
	s32 lUSec;

	AckPulseOutIRQ();
	ZtIrqLock();
	if (lPulseLength == 0 && lPulseLengthCpy == 0) {
		ZtIrqUnlock();
		return IRQ_HANDLED;
	}

	ZtGetTime(&llSec, &lUSec);
	if (lPulseOffset != 0) {
		lUSec -= lPulseOffset;
		if (lUSec < 0)
			lUSec += 1000000;
		else if (lUSec > 999999)
			lUSec -= 1000000;
	}

	if (lUSec > PULSE_WINDOW_END_USEC && lUSec <= PULSE_WINDOW_START_USEC) {
		if (lPulseLengthCpy != 0 && lUSec >= lPulseLengthCpy) {
			SetPulseLine(PULSE_IDLE);
			lPulseLengthCpy = 0;
		}
	} else if (lPulseLength != 0) {
		SetPulseLine(PULSE_ACTIVE);
		lPulseLengthCpy = lPulseLength;
	} else if (lPulseLengthCpy != 0) {
		/* pulses were switched off while one was still active: end it */
		SetPulseLine(PULSE_IDLE);
		lPulseLengthCpy = 0;
	}
	ZtIrqUnlock();
	return IRQ_HANDLED;
}

static int Minor4Open(struct inode *pInode, struct file *pFile)
{
	nMinor4DeviceOpenCounter++;
	return 0;
}

static int Minor4Release(struct inode *pInode, struct file *pFile)
{
	DecOpenCounter(&nMinor4DeviceOpenCounter);
	StopPulseOut();
	return 0;
}

static ssize_t Minor4Read(struct file *pFile, char __user *pBuf, size_t nCount, loff_t *pPos)
{
	return -1;
}

static ssize_t Minor4Write(struct file *pFile, const char __user *pBuf, size_t nCount, loff_t *pPos)
{
	return -1;
}

static long Minor4Ioctl(struct file *pFile, unsigned int nCmd, unsigned long lArg)
{
	u16 wLength;
	s16 nOffset;
	unsigned long lFlags;

	if (nCmd == ZT_IOCTL_PULSE_LENGTH) {
		if (copy_from_user(&wLength, (const void __user *)lArg, sizeof(wLength)) != 0)
			return -1;
		lPulseLength = (s32)wLength * 1000;
	} else if (nCmd == ZT_IOCTL_PULSE_OFFSET) {
		if (copy_from_user(&nOffset, (const void __user *)lArg, sizeof(nOffset)) != 0)
			return -1;
		/* whole seconds do not shift a once-per-second pulse */
		lPulseOffset = ((s32)nOffset * 1000) % 1000000;
	}
	ZtLockSave(lFlags);
	if (lPulseLength != 0 && byPulseOutIRQRunning == 0) {
		EnablePulseOutIRQ();
		byPulseOutIRQRunning = 1;
	}
	ZtUnlockRestore(lFlags);
	return nCmd;
}

/* used at unload */
void StopPulseOutIRQ(void)
{
	StopPulseOut();
}

const struct file_operations stFopsMinor4 = {
	.owner = THIS_MODULE,
	.read = Minor4Read,
	.write = Minor4Write,
	.unlocked_ioctl = Minor4Ioctl,
	.open = Minor4Open,
	.release = Minor4Release,
};
