/*
 * The Ethernet PHY's link mode through the MII registers: set a fixed mode or
 * auto-negotiation, read back speed, duplex and link state as the link code.
 */
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "netadmin.h"
#include "nwinternal.h"
#include "nwtexts.h"

namespace {

// show_basic_mii reads registers 0 through 7. MII_BMCR, MII_BMSR, MII_ADVERTISE and MII_LPA, as
// used by LinkCodeFromMiiRegs, must lie within this count.
constexpr int MII_REG_COUNT = 8;
/* Common abilities, in the order that decides speed and duplex. */
struct tstAbility {
  // Ability bit, looked for in the mask of both sides' advertisements.
  uint16_t wBit;
  // Link code bits for that ability. 10 Mbit/s has no speed bit, so 10 half duplex is 0.
  uint16_t wCode;
};
// The loop takes the first match, so the best common mode wins. Example: advertise 0x01E1 and
// partner 0x40A1 share 0x00A0. 100HALF is found before 10HALF, giving LINK_100MBIT.
constexpr tstAbility ABILITY_ORDER[] = {
    {ADVERTISE_100FULL, LINK_100MBIT | LINK_FULL_DUPLEX},
    {ADVERTISE_100BASE4, LINK_100MBIT},
    {ADVERTISE_100HALF, LINK_100MBIT},
    {ADVERTISE_10FULL, LINK_FULL_DUPLEX},
    {ADVERTISE_10HALF, 0},
};
/* Register 1 masked with link, jabber and remote fault: only link set. */
constexpr uint16_t BMSR_LINK_MASK = BMSR_LSTATUS | BMSR_JCD | BMSR_RFAULT;
/* Auto-negotiation advertises 100 Mbit/s full duplex and the 802.3 selector. */
constexpr uint16_t ADVERTISE_AUTO_ADD = ADVERTISE_100FULL | ADVERTISE_CSMA;

// The mii_ioctl_data lies in the ifreq's union. The phy_id that OpenPhy obtains therefore stays in
// place, and each register ioctl rewrites reg_num and the values in that same area.
struct mii_ioctl_data *MiiData(tstNW_IFInfo *pstInfo) {
  return reinterpret_cast<struct mii_ioctl_data *>(&pstInfo->stIfr.ifr_ifru);
}

/* Socket and PHY address of eth<index>; 0, or -1 after the messages. */
int OpenPhy(int nIfIndex, tstNW_IFInfo *pstInfo, const char *pszSockText, const char *pszPhyText) {
  // Zeroing clears the union before the PHY query, and it gives bNewIoctls a defined value.
  std::memset(pstInfo, 0, sizeof(*pstInfo));
  std::snprintf(pstInfo->szIfName, sizeof(pstInfo->szIfName), "eth%d", nIfIndex);
  pstInfo->nSock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (pstInfo->nSock < 0) {
    NwSysError(pszSockText);
    return -1;
  }
  std::snprintf(pstInfo->stIfr.ifr_name, IFNAMSIZ, "%s", pstInfo->szIfName);
  // The standard MII ioctl is tried first, then the device-private one. bNewIoctls records which
  // succeeded, so mdio_read and mdio_write use the matching request family.
  if (ioctl(pstInfo->nSock, SIOCGMIIPHY, &pstInfo->stIfr) == 0) {
    pstInfo->bNewIoctls = true;
    return 0;
  }
  if (ioctl(pstInfo->nSock, SIOCDEVPRIVATE, &pstInfo->stIfr) == 0) {
    pstInfo->bNewIoctls = false;
    return 0;
  }
  // On failure the socket is closed and nSock reset here, so callers close it only after a 0
  // return.
  std::fprintf(stderr, pszPhyText, pstInfo->szIfName, std::strerror(errno));
  close(pstInfo->nSock);
  pstInfo->nSock = -1;
  return -1;
}

} // namespace

int mdio_read(tstNW_IFInfo *pstInfo, int nPhy, int nReg) {
  struct mii_ioctl_data *pstMii = MiiData(pstInfo);
  pstMii->phy_id = static_cast<uint16_t>(nPhy);
  pstMii->reg_num = static_cast<uint16_t>(nReg);
  unsigned long lRequest = pstInfo->bNewIoctls ? SIOCGMIIREG : SIOCDEVPRIVATE + 1;
  if (ioctl(pstInfo->nSock, lRequest, &pstInfo->stIfr) < 0) {
    std::fprintf(stderr, TXT_MII_READ, pstInfo->stIfr.ifr_name, std::strerror(errno));
    return -1;
  }
  // val_out is 16-bit, so a successful read is never negative. Callers can rely on -1 alone
  // meaning failure.
  return pstMii->val_out;
}

void mdio_write(tstNW_IFInfo *pstInfo, int nPhy, int nReg, int nValue) {
  struct mii_ioctl_data *pstMii = MiiData(pstInfo);
  pstMii->phy_id = static_cast<uint16_t>(nPhy);
  pstMii->reg_num = static_cast<uint16_t>(nReg);
  pstMii->val_in = static_cast<uint16_t>(nValue);
  unsigned long lRequest = pstInfo->bNewIoctls ? SIOCSMIIREG : SIOCDEVPRIVATE + 2;
  // A failed write is only printed; the caller gets no status and goes on.
  if (ioctl(pstInfo->nSock, lRequest, &pstInfo->stIfr) < 0)
    std::fprintf(stderr, TXT_MII_WRITE, pstInfo->stIfr.ifr_name, std::strerror(errno));
}

