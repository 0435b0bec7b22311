// The link code from PHY register values, the control value of a fixed link
// mode, and the twin's PHY model feeding the same decoder.
#include <gtest/gtest.h>

#include <linux/mii.h>

#include "netadmin.h"

extern "C" {
#include "phymodel.h"
}

namespace {

constexpr uint16_t ABILITIES = 0x7809; // 10/100 half/full, AN able, extended
// Register 1 value of a PHY whose link is up and whose autonegotiation is complete.
constexpr uint16_t LINKED = ABILITIES | BMSR_LSTATUS | BMSR_ANEGCOMPLETE;
constexpr uint16_t ADV_ALL = 0x01E1;

// One decoder input: the control, status, advertisement and partner registers, and the link code
// expected from them.
struct tstCodeCase {
  const char *pszName;
  uint16_t wBMCR, wBMSR, wAdvertise, wPartner;
  uint16_t wCode;
};

TEST(LinkCode, FromRegisters) {
  // The cases that differ only in status bits show what those bits do: the _up and _down pair
  // gives 0x87 and 0x83, and adding the jabber or remote-fault bit to a linked status also gives
  // the down code 0x83.
  const tstCodeCase astCases[] = {
      {"an_100full_and_10half_up", BMCR_ANENABLE, LINKED, ADV_ALL, 0x4121, 0x87},
      {"an_100full_and_10half_down", BMCR_ANENABLE, ABILITIES, ADV_ALL, 0x4121, 0x83},
      {"an_no_partner_ack", BMCR_ANENABLE, LINKED, ADV_ALL, 0x01E1, 0x84},
      {"an_common_10full", BMCR_ANENABLE, LINKED, ADV_ALL, 0x4041, 0x86},
      {"an_common_10half", BMCR_ANENABLE, LINKED, ADV_ALL, 0x4021, 0x84},
      {"an_common_100half", BMCR_ANENABLE, LINKED, ADV_ALL, 0x4081, 0x85},
      {"an_common_t4", BMCR_ANENABLE, LINKED, 0x0201, 0x4201, 0x85},
      {"an_we_advertise_10_only", BMCR_ANENABLE, LINKED, 0x0061, 0x41E1, 0x86},
      {"fixed_100full", BMCR_SPEED100 | BMCR_FULLDPLX, LINKED, ADV_ALL, 0x4021, 0x07},
      {"fixed_10half_down", 0, ABILITIES, ADV_ALL, 0x41E1, 0x00},
      {"fixed_10full", BMCR_FULLDPLX, ABILITIES | BMSR_LSTATUS, ADV_ALL, 0, 0x06},
      {"jabber_is_not_link", BMCR_ANENABLE, LINKED | BMSR_JCD, ADV_ALL, 0x4121, 0x83},
      {"remote_fault_is_not_link", BMCR_ANENABLE, LINKED | BMSR_RFAULT, ADV_ALL, 0x4121, 0x83},
  };
  for (const tstCodeCase &stCase : astCases) {
    SCOPED_TRACE(stCase.pszName);
    // Indexed by MII register number: 0 control, 1 status, 4 advertisement and 5 link partner; the
    // other registers stay zero.
    const uint16_t awReg[8] = {stCase.wBMCR, stCase.wBMSR, 0, 0, stCase.wAdvertise, stCase.wPartner, 0, 0};
    EXPECT_EQ(LinkCodeFromMiiRegs(awReg), stCase.wCode);
  }
}

TEST(LinkCode, FixedModeControl) {
  struct tstCase {
    uint16_t wBMCR;
    int nMode;
    uint16_t wControl;
  };
  // From 0x3140, the result holds only the mode's bits: none for mode 0, 0x2000 for mode 1, 0x0100
  // for mode 2 and both for mode 3.
  const tstCase astCases[] = {
      {0x3140, 0, 0x0000}, {0x3140, 1, 0x2000}, {0x3140, 2, 0x0100},
      {0x3140, 3, 0x2100}, {0x1800, 2, 0x0900}, // power-down bit kept, AN bit cleared
  };
  for (const tstCase &stCase : astCases) {
    SCOPED_TRACE(stCase.nMode);
    EXPECT_EQ(MiiFixedModeControl(stCase.wBMCR, stCase.nMode), stCase.wControl);
  }
}

// Reads registers 0 to 7 from the model as the driver would, then feeds them to the same decoder
// that the register table tests.
uint16_t ModelCode(const tstPhyState &stState, const tstPhyLink &stLink) {
  uint16_t awReg[8];
  for (int n = 0; n < 8; ++n)
    awReg[n] = PhyReadRegister(&stState, &stLink, n);
  return LinkCodeFromMiiRegs(awReg);
}

TEST(PhyModel, LinkStateGivesCode) {
  struct tstCase {
    const char *pszName;
    tstPhyLink stLink;
    uint16_t wCode;
  };
  const tstCase astCases[] = {
      {"veth_10g_full_up", {1, 10000, 1}, 0x87},
      {"unknown_speed_up", {1, -1, -1}, 0x87}, // unknown: a partner offering every mode
      {"10_half_up", {1, 10, 0}, 0x84},
      {"100_full_up", {1, 100, 1}, 0x87},
      {"down", {0, 10000, 1}, 0x80},
  };
  for (const tstCase &stCase : astCases) {
    SCOPED_TRACE(stCase.pszName);
    // Each case starts from a default model state, so no write carries over from one case to the
    // next.
    tstPhyState stState;
    PhyStateDefault(&stState);
    EXPECT_EQ(ModelCode(stState, stCase.stLink), stCase.wCode);
  }
}

TEST(PhyModel, WrittenModesAndReset) {
  const tstPhyLink stUp = {1, 10000, 1};
  tstPhyState stState;
  PhyStateDefault(&stState);
  // The mode is applied to the model's current control value, so any bits it does not set are
  // taken from there; the steps below share one state and depend on this order.
  PhyWriteRegister(&stState, MII_BMCR, MiiFixedModeControl(stState.wControl, 2));
  EXPECT_EQ(ModelCode(stState, stUp), 0x06);
  PhyWriteRegister(&stState, MII_ADVERTISE, 0x0061); // 10 Mbit/s only
  // With only 10 Mbit/s advertised, a restarted negotiation gives 0x86, the code the register
  // table gives for the same advertisement.
  PhyWriteRegister(&stState, MII_BMCR, BMCR_ANENABLE | BMCR_ANRESTART);
  EXPECT_EQ(PhyReadRegister(&stState, &stUp, MII_BMCR), BMCR_ANENABLE) << "restart bit clears itself";
  EXPECT_EQ(ModelCode(stState, stUp), 0x86);
  // After a reset the code matches a fresh default state with this link, 0x87, so the 10 Mbit/s
  // limit no longer applies.
  PhyWriteRegister(&stState, MII_BMCR, BMCR_RESET);
  EXPECT_EQ(ModelCode(stState, stUp), 0x87);
  PhyWriteRegister(&stState, MII_BMCR, BMCR_ANENABLE | BMCR_PDOWN);
  EXPECT_EQ(ModelCode(stState, stUp) & LINK_UP, 0) << "a powered-down PHY has no link";
}

} // namespace
