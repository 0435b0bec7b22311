/*
 * zeb_time - DCF77 receiver input.
 *
 * The edge interrupt only time-stamps edges; the tasklet classifies second
 * marks, collects the bits and finds the minute; the DCF_IN_DEVICE read
 * decodes the latched telegram and pairs DCF77 time with system time. All
 * durations are kernel ticks (10 ms at 100 Hz); tick values are compared through
 * their signed difference so that the 32-bit wrap of jiffies does no harm.
 */
#include "zeb_time.h"
#include "dcf_in.h"
#include "hw_funct.h"

/* tick constants, in kernel ticks of any HZ (at 100 Hz: 7, 14, 4, 91, 100, 250, 2000) */
#define DCF_MARK_MIN_TICKS ZT_MS_TICKS(70)      /* a mark ending this early is noise */
#define DCF_MARK_ONE_TICKS ZT_MS_TICKS(140)     /* 140 ms or longer: a 1 bit */
#define DCF_EARLY_TICKS ZT_MS_TICKS(40)         /* a mark start more than 30 ms early is noise */
#define DCF_IN_SECOND_TICKS ZT_MS_TICKS(910)    /* later than that: the previous second had no mark */
#define DCF_SECOND_TICKS HZ
#define DCF_MINUTE_GAP_TICKS ZT_MS_TICKS(2500)  /* longest gap before a minute mark */
#define DCF_OVERRUN_TICKS ZT_MS_TICKS(20000)    /* expected time ran ahead by more than 20 s */
#define DCF_TICK_USEC ZT_TICK_USEC
#define DCF_BUCKET_USEC 5000
#define DCF_MIN_PEAK 29           /* the phase peak needs more marks than this */
/* more edges than this within one tick: a burst (100 per 10 ms at any HZ) */
#define DCF_BURST_EDGES (100 * 100 / HZ > 0 ? 100 * 100 / HZ : 1)
#define DCF_TASKLET_EDGES 3
#define DCF_LAST_BIT 58
#define DCF_MAX_SECCNT 70

/* seconds from the calendar's epoch (1900-01-01 plus one day) to 1970, mod 2^32 */
#define DCF_EPOCH_SHIFT 2085892096U

struct tstDCFEdge stDCFEdge1;
tstDCFData stDCFData1;
u8 stTmpTeleBuf1[DCF_TELE_BYTES];
u8 stDCFTeleBuf1[DCF_TELE_BYTES];
u8 abyHistoTbl1[DCF_HISTO_BUCKETS];
u8 abyLatchedTele1[DCF_TELE_BYTES];
u8 byDCFIrq1Run;
u8 byDCF1IRQCounter;
struct tasklet_struct stDCFTasklet1;

static inline s32 TickDiff(u32 lA, u32 lB)
{
	return (s32)(lA - lB);
}

static inline int TeleBit(const u8 *pabyTele, int nBit)
{
	return (pabyTele[nBit / 8] >> (nBit % 8)) & 1;
}

/* ---- set-up ---- */

void CreateDCFTasklet1(void)
{
	tasklet_init(&stDCFTasklet1, DCFDecodeFunc, (unsigned long)&stDCFData1);
	tasklet_disable(&stDCFTasklet1);
}

int Init_DCF_IRQ1(void)
{
	int nIrq;

	memset(abyHistoTbl1, 0, sizeof(abyHistoTbl1));
	memset(stTmpTeleBuf1, 0, sizeof(stTmpTeleBuf1));
	memset(stDCFTeleBuf1, 0, sizeof(stDCFTeleBuf1));
	memset(abyLatchedTele1, 0, sizeof(abyLatchedTele1));
	memset(&stDCFData1, 0, sizeof(stDCFData1));
	memset(&stDCFEdge1, 0, sizeof(stDCFEdge1));
	stDCFData1.lSampleJiffies = (s32)jiffies;
	stDCFData1.pEdge = &stDCFEdge1;
	stDCFData1.pTmpTele = stTmpTeleBuf1;
	stDCFData1.pTele = stDCFTeleBuf1;
	stDCFData1.pHisto = abyHistoTbl1;

	if (MapPinctrl() != 0)
		return -1;
	nIrq = gpio_to_irq(ZT_GPIO_DCF_IN);
	if (nIrq < 0) {
		ZtLog("Unable to get irq number for GPIO %d, error %d\n", ZT_GPIO_DCF_IN, nIrq);
		return -1;
	}
	if (request_irq(nIrq, DCFInterrupt1, IRQF_TRIGGER_RISING, ZT_NAME, NULL) != 0)
		return -1;
	return 0;
}