uint16_t LinkCodeFromMiiRegs(const uint16_t *pawReg) {
  uint16_t wCode = 0;
  if (pawReg[MII_LPA] & LPA_LPACK) {
    // 0x03E0 keeps bits 5 through 9, the 10 half up to 100BASE-T4 ability bits. Without the
    // partner's acknowledge bit no common mode is taken and the speed stays 0.
    const uint16_t wCommon = pawReg[MII_ADVERTISE] & pawReg[MII_LPA] & 0x03E0;
    for (const tstAbility &stAbility : ABILITY_ORDER) {
      if (wCommon & stAbility.wBit) {
        wCode = stAbility.wCode;
        break;
      }
    }
  }
  // With auto-negotiation off, the negotiated result is dropped and the forced speed and duplex
  // bits of register 0 decide.
  if (pawReg[MII_BMCR] & BMCR_ANENABLE) {
    wCode |= LINK_AUTONEG;
  } else {
    wCode = 0;
    if (pawReg[MII_BMCR] & BMCR_SPEED100)
      wCode |= LINK_100MBIT;
    if (pawReg[MII_BMCR] & BMCR_FULLDPLX)
      wCode |= LINK_FULL_DUPLEX;
  }
  // Up only when link status is set and jabber and remote fault are clear. Example: 0x782D has bit
  // 2 set and bits 1 and 4 clear, so it reads as up.
  if ((pawReg[MII_BMSR] & BMSR_LINK_MASK) == BMSR_LSTATUS)
    wCode |= LINK_UP;
  return wCode;
}

uint16_t MiiFixedModeControl(uint16_t wBMCR, int nLinkMode) {
  // Speed, duplex, auto-negotiation and gigabit bits are cleared, so a fixed mode is only 10 or
  // 100 Mbit/s and all other control bits are kept. Example: 0x3100 with LINK_FULL_DUPLEX gives
  // 0x0100.
  uint16_t wControl = wBMCR & ~(BMCR_SPEED100 | BMCR_ANENABLE | BMCR_FULLDPLX | BMCR_SPEED1000);
  if (nLinkMode & LINK_100MBIT)
    wControl |= BMCR_SPEED100;
  if (nLinkMode & LINK_FULL_DUPLEX)
    wControl |= BMCR_FULLDPLX;
  return wControl;
}

int show_basic_mii(tstNW_IFInfo *pstInfo) {
  const int nPhy = MiiData(pstInfo)->phy_id;
  uint16_t awReg[MII_REG_COUNT];
  bool bControlRead = true;
  for (int n = 0; n < MII_REG_COUNT; ++n) {
    // A failed read stores -1 as 0xFFFF. That value also triggers the absent-PHY message below.
    int nValue = mdio_read(pstInfo, nPhy, n);
    if (nValue < 0 && (n == MII_BMCR || n == MII_BMSR))
      bControlRead = false;
    awReg[n] = static_cast<uint16_t>(nValue);
  }
  if (awReg[MII_BMCR] == 0xFFFF || awReg[MII_BMSR] == 0)
    std::printf("%s", TXT_MII_ABSENT);
  for (const tstMiiControlMessage &stMsg : MII_CONTROL_MESSAGES)
    if (awReg[MII_BMCR] & stMsg.wBit)
      std::printf("%s", stMsg.pszText);
  // A second read clears the latched bits for the next call.
  mdio_read(pstInfo, nPhy, MII_BMSR);
  // Without the control and status registers there is no link state to tell.
  if (!bControlRead)
    return -1;
  // awReg holds the first reading of the status register. Its link bit latches low, so LINK_UP
  // means the link has not dropped since the previous read.
  return LinkCodeFromMiiRegs(awReg);
}

int ResetNWInterface(int nIfIndex, int nLinkMode) {
  tstNW_IFInfo stInfo;
  if (OpenPhy(nIfIndex, &stInfo, TXT_RNI_SOCKET, TXT_RNI_MIIPHY) != 0)
    return 1;
  const int nPhy = MiiData(&stInfo)->phy_id;
  // The current control value is read first so that bits not touched by the mode survive the
  // write.
  int nControl = mdio_read(&stInfo, nPhy, MII_BMCR);
  if (nControl < 0) {
    close(stInfo.nSock);
    return 1;
  }
  uint16_t wControl;
  if (nLinkMode & LINK_AUTONEG) {
    int nAdvertise = mdio_read(&stInfo, nPhy, MII_ADVERTISE);
    if (nAdvertise < 0) {
      close(stInfo.nSock);
      return 1;
    }
    // Bits are only added, never removed, so abilities advertised before stay advertised.
    mdio_write(&stInfo, nPhy, MII_ADVERTISE, nAdvertise | ADVERTISE_AUTO_ADD);
    wControl = static_cast<uint16_t>(nControl) | BMCR_ANENABLE;
  } else {
    wControl = MiiFixedModeControl(static_cast<uint16_t>(nControl), nLinkMode);
  }
  mdio_write(&stInfo, nPhy, MII_BMCR, wControl);
  close(stInfo.nSock);
  return 0;
}

int GetNWLinkInfo(int nIfIndex) {
  tstNW_IFInfo stInfo;
  if (OpenPhy(nIfIndex, &stInfo, TXT_LINK_SOCKET, TXT_LINK_MIIPHY) != 0)
    return -1;
  int nCode = show_basic_mii(&stInfo);
  close(stInfo.nSock);
  // -1 covers a socket or PHY failure, and also an unreadable control or status register.
  return nCode < 0 ? -1 : (nCode & 0xFFFF);
}
