/*
 * Defines the daemon's shared flags, device handles and product data, together with this program's
 * version record, which pstKRVersion points to.
 */
#include "zebglobals.h"

#include "krversion_defs.h"

KRVERSION_RECORD(stZebappVersion, KRV_ZEBAPP);

std::atomic<bool> bRunning{false};
std::atomic<bool> bTerminate{false};

int nWatchdogHandle = 0;
int nDCFDeviceHandle = 0;
int nNTPDeviceHandle = 0;
int nPulseDeviceHandle = 0;
int nVersionDeviceHandle = 0;

tstProdData stActProdData{};
unsigned char byZEBType = ZEB_TYPE_ZEB;

const tstKRVersion *pstKRVersion = &stZebappVersion;