void StartDCFInterrupt1(void)
{
	unsigned long lFlags;

	ZtLockSave(lFlags);
	tasklet_enable(&stDCFTasklet1);
	byDCFIrq1Run = 1;
	byDCF1IRQCounter = 0;
	ZtUnlockRestore(lFlags);
}

/*
 * The run flag goes off first so that the interrupt schedules nothing more;
 * the kill then waits for a scheduled or running tasklet to finish while it
 * is still enabled (killing a disabled, scheduled tasklet never returns).
 */
void StopDCFInterrupt1(void)
{
	byDCFIrq1Run = 0;
	tasklet_kill(&stDCFTasklet1);
	tasklet_disable(&stDCFTasklet1);
}

/* ---- edge interrupt ---- */

irqreturn_t DCFInterrupt1(int nIrq, void *pDev)
{
	s64 llSec;
	s32 lUSec;
	u32 lNow;
	int nLevel;
	int bSchedule;

	if (!byDCFIrq1Run)
		return IRQ_HANDLED;

	ZtGetTime(&llSec, &lUSec);
	SubLocalOffset(&llSec, &lUSec, lLocalOffset1);
	lNow = (u32)jiffies;

	ZtIrqLock();
	stDCFEdge1.lSec = (s32)llSec;
	stDCFEdge1.lUSec = lUSec;
	if (stDCFEdge1.lTick != lNow) {
		byDCF1IRQCounter = 0;
	} else if (byDCF1IRQCounter > DCF_BURST_EDGES) {
		byDCFIrq1Run = 0;
		ZtIrqUnlock();
		ZtLog("<6>DCFInterrupt1: Burst detected -> IRQ off\n");
		return IRQ_HANDLED;
	}
	byDCF1IRQCounter++;

	nLevel = gpio_get_value(ZT_GPIO_DCF_IN) ? 1 : 0;
	stDCFEdge1.lLevel = nLevel;
	/* high now: the next edge is falling; low now: rising */
	SetDCFIrqPolarity(!nLevel);
	stDCFEdge1.lTick = lNow;
	bSchedule = byDCF1IRQCounter <= DCF_TASKLET_EDGES;
	ZtIrqUnlock();

	if (bSchedule)
		tasklet_schedule(&stDCFTasklet1);
	return IRQ_HANDLED;
}

/* ---- tasklet ---- */

static void MinuteMark(tstDCFData *pstData, u32 lTick, s32 lUSec, u32 lPrevMark)
{
	int i;
	s32 lDelta;

	pstData->byHistoMax = 0;
	pstData->byHistoPhase = 0;
	for (i = 0; i < DCF_HISTO_BUCKETS; i++) {
		if (pstData->pHisto[i] > pstData->byHistoMax) {
			pstData->byHistoMax = pstData->pHisto[i];
			pstData->byHistoPhase = (u8)i;
		}
		pstData->pHisto[i] = 0;
	}

	/* align the expected second start to the histogram peak */
	lDelta = (s32)pstData->byHistoPhase * DCF_BUCKET_USEC / DCF_TICK_USEC - lUSec / DCF_TICK_USEC;
	if (lDelta > DCF_SECOND_TICKS / 2)
		lDelta -= DCF_SECOND_TICKS;
	else if (lDelta < -(DCF_SECOND_TICKS / 2 - 1))
		lDelta += DCF_SECOND_TICKS;
	pstData->lSampleJiffies = (s32)(lTick + (u32)lDelta);

	if (pstData->lSecCnt == DCF_LAST_BIT && pstData->byHistoMax > DCF_MIN_PEAK) {
		memcpy(pstData->pTele, pstData->pTmpTele, DCF_TELE_BYTES);
		if (TickDiff(lTick, lPrevMark) <= DCF_MINUTE_GAP_TICKS) {
			pstData->lTeleJiffies = (s32)lTick;
			pstData->lNewTele = 1;
			pstData->lAvgOffset = pstData->lOffsetSum / pstData->byOffsetCnt;
		}
	}
	pstData->byOffsetCnt = 0;
	pstData->lSecCnt = 0;
	pstData->lOffsetSum = 0;
	memset(pstData->pTmpTele, 0, DCF_TELE_BYTES);
}

