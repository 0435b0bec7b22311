// The pulse device: length and offset of the pulses.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dcfout.h"
#include "devio.h"
#include "timemod_records.h"

namespace {
// Both setters go through this. A handle of 0 or less counts as no device and sets EBADF. Any
// failure prints the errno text to stderr and returns -1; success returns 0.
int PulseIoctl(unsigned long lCommand, void *pArg, size_t nSize, const char *pszError) {
  const int nHandle = PulseDeviceHandle();
  if (nHandle <= 0) {
    errno = EBADF;
  } else if (DevIoctlSize(nHandle, lCommand, pArg, nSize) >= 0) {
    return 0;
  }
  std::fprintf(stderr, "%s: %s\n", pszError, std::strerror(errno));
  return -1;
}
} // namespace

int SetPulseLength(uint16_t wMs) { return PulseIoctl(ZT_IOCTL_PULSE_LENGTH, &wMs, sizeof(wMs), "ioctl SetPulseCount"); }

// The value is passed as a signed 16-bit number, so a negative correction reaches the device
// unchanged.
int SetPulseOffset(int16_t nMs) {
  return PulseIoctl(ZT_IOCTL_PULSE_OFFSET, &nMs, sizeof(nMs), "ioctl SetPulseOffset");
}
