/*
 * zeb_time - kernel time module of the network time server.
 *
 * One character major (248, minors 0 ... 255, "zeb_time"): minor 0 steps the
 * system clock, minor 2 delivers decoded DCF77 time, minor 3 is the sample
 * channel to ntpd's reference clock, minor 4 the pulse output, minor 6 the
 * version text. Open dispatches minors 1 ... 6 to their own operations.
 */
#include "zeb_time.h"
#include "dcf_in.h"
#include "hw_funct.h"

s16 nMinor0DeviceOpenCounter;
#ifndef EMU_MODULE_SYM
/* guards what the interrupt handlers, the tasklet and the devices share */
DEFINE_SPINLOCK(stZtLock);
#endif
u32 timrot_major_version;

static const struct file_operations *pastFopsArray[ZT_MINORS] = {
	&stFopsMinor0, &stFopsMinor1, &stFopsMinor2, &stFopsMinor3,
	&stFopsMinor4, &stFopsMinor5, &stFopsMinor6,
};

static int DeviceOpen(struct inode *pInode, struct file *pFile)
{
	unsigned int nMinor = iminor(pInode);
	unsigned long lFlags;

	if (nMinor >= ZT_MINORS)
		return -ENODEV;
	if (nMinor == 0) {
		ZtLockSave(lFlags);
		if (nMinor0DeviceOpenCounter != 0) {
			ZtUnlockRestore(lFlags);
			return -EBUSY;
		}
		nMinor0DeviceOpenCounter = 1;
		ZtUnlockRestore(lFlags);
		return 0;
	}
	pFile->f_op = pastFopsArray[nMinor];
	if (pFile->f_op->open)
		return pFile->f_op->open(pInode, pFile);
	return 0;
}

static int DeviceRelease(struct inode *pInode, struct file *pFile)
{
	unsigned int nMinor = iminor(pInode);

	if (nMinor != 0) {
		ZtLog("<3>   zeb_time -> DeviceRelease [M] ERROR : invalid MINOR %d\n", nMinor);
		return -ENODEV;
	}
	nMinor0DeviceOpenCounter = 0;
	return 0;
}

/*
 * Steps the system clock by the record's seconds and microseconds. Only a
 * caller that may set the time (CAP_SYS_TIME) may step it.
 */
static ssize_t Minor0Write(struct file *pFile, const char __user *pBuf, size_t nCount, loff_t *pPos)
{
	struct tstClockStep stStep;
	unsigned long lFlags = 0;
	s64 llSec, llNSec;
	s32 lUSec;
	int nRet;

	if (!capable(CAP_SYS_TIME))
		return -1;
	if (copy_from_user(&stStep, pBuf, sizeof(stStep)) != 0)
		return -1;

	ZtStepBegin(lFlags);
	ZtGetTime(&llSec, &lUSec);
	llSec += stStep.lSec;
	llNSec = ((s64)lUSec + stStep.lUSec) * 1000;
	if (llNSec < 0) {
		llSec--;
		llNSec += 1000000000;
	} else if (llNSec > 999999999) {
		llSec++;
		llNSec -= 1000000000;
	}
	nRet = -1;
	if (llNSec >= 0 && llNSec <= 999999999)
		nRet = ZtSetTime(llSec, (s32)llNSec);
	ZtStepEnd(lFlags);
	if (nRet != 0)
		return -1;
	return sizeof(stStep);
}

/* the kernel tick counter, 32 bits, 100 per second whatever the kernel's HZ */
static ssize_t Minor0Read(struct file *pFile, char __user *pBuf, size_t nCount, loff_t *pPos)
{
#if HZ == 100
	u32 lTicks = (u32)jiffies;
#else
	u32 lTicks = (u32)div_u64(get_jiffies_64() * 100, HZ);
#endif

	if (nCount < sizeof(lTicks))
		return -1;
	if (copy_to_user(pBuf, &lTicks, sizeof(lTicks)) != 0)
		return -1;
	return sizeof(lTicks);
}

const struct file_operations stFopsMinor0 = {
	.owner = THIS_MODULE,
	.read = Minor0Read,
	.write = Minor0Write,
	.open = DeviceOpen,
	.release = DeviceRelease,
};

/* Everything starts from its load value, also when the module is loaded again. */
static void ResetModuleState(void)
{
	nMinor0DeviceOpenCounter = 0;
	nMinor1DeviceOpenCounter = 0;
	nMinor2DeviceOpenCounter = 0;
	nMinor3DeviceOpenCounter = 0;
	nMinor4DeviceOpenCounter = 0;
	nMinor5DeviceOpenCounter = 0;
	nMinor6DeviceOpenCounter = 0;
	lLocalOffset1 = 0;
	timrot_major_version = 0;
	byDCFIrq1Run = 0;
	byDCF1IRQCounter = 0;
	ResetMinor3State();
	ResetMinor4State();
	ResetMinor6State();
}

int init_module(void)
{
	int nIrq, nRet;

	ResetModuleState();
	nIrq = gpio_to_irq(ZT_GPIO_DCF_IN);

	nRet = register_chrdev(ZT_MAJOR, ZT_NAME, &stFopsMinor0);
	if (nRet < 0) {
		ZtLog("<1>Registering char device failed with %d \n", nRet);
		return nRet;
	}

	CreateDCFTasklet1();
	StartDCFInterrupt1();

	if (Init_DCF_IRQ1() != 0) {
		StopDCFInterrupt1();
		UnmapPinctrl();
		unregister_chrdev(ZT_MAJOR, ZT_NAME);
		return -ENODEV;
	}

	if (InitPulseOutIRQ() != 0) {
		StopDCFInterrupt1();
		if (nIrq >= 0)
			free_irq(nIrq, NULL);
		UnmapPinctrl();
		unregister_chrdev(ZT_MAJOR, ZT_NAME);
		return -ENODEV;
	}

	ZtLog("<6>**************************************\n");
	ZtLog("<6>* zeb_time - ZEB Timedriver          *\n");
	ZtLog("<6>**************************************\n");
	ZtLog("<6>     Software-No.: %s\n", stKRVersion.szSWNbr);
	ZtLog("<6>         Version : %s\n", stKRVersion.szVersion);
	ZtLog("<6>            Date : %s\n", stKRVersion.szDate);
	ZtLog("<6> --------------------------------------   \n");
	return 0;
}

void cleanup_module(void)
{
	int nIrq = gpio_to_irq(ZT_GPIO_DCF_IN);

	StopDCFInterrupt1();
	if (nIrq < 0)
		ZtLog("Unable to get irq number for GPIO %d, error %d\n", ZT_GPIO_DCF_IN, nIrq);
	else
		free_irq(nIrq, NULL);
	StopPulseOutIRQ();
	FreePulseOutIRQ();
	UnmapPinctrl();
	unregister_chrdev(ZT_MAJOR, ZT_NAME);
	ZtLog("<6>\n**************************************\n");
	ZtLog("<6>* zeb_time says byebye               *\n");
	ZtLog("<6>**************************************\n\n");
}

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("ZEB Timedriver");