static void MarkEnd(tstDCFData *pstData, u32 lTick)
{
	u32 lExpected = (u32)pstData->lSampleJiffies;

	if (TickDiff(lTick, lExpected) > DCF_MARK_MIN_TICKS && pstData->byEdgeState == 1) {
		if (TickDiff(lTick, lExpected) >= DCF_MARK_ONE_TICKS && pstData->lSecCnt <= DCF_LAST_BIT)
			pstData->pTmpTele[pstData->lSecCnt / 8] |= (u8)(1 << (pstData->lSecCnt % 8));
		pstData->lSampleJiffies = (s32)(lExpected + DCF_SECOND_TICKS);
		pstData->byEdgeState = 0;
		return;
	}
	if (TickDiff(lExpected, lTick) > DCF_OVERRUN_TICKS) {
		pstData->lSampleJiffies = (s32)jiffies;
		ZtLog("<6>DCFDecodeFunc: Jiffie overrun\n");
	}
}

static void MarkStart(tstDCFData *pstData, u32 lTick, s32 lUSec)
{
	u32 lExpected = (u32)pstData->lSampleJiffies;
	u32 lPrevMark;

	if (TickDiff(lExpected, lTick) >= DCF_EARLY_TICKS || pstData->byEdgeState != 0)
		return;
	pstData->byEdgeState = 1;
	lPrevMark = (u32)pstData->lLastMarkJiffies;
	pstData->lLastMarkJiffies = (s32)lTick;

	if (lUSec >= 0 && lUSec < 1000000)
		pstData->pHisto[lUSec / DCF_BUCKET_USEC]++;
	pstData->lOffsetSum += lUSec <= 500000 ? lUSec : lUSec - 1000000;
	pstData->byOffsetCnt++;

	if (TickDiff(lTick, lExpected) <= DCF_IN_SECOND_TICKS && pstData->lSecCnt <= DCF_MAX_SECCNT) {
		pstData->lSecCnt++;
		return;
	}
	/* more than 910 ms late, or 71 seconds without a minute mark */
	MinuteMark(pstData, lTick, lUSec, lPrevMark);
}

void DCFDecodeFunc(unsigned long lData)
{
	tstDCFData *pstData = (tstDCFData *)lData;
	struct tstDCFEdge stEdge;
	unsigned long lFlags;

	/* The decode state is read by the DCF_IN_DEVICE read on any core: the
	 * whole step runs under the lock (a few microseconds). */
	ZtLockSave(lFlags);
	stEdge = *pstData->pEdge;
	if (stEdge.lLevel == 1)
		MarkEnd(pstData, stEdge.lTick);
	else
		MarkStart(pstData, stEdge.lTick, stEdge.lUSec);
	ZtUnlockRestore(lFlags);
}

/* ---- telegram decoding ---- */

void BCD_TO_BIN(u8 *pbyValue)
{
	*pbyValue = (u8)((*pbyValue >> 4) * 10 + (*pbyValue & 0x0F));
}

/* bits nFirst ... nFirst + nCount - 1, least significant first */
static u8 TeleField(const u8 *pabyTele, int nFirst, int nCount)
{
	int i;
	u8 byValue = 0;

	for (i = 0; i < nCount; i++)
		byValue |= (u8)(TeleBit(pabyTele, nFirst + i) << i);
	return byValue;
}

s32 GetSatNbrFromTele(const u8 *pabyTele)
{
	return pabyTele[0] & 0x0F;
}

s32 GetLeapInfoFromTele(const u8 *pabyTele)
{
	return TeleBit(pabyTele, 19);
}

/*
 * Calendar to seconds since 1900-01-01 00:00 plus one day, 32-bit arithmetic,
 * four-year leap rule (valid 1901 ... 2099). A year below 1900 has two digits.
 */
