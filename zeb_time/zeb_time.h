/*
 * zeb_time - module-wide records, state and functions shared by its files.
 */
#ifndef ZEB_TIME_H
#define ZEB_TIME_H

#include "compat.h"

#define ZT_MAJOR 248
#define ZT_NAME "zeb_time"
#define ZT_MINORS 7 /* minors 0 ... 6 have operations */

/* The 256-byte version record in section ".krversion". */
struct tstKRVersion {
	char szMagic[16];
	u16 wIdent;
	u16 wMajor;
	u16 wMinor;
	u16 wThird;
	char szVersion[12];
	char szDate[12];
	char szSWNbr[10];
	char szProduct[24];
	u8 abyHWCode[8];
	char szDescription[64];
	char szBuildDate[12];
	char szBuildTime[90];
} __attribute__((packed));

extern const struct tstKRVersion stKRVersion;

/* Records exchanged with user space (little-endian, packed). */
struct tstClockStep {
	s32 lSec;
	s32 lUSec;
} __attribute__((packed));

struct tstDCFTime {
	s32 lSysSec;
	s32 lSysUSec;
	s32 lDCFSec;
	s32 lDCFUSec;
	s32 lTeleSec;
	s32 lTeleUSec;
	s32 lSatNbr;
	s32 lLeap;
} __attribute__((packed));

struct tstRefclockSample {
	s32 lOffsetSec;
	s32 lOffsetUSec;
	u8 byStratum;
	u8 byState;
	u8 byFirstcounter;
	u8 byUnused;
} __attribute__((packed));

struct tstRefclockReading {
	s32 lRefSec;
	s32 lRefUSec;
	s32 lSysSec;
	s32 lSysUSec;
	u8 byStratum;
	u8 byState;
} __attribute__((packed));

struct tstTimeVal32 {
	s32 lSec;
	s32 lUSec;
};

/* ioctl commands */
#define ZT_IOCTL_DCF_SECCNT 1
#define ZT_IOCTL_PULSE_LENGTH 1
#define ZT_IOCTL_PULSE_OFFSET 3

/* Module-wide state */
extern s16 nMinor0DeviceOpenCounter;
extern s16 nMinor1DeviceOpenCounter;
extern s16 nMinor2DeviceOpenCounter;
extern s16 nMinor3DeviceOpenCounter;
extern s16 nMinor4DeviceOpenCounter;
extern s16 nMinor5DeviceOpenCounter;
extern s16 nMinor6DeviceOpenCounter;

extern s32 lLocalOffset1;
extern struct tstTimeVal32 stOffset;
extern u8 byStratumNTP;
extern u8 byNTPState;
extern u8 byFirstcounter;
extern u8 byNewSample;
extern u8 byFreeSelectNTP;
extern u8 byPulseOutIRQRunning;
extern s32 lPulseLength;
extern s32 lPulseOffset;
extern s32 lPulseLengthCpy;
extern u32 timrot_major_version;
extern u8 bEOF;
extern wait_queue_head_t stNTPWaitQueue;

extern const struct file_operations stFopsMinor0;
extern const struct file_operations stFopsMinor1;
extern const struct file_operations stFopsMinor2;
extern const struct file_operations stFopsMinor3;
extern const struct file_operations stFopsMinor4;
extern const struct file_operations stFopsMinor5;
extern const struct file_operations stFopsMinor6;

/* minor 1 ... 6: reset of their state at load */
void ResetMinor3State(void);
void ResetMinor4State(void);
void StopPulseOutIRQ(void);
void ResetMinor6State(void);

/* utility */
void DecOpenCounter(s16 *pnCounter);
void SubLocalOffset(s64 *pllSec, s32 *plUSec, s32 lOffsetMs);
int InitGPIOPort_Byte(u8 byFirstLine, u8 byDirection, u8 byInit);
int InitGPIOPort_ByteA(const u8 *pabyLines, u8 byDirection, u8 byInit);
u8 ReadGPIOPort_Byte(u8 byFirstLine);
u8 ReadGPIOPort_ByteA(const u8 *pabyLines);
void WriteGPIOPort_Byte(u8 byFirstLine, u8 byValue);
void WriteGPIOPort_ByteA(const u8 *pabyLines, u8 byValue);
void FreeGPIOPort_Byte(u8 byFirstLine);
void FreeGPIOPort_ByteA(const u8 *pabyLines);

#endif
