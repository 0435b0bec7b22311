/*
 * zeb_time - small helpers: open counters, the source offset, GPIO byte ports.
 */
#include "zeb_time.h"

/* Release side of a minor's open counter; it never stays negative. */
void DecOpenCounter(s16 *pnCounter)
{
	(*pnCounter)--;
	if (*pnCounter < 0)
		*pnCounter = 0;
}

/*
 * Subtracts the source offset (ms) from a time value: whole seconds and the
 * millisecond rest separately (both truncated toward zero), then brings the
 * microseconds back into 0 ... 999 999 once.
 */
void SubLocalOffset(s64 *pllSec, s32 *plUSec, s32 lOffsetMs)
{
	*pllSec -= lOffsetMs / 1000;
	*plUSec -= (lOffsetMs % 1000) * 1000;
	if (*plUSec < 0) {
		*plUSec += 1000000;
		(*pllSec)--;
	} else if (*plUSec > 999999) {
		*plUSec -= 1000000;
		(*pllSec)++;
	}
}

/* ---- GPIO byte ports: bit i of the byte belongs to the i-th line ---- */

static int InitGPIOPin(unsigned int nLine, u8 byDirection, int nLevel)
{
	if (byDirection == 1) {
		if (gpio_request(nLine, ZT_NAME) == 0 && gpio_direction_output(nLine, nLevel) == 0)
			return 0;
		if (nLevel)
			ZtLog("<6>InitGPIOPin out high failed pin %i\n", nLine);
		else
			ZtLog("<6>InitGPIOPin out low failed pin %i\n", nLine);
		return -1;
	}
	if (gpio_request(nLine, ZT_NAME) == 0 && gpio_direction_input(nLine) == 0)
		return 0;
	ZtLog("<6>InitGPIOPin in failed pin %i\n", nLine);
	return -1;
}

int InitGPIOPort_ByteA(const u8 *pabyLines, u8 byDirection, u8 byInit)
{
	int i, nRet = 0;

	for (i = 0; i < 8; i++)
		if (InitGPIOPin(pabyLines[i], byDirection, (byInit >> i) & 1) != 0)
			nRet = -1;
	return nRet;
}

u8 ReadGPIOPort_ByteA(const u8 *pabyLines)
{
	int i;
	u8 byValue = 0;

	for (i = 0; i < 8; i++)
		if (gpio_get_value(pabyLines[i]))
			byValue |= (u8)(1 << i);
	return byValue;
}

void WriteGPIOPort_ByteA(const u8 *pabyLines, u8 byValue)
{
	int i;

	for (i = 0; i < 8; i++)
		gpio_set_value(pabyLines[i], (byValue >> i) & 1);
}

void FreeGPIOPort_ByteA(const u8 *pabyLines)
{
	int i;

	for (i = 0; i < 8; i++)
		gpio_free(pabyLines[i]);
}

/* Eight consecutive lines from the first one; the number wraps from 255 to 0. */
static void ConsecutiveLines(u8 byFirstLine, u8 *pabyLines)
{
	int i;

	for (i = 0; i < 8; i++)
		pabyLines[i] = (u8)(byFirstLine + i);
}

int InitGPIOPort_Byte(u8 byFirstLine, u8 byDirection, u8 byInit)
{
	u8 abyLines[8];

	ConsecutiveLines(byFirstLine, abyLines);
	return InitGPIOPort_ByteA(abyLines, byDirection, byInit);
}

u8 ReadGPIOPort_Byte(u8 byFirstLine)
{
	u8 abyLines[8];

	ConsecutiveLines(byFirstLine, abyLines);
	return ReadGPIOPort_ByteA(abyLines);
}

void WriteGPIOPort_Byte(u8 byFirstLine, u8 byValue)
{
	u8 abyLines[8];

	ConsecutiveLines(byFirstLine, abyLines);
	WriteGPIOPort_ByteA(abyLines, byValue);
}

void FreeGPIOPort_Byte(u8 byFirstLine)
{
	u8 abyLines[8];

	ConsecutiveLines(byFirstLine, abyLines);
	FreeGPIOPort_ByteA(abyLines);
}

EXPORT_SYMBOL(InitGPIOPort_Byte);
EXPORT_SYMBOL(InitGPIOPort_ByteA);
EXPORT_SYMBOL(ReadGPIOPort_Byte);
EXPORT_SYMBOL(ReadGPIOPort_ByteA);
EXPORT_SYMBOL(WriteGPIOPort_Byte);
EXPORT_SYMBOL(WriteGPIOPort_ByteA);
EXPORT_SYMBOL(FreeGPIOPort_Byte);
EXPORT_SYMBOL(FreeGPIOPort_ByteA);
