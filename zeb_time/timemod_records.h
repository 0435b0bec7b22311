/*
 * zeb_time - the records and numbers the module shares with user space (and
 * with the tests): device major, ioctl commands, the records read from and
 * written to its devices, and the version record. Little-endian, packed.
 */
#ifndef ZEB_TIME_TIMEMOD_RECORDS_H
#define ZEB_TIME_TIMEMOD_RECORDS_H

#include <linux/types.h>

#define ZT_MAJOR 248

/* ioctl commands */
#define ZT_IOCTL_DCF_SECCNT 1   /* DCF_IN_DEVICE: the second counter */
#define ZT_IOCTL_PULSE_LENGTH 1 /* PULSEDEVICE: pulse length, u16 ms */
#define ZT_IOCTL_PULSE_OFFSET 3 /* PULSEDEVICE: pulse offset, s16 ms */

/* The 256-byte version record in section ".krversion". */
struct tstKRVersion {
	char szMagic[16];
	__u16 wIdent;
	__u16 wMajor;
	__u16 wMinor;
	__u16 wThird;
	char szVersion[12];
	char szDate[12];
	char szSWNbr[10];
	char szProduct[24];
	__u8 abyHWCode[8];
	char szDescription[64];
	char szBuildDate[12];
	char szBuildTime[90];
} __attribute__((packed));

/* Records exchanged with user space (little-endian, packed). */
struct tstClockStep {
	__s32 lSec;
	__s32 lUSec;
} __attribute__((packed));

struct tstDCFTime {
	__s32 lSysSec;
	__s32 lSysUSec;
	__s32 lDCFSec;
	__s32 lDCFUSec;
	__s32 lTeleSec;
	__s32 lTeleUSec;
	__s32 lSatNbr;
	__s32 lLeap;
} __attribute__((packed));

struct tstRefclockSample {
	__s32 lOffsetSec;
	__s32 lOffsetUSec;
	__u8 byStratum;
	__u8 byState;
	__u8 byFirstcounter;
	__u8 byUnused;
} __attribute__((packed));

struct tstRefclockReading {
	__s32 lRefSec;
	__s32 lRefUSec;
	__s32 lSysSec;
	__s32 lSysUSec;
	__u8 byStratum;
	__u8 byState;
} __attribute__((packed));

#endif
