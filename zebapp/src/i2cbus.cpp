/*
 * Opens and closes the real-time clock's I2C bus at most once at a time, keeping its descriptor in
 * nI2CHandle, where 0 means not open.
 */
#include "i2cbus.h"

#include <fcntl.h>

#include <cstdio>

#include "devio.h"

int nI2CHandle = 0;

int OpenI2CBus() {
  // A call while the bus is open does nothing and reports success.
  if (nI2CHandle != 0)
    return 0;
  int nFd = DevOpen(I2C_DEVICE, O_RDWR | O_CLOEXEC);
  if (nFd == -1) {
    std::perror("OpenI2CBus");
    return -1;
  }
  nI2CHandle = nFd;
  return 0;
}

void CloseI2CBus() {
  if (nI2CHandle == 0)
    return;
  DevClose(nI2CHandle);
  nI2CHandle = 0;
}
