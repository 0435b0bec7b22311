/*
 * Command line of the set-up tool.
 */
#ifndef SETUPARGS_H
#define SETUPARGS_H

#include <cstdint>
#include <string>

#include "discpacket.h"

enum teSetupMode { SETUP_SEARCH, SETUP_SET };

struct tstSetupArgs {
  teSetupMode eMode;
  std::string strIface; /* empty: the first interface that is up */
  bool bIPv6;
  int nTimeoutMs;
  tstDiscPacket stPacket; /* the command to send (MAC, addresses, flags) */
};

/* Fills the arguments; false with a message in strError on bad input. */
bool ParseSetupArgs(int nArgc, char **ppszArgv, tstSetupArgs *pstArgs, std::string *pstrError);

extern const char *const pszSetupUsage;

#endif
