#include "gpio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
/* Writes the text to the file; false when it cannot be opened. bReplace
 * truncates first: sysfs ignores that, and a plain-file tree (the twin) then
 * holds just the new text. Values are one character and written in place. */
bool WriteSysfs(const char *pszPath, const char *pszText, bool bReplace) {
  int nFd = open(pszPath, O_WRONLY | O_CLOEXEC | (bReplace ? O_TRUNC : 0));
  if (nFd == -1)
    return false;
  ssize_t n = write(nFd, pszText, std::strlen(pszText));
  (void)n; // sysfs reports a refused value here; the callers only know "opened"
  close(nFd);
  return true;
}

int WriteValue(unsigned char byLine, const char *pszValue, const char *pszFailure) {
  char szPath[64];
  std::snprintf(szPath, sizeof szPath, "/sys/class/gpio/gpio%i/value", byLine);
  if (!WriteSysfs(szPath, pszValue, false)) {
    std::printf(pszFailure, byLine);
    return -1;
  }
  return 0;
}
} // namespace

int InitGPIOPin(unsigned char byLine, int nDirection, int nLevel) {
  char szText[16];
  std::snprintf(szText, sizeof szText, "%i", byLine);
  if (!WriteSysfs("/sys/class/gpio/export", szText, true)) {
    std::printf("InitGPIOPin: Cannot open export file. %i\n", byLine);
    return -1;
  }
  char szPath[64];
  std::snprintf(szPath, sizeof szPath, "/sys/class/gpio/gpio%i/direction", byLine);
  const char *pszDir = nDirection != GPIO_DIR_OUT ? "in" : (nLevel == 1 ? "high" : "low");
  if (!WriteSysfs(szPath, pszDir, true)) {
    std::printf("InitGPIOPin: Cannot open direction file. %i\n", byLine);
    return -1;
  }
  return 0;
}

int GetGPIOPinState(unsigned char byLine) {
  char szPath[64];
  std::snprintf(szPath, sizeof szPath, "/sys/class/gpio/gpio%i/value", byLine);
  int nFd = open(szPath, O_RDONLY | O_CLOEXEC);
  if (nFd == -1) {
    std::printf("GetGPIOPinState: Cannot open value file. %i\n", byLine);
    return -1;
  }
  char c = 0;
  ssize_t n = read(nFd, &c, 1);
  close(nFd);
  return n == 1 && c == '1' ? 1 : 0;
}

int SetGPIOPin(unsigned char byLine) { return WriteValue(byLine, "1", "SetGPIOPin: Cannot open value file. %i\n"); }

int ClearGPIOPin(unsigned char byLine) {
  return WriteValue(byLine, "0", "ClearGPIOPin: Cannot open value file. %i\n");
}

void InitHardware() {
  for (const tstGPIOInit &st : astGPIOInit)
    InitGPIOPin(st.byLine, st.nDirection, st.nLevel);
}
