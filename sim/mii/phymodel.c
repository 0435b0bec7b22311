/*
 * Models the registers of a clause-22 PHY. Only control and advertisement are stored, in
 * tstPhyState; status, partner ability and expansion are computed on each read from that state and
 * the tstPhyLink. Writes change only the stored state, and auto-negotiation shows as complete as
 * soon as the link is up.
 */
#include "phymodel.h"

#include <linux/mii.h>

/* Made-up identifier of the modelled transceiver. */
#define PHY_ID1 0x0123
#define PHY_ID2 0x4560
#define ADVERTISE_ALL_MODES (ADVERTISE_10HALF | ADVERTISE_10FULL | ADVERTISE_100HALF | ADVERTISE_100FULL)
/* 10/100 half and full duplex, auto-negotiation, extended registers. */
#define BMSR_ABILITIES                                                                                    \
  (BMSR_100FULL | BMSR_100HALF | BMSR_10FULL | BMSR_10HALF | BMSR_ANEGCAPABLE | BMSR_ERCAP)

void PhyStateDefault(tstPhyState *pstState) {
  pstState->wControl = BMCR_ANENABLE;
  pstState->wAdvertise = ADVERTISE_ALL_MODES | ADVERTISE_CSMA;
}

/* The partner's advertisement: what a partner of the interface's speed and
 * duplex offers. */
static uint16_t PartnerAbility(const tstPhyLink *pstLink) {
  /* Unknown values count as present: duplex -1 is nonzero and so counts as full, and speed -1
     keeps the 100 Mbit modes. Full duplex at 10 Mbit gives 10HALF|10FULL. */
  uint16_t wModes = ADVERTISE_10HALF | ADVERTISE_100HALF;
  if (pstLink->bFullDuplex != 0)
    wModes |= ADVERTISE_10FULL | ADVERTISE_100FULL;
  if (pstLink->nSpeedMbit == 10)
    wModes &= (uint16_t)~(ADVERTISE_100HALF | ADVERTISE_100FULL);
  return (uint16_t)(LPA_LPACK | wModes | ADVERTISE_CSMA);
}

uint16_t PhyReadRegister(const tstPhyState *pstState, const tstPhyLink *pstLink, int nReg) {
  const int bAutoneg = (pstState->wControl & BMCR_ANENABLE) != 0;
  /* Power-down or isolate reports the link as down even when there is carrier. */
  const int bLink = pstLink->bCarrier && (pstState->wControl & (BMCR_PDOWN | BMCR_ISOLATE)) == 0;
  switch (nReg) {
  case MII_BMCR:
    return pstState->wControl;
  case MII_BMSR: {
    uint16_t wStatus = BMSR_ABILITIES;
    if (bLink)
      wStatus |= BMSR_LSTATUS;
    if (bLink && bAutoneg)
      wStatus |= BMSR_ANEGCOMPLETE;
    return wStatus;
  }
  case MII_PHYSID1:
    return PHY_ID1;
  case MII_PHYSID2:
    return PHY_ID2;
  case MII_ADVERTISE:
    return pstState->wAdvertise;
  case MII_LPA:
    return bLink && bAutoneg ? PartnerAbility(pstLink) : 0;
  case MII_EXPANSION:
    return bLink && bAutoneg ? EXPANSION_NWAY : 0;
  default:
    return 0;
  }
}

void PhyWriteRegister(tstPhyState *pstState, int nReg, uint16_t wValue) {
  switch (nReg) {
  case MII_BMCR:
    /* A reset ignores every other bit of the written value. */
    if (wValue & BMCR_RESET) {
      PhyStateDefault(pstState);
      return;
    }
    /* The restart bit is self-clearing, so it is never stored. */
    pstState->wControl = wValue & (uint16_t)~BMCR_ANRESTART;
    break;
  case MII_ADVERTISE:
    pstState->wAdvertise = wValue;
    break;
  /* Writes to the other registers, including status and IDs, are discarded. */
  default:
    break;
  }
}
