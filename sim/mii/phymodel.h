/*
 * Standard PHY registers (IEEE 802.3 clause 22) of a modelled transceiver,
 * derived from the link state of the interface it sits on.
 */
#ifndef PHYMODEL_H
#define PHYMODEL_H

#include <stdint.h>

/* The address the model answers on. */
#define PHYMODEL_ADDRESS 1

/* What the interface tells about its link. */
typedef struct {
  int bCarrier;     /* link up */
  int nSpeedMbit;   /* -1 when unknown */
  int bFullDuplex;  /* -1 when unknown */
} tstPhyLink;

/* What software has written (kept between calls and processes). */
typedef struct {
  uint16_t wControl;   /* register 0 */
  uint16_t wAdvertise; /* register 4 */
} tstPhyState;

/* The state of a PHY after power-up: auto-negotiation on, all four modes
 * advertised. */
void PhyStateDefault(tstPhyState *pstState);
/* Value of register nReg (0..31). */
uint16_t PhyReadRegister(const tstPhyState *pstState, const tstPhyLink *pstLink, int nReg);
/* A write to register nReg; self-clearing bits are dropped, a reset
 * restores the power-up state. */
void PhyWriteRegister(tstPhyState *pstState, int nReg, uint16_t wValue);

#endif
