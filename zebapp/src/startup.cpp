/*
 * Brings the program up and down. Startup opens the configuration file, the menu tables in the
 * configured language, the season tables and the three time devices, then starts the workers in
 * index order. Any failure is logged and the next step still runs, so every fault shows; then
 * Shutdown runs and the process exits with status 1. Shutdown stops and joins the workers in
 * reverse order, releases the tables and the configuration file, ends ntpd, closes the devices and
 * the I2C bus, and unloads the zeb_time module.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "daemon.h"
#include "devio.h"
#include "langtable.h"
#include "zebconf.h"
#include "i2cbus.h"
#include "process.h"
#include "season.h"
#include "time/ptime.h"
#include "workers.h"
#include "zebglobals.h"
#include "zeblog.h"
#include "zebstate.h"

namespace {
struct tstDevice {
  const char *pszPath;
  int nFlags;
  int *pnHandle;
  const char *pszOpenFailure;
  const char *pszRelease;
};
const tstDevice astDevices[] = {
    {"/dev/timemod_2", O_RDWR, &nDCFDeviceHandle, "Startup: Can't open DCF_IN_DEVICE",
     "Shutdown : release DCF_IN_DEVICE"},
    {"/dev/timemod_3", O_WRONLY, &nNTPDeviceHandle, "Startup: Can't open NTP_REFCLOCK_DEVICE",
     "Shutdown : release NTP_REFCLOCK_DEVICE"},
    {"/dev/timemod_4", O_WRONLY, &nPulseDeviceHandle, "Startup: Can't open PULSEDEVICE",
     "Shutdown : release PULSEDEVICE"},
};

/* The language of the configuration file, [GENERAL] Language (absent = 0). */
int ConfiguredLanguage() {
  // An unreadable value or an absent key selects language 0.
  char szValue[16];
  if (!ReadConfigFileText("GENERAL", "Language", szValue, sizeof szValue))
    return 0;
  return static_cast<int>(ConfigParseNumber(szValue));
}

void Out(const char *pszText) {
  std::printf("%s\n", pszText);
  std::fflush(stdout);
}
} // namespace

int Startup() {
  PrintLogMsg(LOG_LEVEL_INFO, "... Startup!");
  lConfigChanged = 0;
  lZEBState = 0;
  bool bFailed = false;

  // The configuration is copied into /tmp/zebhome before it is opened.
  RunCommand("cp /etc/zeb.conf /tmp/zebhome/etc/zeb.conf");

  if (OpenConfigFile(ZEB_CONFIG_FILE) != 0) {
    PrintLogMsg(LOG_LEVEL_ERROR, "Startup: Can't open ZEB_CONFIG_FILE");
    bFailed = true;
  }
  if (InitMenuTables(ConfiguredLanguage()) != 1) {
    PrintLogMsg(LOG_LEVEL_ERROR, "Startup: Can't open Menufiles");
    bFailed = true;
  } else {
    Out("Startup: InitMenuTables");
  }
  if (InitSeason("/etc/krsn.tbl", "/etc/usersn.tbl") != 1) {
    PrintLogMsg(LOG_LEVEL_ERROR, "Startup: Can't open Seasontable");
    bFailed = true;
  }
  for (const tstDevice &st : astDevices) {
    // A failed device is logged and the loop goes on, so each device that cannot be opened is
    // reported.
    int nFd = DevOpen(st.pszPath, st.nFlags | O_CLOEXEC);
    if (nFd == -1) {
      PrintLogMsg(LOG_LEVEL_ERROR, st.pszOpenFailure);
      bFailed = true;
      continue;
    }
    *st.pnHandle = nFd;
  }
  // Workers are started only when everything above succeeded; the first worker that fails stops
  // the loop.
  if (!bFailed) {
    for (int nWorker = 0; nWorker < WRK_COUNT; ++nWorker) {
      if (!StartWorker(nWorker)) {
        PrintLogMsg(LOG_LEVEL_ERROR, astWorkers[nWorker].pszStartupFailure);
        bFailed = true;
        break;
      }
    }
  }
  if (bFailed) {
    Shutdown();
    std::exit(1);
  }
  return 0;
}

int Shutdown() {
  PrintLogMsg(LOG_LEVEL_INFO, "... Shutdown!");
  // Workers stop in the reverse of their start order.
  for (int nWorker = WRK_COUNT - 1; nWorker >= 0; --nWorker) {
    bool bStopped = StopWorker(nWorker);
    JoinWorker(nWorker, bStopped);
    Out(astWorkers[nWorker].pszStopped);
  }
  ClearMenuTables();
  CloseConfigFile();
  Out("Shutdown: released config file");
  sync();
  // ntpd by its exact program: its command line never carries the " &" of
  // the start command, so a prefix match on that command finds nothing.
  if (pid_t nNtpd = FindNtpdPid(NTPD_PROGRAM); nNtpd != 0)
    kill(nNtpd, SIGTERM);
  for (const tstDevice &st : astDevices) {
    // A handle of 0 is taken as not opened, and it is set to 0 after closing.
    if (*st.pnHandle != 0) {
      DevClose(*st.pnHandle);
      *st.pnHandle = 0;
    }
    Out(st.pszRelease);
  }
  CloseI2CBus();
  RunCommand("/sbin/rmmod zeb_time");
  sync();
  return 0;
}
