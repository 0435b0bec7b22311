/*
 * zeb_time - DCF77 receiver input: edge interrupt, decoder tasklet, telegram
 * decoding and the pairing of DCF77 time with system time.
 */
#ifndef ZEB_TIME_DCF_IN_H
#define ZEB_TIME_DCF_IN_H

#include "compat.h"

/* Sizes abyHistoTbl1, the histogram table declared below. */
#define DCF_HISTO_BUCKETS 200
/* Sizes each of the three telegram buffers declared below: stTmpTeleBuf1, stDCFTeleBuf1 and
   abyLatchedTele1. */
#define DCF_TELE_BYTES 8

struct tstDCFEdge {
	s32 lSec;
	s32 lUSec;
	u32 lTick;
	s32 lLevel;
};

/* Decoder state of the DCF77 input: Minor2Read hands stDCFData1 to CalcDCFTime, and the minor 2
   ioctl ZT_IOCTL_DCF_SECCNT copies out lSecCnt. */
typedef struct {
	struct tstDCFEdge *pEdge;
	u8 *pTmpTele;
	u8 *pTele;
	u8 *pHisto;
	s32 lSampleJiffies;
	s32 lTeleJiffies;
	s32 lLastMarkJiffies;
	s32 lSecCnt;
	s32 lNewTele;
	u8 byHistoMax;
	u8 byHistoPhase;
	u8 byEdgeState;
	s32 lAvgOffset;
	s32 lOffsetSum;
	u8 byOffsetCnt;
} tstDCFData;

struct tstDCFTime;

extern struct tstDCFEdge stDCFEdge1;
extern tstDCFData stDCFData1;
extern u8 stTmpTeleBuf1[DCF_TELE_BYTES];
extern u8 stDCFTeleBuf1[DCF_TELE_BYTES];
extern u8 abyHistoTbl1[DCF_HISTO_BUCKETS];
extern u8 abyLatchedTele1[DCF_TELE_BYTES];
/* Zeroed at module load; when Minor2Read finds it zero, it stops and restarts the DCF interrupt
   before decoding. */
extern u8 byDCFIrq1Run;
extern u8 byDCF1IRQCounter;
extern struct tasklet_struct stDCFTasklet1;

void CreateDCFTasklet1(void);
int Init_DCF_IRQ1(void);
void StartDCFInterrupt1(void);
void StopDCFInterrupt1(void);
irqreturn_t DCFInterrupt1(int nIrq, void *pDev);
void DCFDecodeFunc(unsigned long lData);
/* A nonzero return makes Minor2Read fail with -1 and copy nothing to the caller. */
int CalcDCFTime(tstDCFData *pstData, struct tstDCFTime *pstTime);
int CalcTimeFromTele(const u8 *pabyTele, s32 *plSec, s32 *plUSec);
u32 DateTime2Second2(s32 lYear, s32 lMonth, s32 lDay, s32 lHour, s32 lMinute, s32 lSecond);
s32 GetSatNbrFromTele(const u8 *pabyTele);
s32 GetLeapInfoFromTele(const u8 *pabyTele);
void BCD_TO_BIN(u8 *pbyValue);

#endif
