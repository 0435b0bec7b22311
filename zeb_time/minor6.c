/*
 * zeb_time - minor 6, VERSIONDEVICE: a short version text taken from the
 * module's version record, then a newline, then end of file.
 */
#include "zeb_time.h"

/* The text's byte count: version, space, date, space, software number. No terminating zero is part
   of it. */
#define VERSION_TEXT_LEN 26 /* 9 + 1 + 8 + 1 + 7 */

s16 nMinor6DeviceOpenCounter;
/* Read progress of minor 6: 0 before the version text, 1 before the newline, 2 at end of file.
   Minor6Open and ResetMinor6State set it back to 0. */
u8 bEOF;

void ResetMinor6State(void)
{
	bEOF = 0;
}

static int Minor6Open(struct inode *pInode, struct file *pFile)
{
	nMinor6DeviceOpenCounter++;
	bEOF = 0;
	return 0;
}

static int Minor6Release(struct inode *pInode, struct file *pFile)
{
	DecOpenCounter(&nMinor6DeviceOpenCounter);
	return 0;
}

/* Each call hands out one piece whatever *pPos holds: first the 26-byte text, then the newline,
   then 0 bytes. A buffer shorter than the piece, or a failed copy, returns -1 and leaves the
   progress unchanged. */
static ssize_t Minor6Read(struct file *pFile, char __user *pBuf, size_t nCount, loff_t *pPos)
{
	char acText[VERSION_TEXT_LEN];

	if (bEOF == 0) {
		if (nCount < VERSION_TEXT_LEN)
			return -1;
		memcpy(acText, stKRVersion.szVersion, 9);
		acText[9] = ' ';
		memcpy(acText + 10, stKRVersion.szDate, 8);
		acText[18] = ' ';
		memcpy(acText + 19, stKRVersion.szSWNbr, 7);
		if (copy_to_user(pBuf, acText, VERSION_TEXT_LEN) != 0)
			return -1;
		bEOF = 1;
		return VERSION_TEXT_LEN;
	}
	if (bEOF == 1) {
		if (nCount < 1 || copy_to_user(pBuf, "\n", 1) != 0)
			return -1;
		bEOF = 2;
		return 1;
	}
	return 0;
}

static ssize_t Minor6Write(struct file *pFile, const char __user *pBuf, size_t nCount, loff_t *pPos)
{
	return 0;
}

const struct file_operations stFopsMinor6 = {
	.owner = THIS_MODULE,
	.read = Minor6Read,
	.write = Minor6Write,
	.open = Minor6Open,
	.release = Minor6Release,
};
