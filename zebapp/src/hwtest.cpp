// Factory test mode: the serial console goes to the factory test program.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "daemon.h"
#include "gpio.h"
#include "i2cbus.h"
#include "process.h"
#include "proddata.h"
#include "zebglobals.h"
#include "zeblog.h"

namespace {
bool Exists(const char *pszPath) {
  struct stat st;
  return stat(pszPath, &st) == 0;
}

/* Waits up to 60 s for the test program, printing the text each second;
 * runs it when it appears. */
bool RunTestProgram(const char *pszPath, const char *pszWaitText) {
  // At most 60 checks one second apart, so a program that appears within about a minute is still
  // found.
  for (int n = 0; n < 60 && !Exists(pszPath); ++n) {
    std::printf("%s\n", pszWaitText);
    std::fflush(stdout);
    SleepMs(1000);
  }
  // Checked once more, because the loop also ends when its count runs out.
  if (!Exists(pszPath))
    return false;
  RunCommand(pszPath);
  return true;
}
} // namespace

int HardwareTest() {
  // Waits up to 20 s for getty, logging each second it is absent; the stops below run either way.
  for (int n = 0; n < 20 && GetApplPID("/sbin/getty") == 0; ++n) {
    PrintLogMsg(LOG_LEVEL_ERROR, "Getty not running");
    SleepMs(1000);
  }
  // Both console gettys are stopped to free the serial line, and the 3 s pause gives them time to
  // exit.
  StopAppl("/sbin/getty -L tty0 38400 linux", SIGUSR1);
  StopAppl("/sbin/getty -L ttyAMA0 38400 linux", SIGUSR1);
  SleepMs(3000);

  // Closing 0, 1 and 2 first makes each open take the lowest free descriptor, so the three opens
  // become stdin, stdout and stderr on the serial port.
  close(0);
  close(1);
  close(2);
  open("/dev/ttyAMA0", O_RDWR | O_NONBLOCK);
  open("/dev/ttyAMA0", O_RDWR | O_NONBLOCK);
  open("/dev/ttyAMA0", O_RDWR | O_NONBLOCK);
  std::printf("\nZEB HWTEST\n");
  std::fflush(stdout);

  if (OpenI2CBus() != 0) {
    PrintLogMsg(LOG_LEVEL_ERROR, "HardwareTest: error can't open I2C");
    return -1;
  }
  GetProdDataFromFile(PRODDATA_FILE, &stActProdData);
  if (Exists(PRODDATA_FACTORY_FILE)) {
    InitGPIOPin(GPIO_TEST_OUT, GPIO_DIR_OUT, 1);
    if (WriteProductData(PRODDATA_FACTORY_FILE) != 0) {
      PrintLogMsg(LOG_LEVEL_ERROR, "HardwareTest: product data not written");
    } else {
      PrintLogMsg(LOG_LEVEL_INFO, "HardwareTest: write product data");
      // The next normal start re-creates the configuration for the variant.
      if (Exists("/etc/zeb.conf.kiro"))
        RunCommand("rm /etc/zeb.conf.kiro");
    }
    // Read again after writing, so the RAM copy below holds what is now in the file.
    GetProdDataFromFile(PRODDATA_FILE, &stActProdData);
    if (!ProdDataKeepFactoryFile(&stActProdData))
      RunCommand("rm /var/log/ProductVersion.txt");
  }
  // The RAM copy is written whether or not a factory file existed.
  WriteProdDataToFile(PRODDATA_RAM_FILE, &stActProdData);

  // The RAM path is tried first and the installed one only after a minute without it, so giving up
  // can take about two minutes.
  if (RunTestProgram("/ram/zebhwtest", "WAIT TESTFILE1"))
    return 0;
  if (RunTestProgram("/zebapp/bin/zebhwtest", "WAIT TESTFILE2"))
    return 0;
  std::printf("NO HWTEST SOFTWARE\n");
  std::fflush(stdout);
  PrintLogMsg(LOG_LEVEL_ERROR, "HardwareTest: no software for HW test");
  return -1;
}
