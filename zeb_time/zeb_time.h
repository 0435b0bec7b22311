/*
 * zeb_time - module-wide records, state and functions shared by its files.
 */
#ifndef ZEB_TIME_H
#define ZEB_TIME_H

#include "compat.h"

#define ZT_NAME "zeb_time"
#define ZT_MINORS 7 /* minors 0 ... 6 have operations */

#include "timemod_records.h"

/* The module's version record; minor 6 reads the first 9, 8 and 7 bytes of its version, date and
   software-number fields. */
extern const struct tstKRVersion stKRVersion;

/* Seconds and microseconds as two 32-bit fields, the type of stOffset. */
struct tstTimeVal32 {
	s32 lSec;
	s32 lUSec;
};

/* Module-wide state */
extern s16 nMinor0DeviceOpenCounter;
/* Open counters, one per minor; DecOpenCounter lowers one on release and never leaves it below 0. */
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
/* Minor 6's read progress (0, 1, 2), one value shared by every open handle of that minor. */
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
/* Example: offset 1500 ms on 10 s 200 000 us gives 9 s and -300 000 us, which is normalised to 8 s
   700 000 us. */
void SubLocalOffset(s64 *pllSec, s32 *plUSec, s32 lOffsetMs);
/* The plain forms build eight consecutive line numbers from the first, wrapping at 255, and pass
   them to the A forms. Init returns -1 when any line fails but still sets up the others. */
int InitGPIOPort_Byte(u8 byFirstLine, u8 byDirection, u8 byInit);
int InitGPIOPort_ByteA(const u8 *pabyLines, u8 byDirection, u8 byInit);
u8 ReadGPIOPort_Byte(u8 byFirstLine);
u8 ReadGPIOPort_ByteA(const u8 *pabyLines);
void WriteGPIOPort_Byte(u8 byFirstLine, u8 byValue);
void WriteGPIOPort_ByteA(const u8 *pabyLines, u8 byValue);
void FreeGPIOPort_Byte(u8 byFirstLine);
void FreeGPIOPort_ByteA(const u8 *pabyLines);

#endif
