/*
 * zebsetup: the operator's set-up tool. Finds devices on the LAN by the
 * discovery protocol and gives a device, addressed by its MAC address, its
 * network settings.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "setupargs.h"
#include "setupio.h"

int main(int nArgc, char **ppszArgv) {
  tstSetupArgs stArgs;
  std::string strError;
  if (!ParseSetupArgs(nArgc, ppszArgv, &stArgs, &strError)) {
    std::fprintf(stderr, "zebsetup: %s\n%s", strError.c_str(), pszSetupUsage);
    return 2;
  }
  std::vector<tstSetupReply> vReplies;
  const int nWait = stArgs.eMode == SETUP_SEARCH ? stArgs.nTimeoutMs : 0;
  if (SetupSendAndCollect(stArgs.stPacket, stArgs.bIPv6, stArgs.strIface, nWait, &vReplies, &strError) != 0) {
    std::fprintf(stderr, "zebsetup: %s\n", strError.c_str());
    return 1;
  }
  if (stArgs.eMode == SETUP_SET) {
    std::printf("set-network sent\n");
    return 0;
  }
  for (const tstSetupReply &st : vReplies)
    std::printf("%s\n", FormatSetupReply(st).c_str());
  return vReplies.empty() ? 1 : 0;
}
