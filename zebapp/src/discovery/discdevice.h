/*
 * Where the discovery code learns about the device: eth0's network data, the
 * product data in the shared buffer and the applied network configuration;
 * and how it runs its shell commands. Both can be replaced (tests).
 */
#ifndef DISCDEVICE_H
#define DISCDEVICE_H

#include "discresponder.h"

struct tstDiscHooks {
  /* Fills the device record; false when eth0's MAC address cannot be read. */
  bool (*pfnReadDevice)(tstDiscDevice *pstDevice);
  /* Runs a fixed shell command line; returns its status. */
  int (*pfnRunCommand)(const char *pszCommand);
};

/* Null (or null entries) restore the device's own behaviour. */
void SetDiscHooks(const tstDiscHooks *pstHooks);

bool DiscReadDevice(tstDiscDevice *pstDevice);
int DiscRunCommand(const char *pszCommand);

/* Parses the texts of eth0's network data: MAC "%x.%x.%x.%x.%x.%x", IPv4
 * address and mask (or "no info"), link-local address with "/prefix". False
 * when the MAC does not give six numbers. */
bool DiscDeviceFromTexts(const char *pszMac, const char *pszIPv4, const char *pszMask,
                         const char *pszLinkLocal, tstDiscDevice *pstDevice);

#endif
