/*
 * libzebmii.so: preloaded into the twin's programs. The twin's eth0 is a veth,
 * which has no MII registers; this library answers SIOCGMIIPHY, SIOCGMIIREG
 * and SIOCSMIIREG for "eth0" from the PHY model (phymodel.c), fed with the
 * veth's real link state, and passes every other ioctl through unchanged.
 *
 * Link state: /sys/class/net/eth0/{carrier,speed,duplex} when the twin has
 * them, otherwise the interface flags (IFF_UP and IFF_RUNNING) and the
 * ethtool settings of the interface. Written control and advertisement
 * values are kept in a small state file (ZEB_MII_STATE, default
 * /run/zebmii-eth0) so that every program of the twin sees one PHY.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/ethtool.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "phymodel.h"

#define MII_IFNAME "eth0"
#define MII_STATE_DEFAULT "/run/zebmii-eth0"

typedef int (*tpfnIoctl)(int, unsigned long, ...);

static int RealIoctl(int nFd, unsigned long lRequest, void *pvArg) {
  static tpfnIoctl pfnReal;
  if (pfnReal == NULL)
    pfnReal = (tpfnIoctl)dlsym(RTLD_NEXT, "ioctl");
  if (pfnReal == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return pfnReal(nFd, lRequest, pvArg);
}

static const char *StatePath(void) {
  const char *psz = getenv("ZEB_MII_STATE");
  return psz != NULL && psz[0] != '\0' ? psz : MII_STATE_DEFAULT;
}

static void LoadState(tstPhyState *pstState) {
  PhyStateDefault(pstState);
  FILE *pstFile = fopen(StatePath(), "re");
  if (pstFile == NULL)
    return;
  unsigned int nControl, nAdvertise;
  if (fscanf(pstFile, "%x %x", &nControl, &nAdvertise) == 2) {
    pstState->wControl = (uint16_t)nControl;
    pstState->wAdvertise = (uint16_t)nAdvertise;
  }
  fclose(pstFile);
}

static void SaveState(const tstPhyState *pstState) {
  char szTemp[512];
  snprintf(szTemp, sizeof(szTemp), "%s.%d", StatePath(), (int)getpid());
  FILE *pstFile = fopen(szTemp, "we");
  if (pstFile == NULL)
    return;
  fprintf(pstFile, "%04x %04x\n", pstState->wControl, pstState->wAdvertise);
  if (fclose(pstFile) == 0)
    rename(szTemp, StatePath());
  else
    unlink(szTemp);
}

/* An integer from a sysfs file, or nDefault. */
static int ReadSysInt(const char *pszName, int nDefault) {
  char szPath[128], szText[32];
  snprintf(szPath, sizeof(szPath), "/sys/class/net/%s/%s", MII_IFNAME, pszName);
  FILE *pstFile = fopen(szPath, "re");
  if (pstFile == NULL)
    return nDefault;
  int nValue = nDefault;
  if (fgets(szText, sizeof(szText), pstFile) != NULL) {
    if (strncmp(szText, "full", 4) == 0)
      nValue = 1;
    else if (strncmp(szText, "half", 4) == 0)
      nValue = 0;
    else if (sscanf(szText, "%d", &nValue) != 1)
      nValue = nDefault;
  }
  fclose(pstFile);
  return nValue;
}

/* The interface's link; -1 (errno set) when there is no such interface. */
static int ReadLink(int nFd, tstPhyLink *pstLink) {
  struct ifreq stIfr;
  memset(&stIfr, 0, sizeof(stIfr));
  snprintf(stIfr.ifr_name, IFNAMSIZ, "%s", MII_IFNAME);
  if (RealIoctl(nFd, SIOCGIFFLAGS, &stIfr) != 0)
    return -1;
  const int bFlagsUp = (stIfr.ifr_flags & IFF_UP) && (stIfr.ifr_flags & IFF_RUNNING);
  pstLink->bCarrier = ReadSysInt("carrier", bFlagsUp) == 1 && bFlagsUp;
  pstLink->nSpeedMbit = ReadSysInt("speed", -1);
  pstLink->bFullDuplex = ReadSysInt("duplex", -1);
  if (pstLink->nSpeedMbit < 0 || pstLink->bFullDuplex < 0) {
    struct ethtool_cmd stCmd;
    memset(&stCmd, 0, sizeof(stCmd));
    stCmd.cmd = ETHTOOL_GSET;
    stIfr.ifr_data = (char *)&stCmd;
    if (RealIoctl(nFd, SIOCETHTOOL, &stIfr) == 0) {
      uint32_t lSpeed = ethtool_cmd_speed(&stCmd);
      if (pstLink->nSpeedMbit < 0 && lSpeed != (uint32_t)SPEED_UNKNOWN)
        pstLink->nSpeedMbit = (int)lSpeed;
      if (pstLink->bFullDuplex < 0 && stCmd.duplex != DUPLEX_UNKNOWN)
        pstLink->bFullDuplex = stCmd.duplex == DUPLEX_FULL;
    }
  }
  return 0;
}

static int IsModelled(const struct ifreq *pstIfr) {
  return pstIfr != NULL && strncmp(pstIfr->ifr_name, MII_IFNAME, IFNAMSIZ) == 0;
}

static int AnswerMii(int nFd, unsigned long lRequest, struct ifreq *pstIfr) {
  struct mii_ioctl_data *pstMii = (struct mii_ioctl_data *)&pstIfr->ifr_ifru;
  tstPhyLink stLink;
  if (ReadLink(nFd, &stLink) != 0)
    return -1;
  tstPhyState stState;
  LoadState(&stState);
  if (lRequest == SIOCGMIIPHY)
    pstMii->phy_id = PHYMODEL_ADDRESS;
  if (lRequest == SIOCSMIIREG) {
    if (pstMii->phy_id == PHYMODEL_ADDRESS) {
      PhyWriteRegister(&stState, pstMii->reg_num & 0x1F, pstMii->val_in);
      SaveState(&stState);
    }
    return 0;
  }
  /* Like the kernel's MII helper, SIOCGMIIPHY also reads the register. */
  pstMii->val_out = pstMii->phy_id == PHYMODEL_ADDRESS
                        ? PhyReadRegister(&stState, &stLink, pstMii->reg_num & 0x1F)
                        : 0xFFFF;
  return 0;
}

__attribute__((visibility("default"))) int ioctl(int nFd, unsigned long lRequest, ...) {
  va_list args;
  va_start(args, lRequest);
  void *pvArg = va_arg(args, void *);
  va_end(args);
  if ((lRequest == SIOCGMIIPHY || lRequest == SIOCGMIIREG || lRequest == SIOCSMIIREG) &&
      IsModelled((struct ifreq *)pvArg))
    return AnswerMii(nFd, lRequest, (struct ifreq *)pvArg);
  return RealIoctl(nFd, lRequest, pvArg);
}
