/*
 * Network and services administration shared by zebapp and zebmenu: writes
 * the network configuration files and restarts networking, reads back the
 * live state of the Ethernet interface, sets and reads the PHY's link mode
 * through the MII registers, writes the web server's configuration, keeps
 * its certificate and switches the network services.
 */
#ifndef NETADMIN_H
#define NETADMIN_H

#include <linux/mii.h>
#include <net/if.h>

#include <cstddef>
#include <cstdint>

#include "cfgrecords.h"

/* Log of the program that links these helpers (zebapp, zebmenu). */
void PrintLogMsg(int nLevel, const char *pszText);

inline constexpr int NETADMIN_LOG_ERROR = 3;
inline constexpr int NETADMIN_LOG_INFO = 6;

/* Live state of an interface as texts (zero-terminated). */
struct tstNetworkData {
  char szIPAddress[20];
  char szGateway[20];
  char szNameServer[64];
  char szNetmask[20];
  char szMAC[20];
  char szBroadcast[20];
  char szSearchDomain[64];
  char szHostname[64];
  char szIPv6LinkLocal[64];
  char aszIPv6[4][64];
  char szIPv6Gateway[64];
};
static_assert(sizeof(tstNetworkData) == 676, "tstNetworkData is 676 bytes");

/* One field of tstNetworkData with the text it holds before anything is
 * found. */
struct tstNetworkDataField {
  size_t nOffset;
  size_t nWidth;
  const char *pszInitial;
};
inline constexpr const char *NWDATA_NO_INFO = "no info";
inline constexpr const char *NWDATA_NO_GW = "no gw";
inline constexpr tstNetworkDataField NW_DATA_FIELDS[] = {
    {offsetof(tstNetworkData, szIPAddress), 20, NWDATA_NO_INFO},
    {offsetof(tstNetworkData, szGateway), 20, NWDATA_NO_INFO},
    {offsetof(tstNetworkData, szNameServer), 64, NWDATA_NO_INFO},
    {offsetof(tstNetworkData, szNetmask), 20, NWDATA_NO_INFO},
    {offsetof(tstNetworkData, szMAC), 20, NWDATA_NO_INFO},
    {offsetof(tstNetworkData, szBroadcast), 20, NWDATA_NO_INFO},
    {offsetof(tstNetworkData, szSearchDomain), 64, NWDATA_NO_INFO},
    {offsetof(tstNetworkData, szHostname), 64, NWDATA_NO_INFO},
    {offsetof(tstNetworkData, szIPv6LinkLocal), 64, NWDATA_NO_INFO},
    {offsetof(tstNetworkData, aszIPv6[0]), 64, NWDATA_NO_INFO},
    {offsetof(tstNetworkData, aszIPv6[1]), 64, NWDATA_NO_INFO},
    {offsetof(tstNetworkData, aszIPv6[2]), 64, NWDATA_NO_INFO},
    {offsetof(tstNetworkData, aszIPv6[3]), 64, NWDATA_NO_INFO},
    {offsetof(tstNetworkData, szIPv6Gateway), 64, NWDATA_NO_GW},
};

/* MII access context of one interface. */
struct tstNW_IFInfo {
  int nSock;
  char szIfName[IFNAMSIZ];
  struct ifreq stIfr;     /* its data area holds the mii_ioctl_data */
  bool bNewIoctls;        /* standard MII ioctls (true) or device-private */
};

/* Link code bits (also the requested link mode). */
inline constexpr uint16_t LINK_100MBIT = 0x0001;
inline constexpr uint16_t LINK_FULL_DUPLEX = 0x0002;
inline constexpr uint16_t LINK_UP = 0x0004;
inline constexpr uint16_t LINK_AUTONEG = 0x0080;

/* Writes the network files, restarts networking and the DHCPv6 client; 0,
 * or -1 when a file cannot be written or a value is refused. May empty an
 * unusable IPv6 address or gateway and replaces a 0.0.0.0 mask in the record.
 * *pnWatchdog is set to 0 after each long step. */
int ResetNetwork(tstNWConfig *pstNW, int *pnWatchdog);

/* Fills the record with the live state of the interface; 0, or -1 when the
 * socket or a file cannot be opened (the fields found until then stay). */
int GetNetworkData(const char *pszIfName, tstNetworkData *pstData);

/* Programs the PHY's link mode; 0, or 1 when the socket or MII access fails. */
int ResetNWInterface(int nIfIndex, int nLinkMode);
/* The link code, or -1 when the socket or the MII access fails. */
int GetNWLinkInfo(int nIfIndex);

int show_basic_mii(tstNW_IFInfo *pstInfo);
int mdio_read(tstNW_IFInfo *pstInfo, int nPhy, int nReg);
void mdio_write(tstNW_IFInfo *pstInfo, int nPhy, int nReg, int nValue);

/* The link code from MII registers 0..7 (first reading of register 1). */
uint16_t LinkCodeFromMiiRegs(const uint16_t *pawReg);
/* New control register value for a fixed link mode. */
uint16_t MiiFixedModeControl(uint16_t wBMCR, int nLinkMode);

/* Switches SSH, FTP, telnet and the web server; the status of the last
 * command. */
int ResetNetworkServices(const tstNWServices *pstServices);
/* Writes the web server configuration for the HTTPS port; 0 or -1. */
int WriteHTTPConf(unsigned int nPort);
/* Checks the certificate's age and renews it in the background when needed. */
void CheckAndRenewCert();
/* Age of the certificate in whole days (a certificate dated ahead of the
 * clock counts as 0), or -1 when there is none. */
long HttpCertAgeDays();
/* Generates a new certificate now (waits for openssl, replaces the PEM file
 * only when a complete new one exists, restarts the web server); 0 or -1. */
int RenewHttpCert();

/* Commands run by this module. Tests replace them to watch what would run. */
struct tstNetAdminHooks {
  int (*pfnSystem)(const char *pszCommand);        /* through the shell, waited for */
  int (*pfnStartDetached)(const char *pszCommand); /* detached, not waited for */
};
/* Null restores the real ones. */
void SetNetAdminHooks(const tstNetAdminHooks *pstHooks);
const tstNetAdminHooks &NetAdminHooks();

#endif
