// zebapp: prepares the machine, runs one start-stop cycle and reboots.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "daemon.h"
#include "devio.h"
#include "discovery.h"
#include "gpio.h"
#include "i2cbus.h"
#include "menulock.h"
#include "process.h"
#include "proddata.h"
#include "season.h"
#include "swupdate.h"
#include "versions.h"
#include "watchdog.h"
#include "workers.h"
#include "zebglobals.h"
#include "zeblog.h"
#include "zebconf.h"
#include "zebstate.h"

namespace {

constexpr time_t CLOCK_START = 946684800; // 2000-01-01 00:00:00 UTC
// The reset button counts as held after this many polls that read 0. With 100 ms between polls
// that is 50 sleeps, about 5 s.
constexpr int RESET_BUTTON_POLLS = 51;
// Tries to open the version device; one second between tries gives about 21 s of waiting in all.
constexpr int VERSION_DEVICE_TRIES = 22;

bool Exists(const char *pszPath) {
  struct stat st;
  return stat(pszPath, &st) == 0;
}

// Uses lstat so that the link itself is tested, not its target.
bool IsSymlink(const char *pszPath) {
  struct stat st;
  return lstat(pszPath, &st) == 0 && S_ISLNK(st.st_mode);
}

// Flushes at once so the text shows even when the process ends or reboots right after.
void Out(const char *pszText) {
  std::printf("%s", pszText);
  std::fflush(stdout);
}

void PrintBanner() {
  char szSW[11] = {}, szVer[13] = {}, szDate[13] = {};
  std::memcpy(szSW, pstKRVersion->szSWNbr, sizeof pstKRVersion->szSWNbr);
  std::memcpy(szVer, pstKRVersion->szVersion, sizeof pstKRVersion->szVersion);
  std::memcpy(szDate, pstKRVersion->szReleaseDate, sizeof pstKRVersion->szReleaseDate);
  std::printf("**************************************\n");
  std::printf("*              zebapp                *\n");
  std::printf("**************************************\n");
  std::printf("     Software-No.: %s\n", szSW);
  std::printf("         Version : %s\n", szVer);
  std::printf("            Date : %s\n", szDate);
  std::printf(" --------------------------------------  \n");
  std::fflush(stdout);
}

/* One fork of the start: true in the child; the parent, and the caller of a
 * fork that failed, get nResult 1. */
bool ForkChild(int &nResult) {
  const pid_t nPid = fork();
  if (nPid == -1)
    PrintLogMsg(LOG_LEVEL_ERROR, "main: Can not fork.");
  if (nPid != 0) {
    nResult = 1;
    return false;
  }
  return true;
}

/* Daemon mode: detaches from the terminal. False in the processes that are
 * to return (the parents), which get nResult. */
bool Daemonize(int &nResult) {
  if (!ForkChild(nResult))
    return false;
  // setsid makes the first child a session leader without a terminal. The second fork below leaves
  // a process that is not a session leader, so it cannot acquire a controlling terminal again.
  setsid();
  if (chdir("/") != 0)
    std::perror("main: chdir");
  umask(ZEB_UMASK);
  // The standard descriptors are closed so that the opens after the second fork take the lowest
  // free numbers.
  close(1);
  close(0);
  close(2);
  if (!ForkChild(nResult))
    return false;
  open("/dev/null", O_WRONLY); // 0
  open("/dev/null", O_WRONLY); // 1
  open("/dev/null", O_RDONLY); // 2
  return true;
}

// A reset request is the button pin reading 0 on all 51 polls; a release at any earlier poll
// returns with nothing changed. When the button is held, the backup script restores the
// configuration and the status LED blinks for 40 steps of 60 ms (2.4 s).
void ResetButtonAtPowerUp() {
  InitGPIOPin(GPIO_RESET_BUTTON, GPIO_DIR_IN, 0);
  int nPolls = 0;
  while (GetGPIOPinState(GPIO_RESET_BUTTON) == 0 && nPolls < RESET_BUTTON_POLLS) {
    ++nPolls;
    if (nPolls < RESET_BUTTON_POLLS)
      SleepMs(100);
  }
  if (nPolls < RESET_BUTTON_POLLS)
    return;
  PrintLogMsg(LOG_LEVEL_INFO, "main: reset configuration");
  RunCommand("/zebapp/bin/zebbackup.sh rest_kiro");
  InitGPIOPin(GPIO_STATUS_LED, GPIO_DIR_OUT, 0);
  // Each step flips the LED by reading its output state. Step 39 always clears it, so the LED ends
  // off.
  for (int n = 0; n < 40; ++n) {
    if (n < 39 && GetGPIOPinState(GPIO_STATUS_LED) == 0)
      SetGPIOPin(GPIO_STATUS_LED);
    else
      ClearGPIOPin(GPIO_STATUS_LED);
    SleepMs(60);
  }
}

/* Product data: keeps the backup, applies a factory file. True when the
 * factory file was written (the configuration is then re-initialised). */
bool PrepareProductData() {
  // The first start stores the current product file as the backup; every later start copies the
  // backup back over it.
  if (!Exists(PRODDATA_BKUP_FILE)) {
    RunCommand("cp /etc/ProductVersion.txt /zebapp/ProductVersion.txt");
    PrintLogMsg(LOG_LEVEL_INFO, "main: store ProdVerBkup");
  } else {
    RunCommand("cp /zebapp/ProductVersion.txt /etc/ProductVersion.txt");
    PrintLogMsg(LOG_LEVEL_INFO, "main: restore ProdVer");
  }
  if (GetProdDataFromFile(PRODDATA_FILE, &stActProdData) != 0)
    PrintLogMsg(LOG_LEVEL_ERROR, "main: no ProdVer file 1");

  bool bWritten = false;
  // A factory file overrides the product data. After a successful write the new product file
  // becomes the backup, and the data is read again either way.
  if (Exists(PRODDATA_FACTORY_FILE)) {
    if (WriteProductData(PRODDATA_FACTORY_FILE) != 0) {
      PrintLogMsg(LOG_LEVEL_ERROR, "main: product data not written");
    } else {
      RunCommand("cp /etc/ProductVersion.txt /zebapp/ProductVersion.txt");
      PrintLogMsg(LOG_LEVEL_INFO, "main: write product data");
      bWritten = true;
    }
    if (GetProdDataFromFile(PRODDATA_FILE, &stActProdData) != 0)
      PrintLogMsg(LOG_LEVEL_ERROR, "main: no ProdVer file 2");
    if (!ProdDataKeepFactoryFile(&stActProdData))
      RunCommand("rm /var/log/ProductVersion.txt");
  }
  return bWritten;
}

void LinkFactoryConfig(bool bIT, const char *pszLogZEB, const char *pszLogIT) {
  RunCommand(bIT ? "ln -fs /etc/zebit.conf.init /etc/zeb.conf.kiro" : "ln -fs /etc/zeb.conf.init /etc/zeb.conf.kiro");
  PrintLogMsg(LOG_LEVEL_INFO, bIT ? pszLogIT : pszLogZEB);
}

void PrepareConfiguration(bool bProductWritten) {
  // The default files must exist before the link below points to them; otherwise the link dangles
  // and the copy to /etc/zeb.conf fails.
  bool bIT = byZEBType == ZEB_TYPE_ZEB_IT;
  if (!bIT && !Exists("/etc/zeb.conf.init")) {
    RunCommand("cp /etc/zeb.conf.kiro /etc/zeb.conf.init");
    PrintLogMsg(LOG_LEVEL_INFO, "main: set ZEB default cfg");
  }
  if (bIT && !Exists("/etc/zebit.conf.init")) {
    RunCommand("cp /etc/zeb.conf.kiro /etc/zebit.conf.init");
    PrintLogMsg(LOG_LEVEL_INFO, "main: set ZEB IT default cfg");
  }
  // The configuration is reset to the factory default when new product data was written or either
  // working file is missing. The .kiro link is pointed at the type's default, and cp follows it
  // into /etc/zeb.conf.
  if (bProductWritten || !Exists("/etc/zeb.conf") || !Exists("/etc/zeb.conf.kiro")) {
    LinkFactoryConfig(bIT, "main: init configs to ZEB", "main: init configs to ZEB IT");
    InitHostname();
    RunCommand("cp /etc/zeb.conf.kiro /etc/zeb.conf");
  }
  // A .kiro that exists as a regular file is turned back into the link to the type's default.
  if (Exists("/etc/zeb.conf.kiro") && !IsSymlink("/etc/zeb.conf.kiro"))
    LinkFactoryConfig(bIT, "main: init config link to ZEB", "main: init config link to ZEB IT");
}

void LoadTimeModule() {
  // When loading the module reports -1, it is unloaded and loaded once more; the result of the
  // retry is not checked.
  if (RunCommand("/sbin/insmod /lib/modules/zeb_time.ko") == -1) {
    RunCommand("/sbin/rmmod zeb_time");
    RunCommand("/sbin/insmod /lib/modules/zeb_time.ko");
  }
  static const struct {
    const char *pszNode, *pszCommand;
  } astNodes[] = {
      {"/dev/timemod_3", "mknod /dev/timemod_3 c 248 3"}, {"/dev/timemod_2", "mknod /dev/timemod_2 c 248 2"},
      {"/dev/timemod_0", "mknod /dev/timemod_0 c 248 0"}, {"/dev/timemod_4", "mknod /dev/timemod_4 c 248 4"},
      {"/dev/timemod_6", "mknod /dev/timemod_6 c 248 6"},
  };
  // Device nodes are made only when missing.
  for (const auto &st : astNodes)
    if (!Exists(st.pszNode))
      RunCommand(st.pszCommand);
}

// The watchdog started before this is cleared ahead of each one-second sleep, so it is served
// through the whole wait.
bool WaitForVersionDevice() {
  for (int n = 0; n < VERSION_DEVICE_TRIES; ++n) {
    if (n > 0) {
      ClearWD(nWatchdogHandle);
      SleepMs(1000);
    }
    int nFd = DevOpen("/dev/timemod_6", O_RDONLY | O_CLOEXEC);
    if (nFd != -1) {
      DevClose(nFd);
      return true;
    }
    std::perror("open VERSIONDEVICE");
  }
  return false;
}

// Each SSH host key is made only when it is missing. A missing key directory also produces an RSA
// key, and the ed25519 key is checked on its own.
void PrepareSSHKeys() {
  if (!Exists("/etc/dropbear")) {
    std::perror("main: dropbear stat 1");
    PrintLogMsg(LOG_LEVEL_ERROR, "main: no dropbear dir");
    RunCommand("mkdir /etc/dropbear");
    RunCommand("/usr/sbin/dropbearkey -t rsa -s 1024 -f /etc/dropbear/dropbear_rsa_host_key");
  }
  if (!Exists("/etc/dropbear/dropbear_ed25519_host_key")) {
    std::perror("main: dropbear stat 2");
    PrintLogMsg(LOG_LEVEL_ERROR, "main: no dropbear_ed25519_host_key");
    RunCommand("dropbearkey -t ed25519 -f /etc/dropbear/dropbear_ed25519_host_key");
  }
}

// Passed to RunRequestedUpdates as the update action. The time and SNMP workers are stopped and
// joined before the command runs. The watchdog, which main stops before the updates, is then
// started again, and Shutdown runs last.
void SoftwareUpdate(const char *pszLog, const char *pszCommand) {
  PrintLogMsg(LOG_LEVEL_INFO, pszLog);
  if (StopTime())
    JoinWorker(WRK_TIME, true);
  if (StopSNMP())
    JoinWorker(WRK_SNMP, true);
  RunCommand(pszCommand);
  nWatchdogHandle = StartWD(0, WD_START_TIMEOUT);
  if (nWatchdogHandle == -1)
    nWatchdogHandle = 0;
  Shutdown();
}

/* The running menu is the holder of the menu lock; it ends on SIGTERM. A
 * menu that has not ended after about 5 s is killed. */
void StopMenus() {
  // Runs up to 60 passes of 100 ms, with SIGTERM on the first 50 and SIGKILL on the last 10. It
  // returns as soon as no process other than this one holds the lock; a holder of 0 or 1 counts as
  // none.
  for (int n = 0; n < 60; ++n) {
    const pid_t nPid = MenuLockHolder(MENU_LOCK_FILE);
    if (nPid <= 1 || nPid == getpid())
      return;
    char szMsg[64];
    std::snprintf(szMsg, sizeof szMsg, "StopMenus: zebmenu Pid: %d", static_cast<int>(nPid));
    // Logged on the first pass only.
    if (n == 0)
      PrintLogMsg(LOG_LEVEL_INFO, szMsg);
    kill(nPid, n < 50 ? SIGTERM : SIGKILL);
    SleepMs(100);
  }
}

} // namespace

