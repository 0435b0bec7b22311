/*
 * zeb_time - the i.MX28 blocks the module drives directly: timer 3 of the
 * timer block (pulse interrupt) and the pin-control interrupt polarity of the
 * DCF77 input, plus the GPIO lines it uses.
 */
#ifndef ZEB_TIME_HW_FUNCT_H
#define ZEB_TIME_HW_FUNCT_H

#include "compat.h"

#define ZT_GPIO_DCF_IN 85   /* bank 2, pin 21 */
#define ZT_GPIO_PULSE_OUT 84 /* bank 2, pin 20 */
#define ZT_PULSE_IRQ 51     /* timer 3 */

int InitPulseOutIRQ(void);
void FreePulseOutIRQ(void);
void EnablePulseOutIRQ(void);
void DisablePulseOutIRQ(void);
void AckPulseOutIRQ(void);
void SetPulseLine(int nLevel);
int MapPinctrl(void);
void UnmapPinctrl(void);
void SetDCFIrqPolarity(int bRising);
irqreturn_t PulseOutInterupt(int nIrq, void *pDev);

#endif