u32 DateTime2Second2(s32 lYear, s32 lMonth, s32 lDay, s32 lHour, s32 lMinute, s32 lSecond)
{
	static const u8 abyMonthDays[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
	u32 lDays, lY;
	s32 i;

	if (lYear < 1900)
		lYear += lYear > 90 ? 1900 : 2000;
	lY = (u32)(lYear - 1900);
	lDays = 365 * lY + lY / 4;
	if (lY % 4 == 0)
		lDays--;
	for (i = 1; i < lMonth && i <= 12; i++)
		lDays += abyMonthDays[i - 1];
	if (lMonth > 2 && lY % 4 == 0)
		lDays++;
	return (lDays + (u32)lDay) * 86400U + (u32)lHour * 3600U + (u32)lMinute * 60U + (u32)lSecond;
}

int CalcTimeFromTele(const u8 *pabyTele, s32 *plSec, s32 *plUSec)
{
	int nBit, nSum = 0;
	u8 byMinute, byHour, byDay, byMonth, byYear;

	/* even parity over minutes (21-28), hours (29-35) and date (36-58) */
	for (nBit = 21; nBit <= 58; nBit++) {
		nSum += TeleBit(pabyTele, nBit);
		if ((nBit == 28 || nBit == 35 || nBit == 58) && (nSum & 1))
			return -1;
	}

	byMinute = TeleField(pabyTele, 21, 7);
	byHour = TeleField(pabyTele, 29, 6);
	byDay = TeleField(pabyTele, 36, 6);
	byMonth = TeleField(pabyTele, 45, 5);
	byYear = TeleField(pabyTele, 50, 8);
	BCD_TO_BIN(&byMinute);
	BCD_TO_BIN(&byHour);
	BCD_TO_BIN(&byDay);
	BCD_TO_BIN(&byMonth);
	BCD_TO_BIN(&byYear);

	/* exactly one of summer time (17) and standard time (18) */
	if (TeleBit(pabyTele, 17) == TeleBit(pabyTele, 18))
		return -1;
	if (byMinute > 59 || byHour > 23 || byDay < 1 || byDay > 31 || byMonth < 1 || byMonth > 12)
		return -1;

	*plSec = (s32)(DateTime2Second2(byYear, byMonth, byDay, byHour, byMinute, 0) + DCF_EPOCH_SHIFT);
	*plUSec = 0;
	return 0;
}

/* ---- DCF77 time against system time ---- */

int CalcDCFTime(tstDCFData *pstData, struct tstDCFTime *pstTime)
{
	unsigned long lFlags;
	s64 llSec;
	s32 lUSec, lTeleUSec, lAvgOffset, lU, lD, lE, lF, lG, lR, lT;
	u32 lNow, lTeleTick = 0, lK;
	u8 byPhase;
	int bNew = 0;

	ZtLockSave(lFlags);
	ZtGetTime(&llSec, &lUSec);
	lNow = (u32)jiffies;
	if (pstData->lNewTele == 1) {
		memcpy(abyLatchedTele1, pstData->pTele, DCF_TELE_BYTES);
		lTeleTick = (u32)pstData->lTeleJiffies;
		pstData->lNewTele = 0;
		bNew = 1;
	}
	byPhase = pstData->byHistoPhase;
	lAvgOffset = pstData->lAvgOffset;
	ZtUnlockRestore(lFlags);

	SubLocalOffset(&llSec, &lUSec, lLocalOffset1);
	pstTime->lSysSec = (s32)llSec;
	pstTime->lSysUSec = lUSec;

	if (!bNew)
		return -1;
	if (CalcTimeFromTele(abyLatchedTele1, &lT, &lTeleUSec) != 0)
		return -1;
	pstTime->lTeleSec = lT;
	pstTime->lTeleUSec = 0;
	lD = lT;

	/* whole seconds and fraction from the ticks since the minute mark */
	lK = lNow - lTeleTick;
	lE = (s32)((u32)lT + lK / DCF_SECOND_TICKS);
	lF = (s32)(lK % DCF_SECOND_TICKS) * DCF_TICK_USEC;

	/* sub-second position of the DCF77 second from the phase of the marks */
	if (byPhase > 100)
		lU = lUSec + 1000000 - DCF_BUCKET_USEC * byPhase;
	else
		lU = lUSec - DCF_BUCKET_USEC * byPhase;
	lU -= DCF_BUCKET_USEC / 2;
	if ((s8)byPhase <= 0 && lAvgOffset >= -2499 && lAvgOffset <= 2499)
		lU = lUSec - lAvgOffset;
	while (lU < 0) {
		lU += 1000000;
		lD--;
	}
	while (lU > 999999) {
		lU -= 1000000;
		lD++;
	}

	/* the ticks decide the whole seconds, rounded to the nearest */
	lG = (s32)((u32)lE - (u32)lD);
	if (lG > 2) {
		lD = (s32)((u32)lD + (u32)(lG - 2));
		lG = 2;
	}
	lR = lG * 1000000 + lF - lU;
	while (lR > 500000) {
		lD++;
		lR -= 1000000;
	}
	while (lR < -500000) {
		lD--;
		lR += 1000000;
	}
	pstTime->lDCFSec = lD;
	pstTime->lDCFUSec = lU;
	return 0;
}
