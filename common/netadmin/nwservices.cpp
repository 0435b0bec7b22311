/* ResetNetworkServices: SSH, FTP, telnet and the web server follow their
 * settings through their init scripts. */
#include "netadmin.h"
#include "nwtexts.h"

int ResetNetworkServices(const tstNWServices *pstServices) {
  const tstNetAdminHooks &stHooks = NetAdminHooks();
  struct tstSwitch {
    unsigned char byMode;
    tstServiceScript stScript;
  };
  // SSH, FTP and telnet each get their start script for a non-zero mode and their stop script for
  // zero; these results are not checked.
  const tstSwitch astSwitches[] = {{pstServices->bySSHMode, SERVICE_SSH},
                                   {pstServices->byFTPMode, SERVICE_FTP},
                                   {pstServices->byTelnetMode, SERVICE_TELNET}};
  for (const tstSwitch &stSwitch : astSwitches)
    stHooks.pfnSystem(stSwitch.byMode != 0 ? stSwitch.stScript.pszStart : stSwitch.stScript.pszStop);
  if (pstServices->byHTTPMode == 0)
    return stHooks.pfnSystem(CMD_HTTPD_STOP);
  // Only the web server's result is returned; with HTTP on, its configuration and certificate are
  // brought up to date before the restart.
  WriteHTTPConf(pstServices->wHTTPPort);
  CheckAndRenewCert();
  return stHooks.pfnSystem(CMD_HTTPD_RESTART);
}
