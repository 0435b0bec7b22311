/*
 * zeb_time - timer block and pin-control registers of the i.MX28.
 */
#include "zeb_time.h"
#include "hw_funct.h"

/* Both blocks are mapped with the same REGS_SIZE window, and every register offset below is
   relative to one of these bases. */
#define TIMROT_BASE 0x80068000UL
#define PINCTRL_BASE 0x80018000UL
#define REGS_SIZE 0x2000UL

/* Offsets of a register's set and clear aliases: writing a mask there changes only the bits in
   that mask. */
#define REG_SET 0x4
#define REG_CLR 0x8

/* timer block: version 2 (i.MX28) and version 1 layouts */
#define HW_TIMROT_VERSION 0x120
#define HW_TIMROT_TIMCTRL3_V2 (0x20 + 3 * 0x40)
#define HW_TIMROT_FIXED_COUNT3_V2 (0x40 + 3 * 0x40)
#define HW_TIMROT_TIMCTRL3_V1 (0x20 + 3 * 0x20)
#define HW_TIMROT_TIMCOUNT3_V1 (0x30 + 3 * 0x20)
#define BM_TIMCTRL_IRQ_EN (1 << 14)
#define BM_TIMCTRL_IRQ (1 << 15)
#define TIMCTRL_V1 0xC8 /* source 8, reload, update */
#define TIMCTRL_V2 0xCB /* source 32.768 kHz crystal, reload, update */
#define TIMCOUNT_V1 0xFFFF
#define FIXED_COUNT_V2 8 /* about 0.25 ms */

/* pin control: interrupt polarity of GPIO bank 2 */
#define HW_PINCTRL_IRQPOL2 (0x1300 + 2 * 0x10)
#define DCF_IN_PIN_MASK (1 << 21)

static void __iomem *pTimrotBase;
static void __iomem *pPinctrlBase;
/* Offset of timer 3's control register, chosen by InitPulseOutIRQ from the block version and used
   by the enable, disable and acknowledge helpers. */
static unsigned int nTimCtrl3;

/* Maps once and reuses the mapping on later calls; returns 0 when a mapping exists and -1 when
   ioremap failed. */
static int MapTimrot(void)
{
	if (!pTimrotBase)
		pTimrotBase = ioremap(TIMROT_BASE, REGS_SIZE);
	return pTimrotBase ? 0 : -1;
}

int MapPinctrl(void)
{
	if (!pPinctrlBase)
		pPinctrlBase = ioremap(PINCTRL_BASE, REGS_SIZE);
	return pPinctrlBase ? 0 : -1;
}

/* Resetting to NULL lets a later MapPinctrl map again, and SetDCFIrqPolarity does nothing in
   between. */
void UnmapPinctrl(void)
{
	if (pPinctrlBase)
		iounmap(pPinctrlBase);
	pPinctrlBase = NULL;
}

/* The top byte of the version register picks the layout: 1 selects version 1 with a count of
   0xFFFF, any other value version 2 with a fixed count of 8. Neither control value sets bit 14, so
   ticks start only with EnablePulseOutIRQ. */
int InitPulseOutIRQ(void)
{
	if (MapTimrot() != 0)
		return -1;
	if (request_irq(ZT_PULSE_IRQ, PulseOutInterupt, IRQF_TIMER, ZT_NAME, NULL) != 0) {
		iounmap(pTimrotBase);
		pTimrotBase = NULL;
		return -1;
	}
	timrot_major_version = readl(pTimrotBase + HW_TIMROT_VERSION) >> 24;
	if (timrot_major_version == 1) {
		nTimCtrl3 = HW_TIMROT_TIMCTRL3_V1;
		writel(TIMCTRL_V1, pTimrotBase + nTimCtrl3);
		writel(TIMCOUNT_V1, pTimrotBase + HW_TIMROT_TIMCOUNT3_V1);
	} else {
		nTimCtrl3 = HW_TIMROT_TIMCTRL3_V2;
		writel(TIMCTRL_V2, pTimrotBase + nTimCtrl3);
		writel(FIXED_COUNT_V2, pTimrotBase + HW_TIMROT_FIXED_COUNT3_V2);
	}
	return 0;
}

void FreePulseOutIRQ(void)
{
	free_irq(ZT_PULSE_IRQ, NULL);
	if (pTimrotBase)
		iounmap(pTimrotBase);
	pTimrotBase = NULL;
}

/* These three helpers do nothing before InitPulseOutIRQ has mapped the block or after
   FreePulseOutIRQ. */
void EnablePulseOutIRQ(void)
{
	if (pTimrotBase)
		writel(BM_TIMCTRL_IRQ_EN, pTimrotBase + nTimCtrl3 + REG_SET);
}

void DisablePulseOutIRQ(void)
{
	if (pTimrotBase)
		writel(BM_TIMCTRL_IRQ_EN, pTimrotBase + nTimCtrl3 + REG_CLR);
}

void AckPulseOutIRQ(void)
{
	if (pTimrotBase)
		writel(BM_TIMCTRL_IRQ, pTimrotBase + nTimCtrl3 + REG_CLR);
}

void SetPulseLine(int nLevel)
{
	gpio_set_value(ZT_GPIO_PULSE_OUT, nLevel);
}

/* Arms the DCF77 input's interrupt for the next edge: rising or falling. */
void SetDCFIrqPolarity(int bRising)
{
	/* Setting the pin's bit selects rising edges and clearing it selects falling edges; this does
	   nothing while pin control is unmapped. */
	if (pPinctrlBase)
		writel(DCF_IN_PIN_MASK, pPinctrlBase + HW_PINCTRL_IRQPOL2 + (bRising ? REG_SET : REG_CLR));
}