int main(int argc, char *argv[]) {
  PrintBanner();

  // Only no argument (console) or exactly -d (daemon) is accepted.
  if (argc > 2 || (argc == 2 && std::strcmp(argv[1], "-d") != 0)) {
    std::printf("Usage (for daemon) :  zebapp -d\n");
    std::printf("Usage (for console):  zebapp\n");
    return 1;
  }
  umask(ZEB_UMASK);
  if (argc == 2) {
    int nResult = 0;
    // The parents of both forks leave here with nResult; only the detached grandchild goes on.
    if (!Daemonize(nResult))
      return nResult;
  }

  InitLogFile(ZEB_LOG_FILE, ZEB_LOG_GROUP);
  InstallSignalHandlers();
  SetSeasonLogHook(PrintLogMsg);

  // The system clock is set to the fixed CLOCK_START on every start, so time always begins from a
  // known value.
  timeval stStart{CLOCK_START, 0};
  if (settimeofday(&stStart, nullptr) != 0)
    std::perror("main: settimeofday");

  // Sets the kernel to reboot 100 s after a panic and not to panic on soft lockups. Dirty pages
  // are written back and expire after 400 centiseconds (4 s).
  RunCommand("echo 100 >/proc/sys/kernel/panic");
  RunCommand("echo 0 >/proc/sys/kernel/softlockup_panic");
  RunCommand("echo 400 > /proc/sys/vm/dirty_writeback_centisecs");
  RunCommand("echo 400 > /proc/sys/vm/dirty_expire_centisecs");

  InitGPIOPin(GPIO_TESTMODE, GPIO_DIR_IN, 0);
  // Test mode is the pin reading 0. Root is unlocked, the hardware test runs, and main returns
  // without the reboot at its end.
  if (GetGPIOPinState(GPIO_TESTMODE) == 0) {
    PrintLogMsg(LOG_LEVEL_INFO, "... Testmode");
    RunCommand("passwd -u root");
    HardwareTest();
    return 0;
  }
  RunCommand("passwd -l root");

  ResetButtonAtPowerUp();

  // Without the I2C bus the program ends at once, before the watchdog is started.
  if (OpenI2CBus() != 0) {
    PrintLogMsg(LOG_LEVEL_ERROR, "main: error can't open I2C");
    return 1;
  }

  bool bProductWritten = PrepareProductData();
  // The type comes from the hardware code of the product data just read, and PrepareConfiguration
  // depends on it, so these calls must stay in this order.
  byZEBType = ZEBTypeOfCode(stActProdData.abyHWCode);
  SetConfigVariant(byZEBType);
  PrepareConfiguration(bProductWritten);

  WriteProdDataToFile(PRODDATA_RAM_FILE, &stActProdData);
  InitHardware();

  // If the watchdog cannot be started, the processes are shut down and main ends. The handle is
  // kept at 0 instead of -1.
  nWatchdogHandle = StartWD(0, WD_START_TIMEOUT);
  if (nWatchdogHandle == -1) {
    nWatchdogHandle = 0;
    Shutdown();
    return 1;
  }
  ClearWD(nWatchdogHandle);
  SleepMs(50);

  LoadTimeModule();

  ClearWD(nWatchdogHandle);
  if (!WaitForVersionDevice()) {
    PrintLogMsg(LOG_LEVEL_ERROR, "main: Can't open VERSIONDEVICE");
    StopWD(nWatchdogHandle);
    nWatchdogHandle = 0;
    Shutdown();
    return 1;
  }

  PrepareSSHKeys();

  Out("main: Start-stop part of the processes\n");
  // Each cycle starts the processes and runs P_Control. The processes are shut down here unless an
  // FTP or USB update was requested; in that case SoftwareUpdate shuts them down after stopping
  // its workers. The loop repeats until bTerminate is set.
  while (!bTerminate.load()) {
    Startup();
    bRunning = true;
    P_Control();
    if (!TestStateBits(lConfigChanged, CFG_CHANGED_UPDATE_FTP | CFG_CHANGED_UPDATE_USB))
      Shutdown();
  }

  // The watchdog is stopped for the updates and the LED is set. SoftwareUpdate restarts the
  // watchdog, so the handle may be live again below.
  StopWD(nWatchdogHandle);
  nWatchdogHandle = 0;
  SetGPIOPin(GPIO_STATUS_LED);
  RunRequestedUpdates(lConfigChanged.load(), SoftwareUpdate);

  ClearWD(nWatchdogHandle);
  // Running menus are ended before the reboot.
  StopMenus();
  Out("\n**************************************\n");
  Out("* zebapp will be halted              *\n");
  Out("**************************************\n");
  StopWD(nWatchdogHandle);
  // Buffers are flushed and about one second is given before the forced reboot. The return is
  // reached only if the reboot command comes back.
  sync();
  usleep(999999);
  RunCommand("busybox reboot -f");
  return 0;
}
