/*
 * zebmenu: the console menu of the appliance, started by an operator's login
 * on the serial console, over telnet or over SSH.
 */
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "configdata.h"
#include "dataofs.h"
#include "krversion_defs.h"
#include "menudata.h"
#include "menuloop.h"
#include "menustate.h"
#include "menutext.h"
#include "season.h"

KRVERSION_RECORD(stZebmenuVersion, KRV_ZEBMENU);

namespace {

constexpr unsigned char abyZebItTypeCode[4] = {5, 0, 0, 1};

/* The parent is ended only when it is the login program that started this
 * menu (a login that waits for its shell); a telnet or SSH server, a shell
 * or any other parent is left alone: the session ends when the menu does. */
pid_t ParentLoginPid() {
  const pid_t nParent = getppid();
  if (nParent <= 1)
    return 0;
  char szPath[64];
  std::snprintf(szPath, sizeof szPath, "/proc/%d/comm", static_cast<int>(nParent));
  FILE *pst = std::fopen(szPath, "r");
  if (pst == nullptr)
    return 0;
  char szComm[32] = {};
  const bool bRead = std::fgets(szComm, sizeof szComm, pst) != nullptr;
  std::fclose(pst);
  if (!bRead)
    return 0;
  szComm[std::strcspn(szComm, "\n")] = '\0';
  return std::strcmp(szComm, "login") == 0 ? nParent : 0;
}

void EndParentLogin() {
  const pid_t nLogin = ParentLoginPid();
  if (nLogin == 0)
    return;
  std::printf("zebmenu kill pid %d\n", static_cast<int>(nLogin));
  std::fflush(stdout);
  kill(nLogin, SIGKILL);
}

void Fail(const char *pszLog, const char *pszOut) {
  PrintLogMsg(3, pszLog);
  sleep(2);
  if (pszOut != nullptr) {
    std::printf("%s", pszOut);
    std::fflush(stdout);
  }
  EndParentLogin();
}

} // namespace

int main() {
  std::printf("******************************************\n");
  std::printf("*   zebmenu: console menu                *\n");
  std::printf("******************************************\n");
  std::printf("   Version %s\n", stZebmenuVersion.szVersion);
  std::fflush(stdout);

  InstallMenuSignals();
  SetSeasonLogHook(PrintLogMsg);
  if (InitSeason(SEASON_MAKER_FILE, SEASON_USER_FILE) != 1) {
    Fail("main (menu): Can't open Seasontable", nullptr);
    return 1;
  }
  static CConfigData oConfigData;
  if (!oConfigData.CreateConfigDataBuffer(false)) {
    Fail("main (menu): poConfigData not createtd", "  zeb application not running! ");
    return 1;
  }
  poMenuData = &oConfigData;
  unsigned char abyCode[8];
  MenuBytes(OFS_PROD_HW_CODE, 8, abyCode);
  byZEBType = std::memcmp(abyCode, abyZebItTypeCode, 4) == 0 ? 1 : 0;

  ResetMenuGlobals();
  P_ZEBMenu();

  poMenuData = nullptr;
  ClearScreen();
  std::printf("\n**************************************\n");
  std::printf("*zebmenu will be halted              *\n");
  std::printf("**************************************\n");
  std::fflush(stdout);
  usleep(100 * 1000);
  EndParentLogin();
  return 0;
}
