#include "gpio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
/* Writes the text to the file; false when it cannot be opened. bReplace
 * truncates first: sysfs ignores that, and a plain-file tree (the twin) then
 * holds just the new text. */
bool WriteSysfs(const char *pszPath, const char *pszText, bool bReplace) {
  int nFd = open(pszPath, O_WRONLY | O_CLOEXEC | (bReplace ? O_TRUNC : 0));
  if (nFd == -1)
    return false;
  ssize_t n = write(nFd, pszText, std::strlen(pszText));
  (void)n; // sysfs reports a refused value here; the callers only know "opened"
  close(nFd);
  return true;
}

/* The value file of every line stays open from its first use: the supervisor
 * reads and writes a few lines in each of its cycles, and a path lookup per
 * access costs more than the access. -1 = not open. One lock for the table:
 * a descriptor is never closed while another thread reads through it. */
std::mutex oValueMutex;
constinit std::array<int, 256> anValueFd = [] {
  std::array<int, 256> an{};
  an.fill(-1);
  return an;
}();

void ValuePath(unsigned char byLine, char *pszPath, size_t nSize) {
  std::snprintf(pszPath, nSize, "/sys/class/gpio/gpio%i/value", byLine);
}

void CloseValueLocked(unsigned char byLine) {
  if (anValueFd[byLine] != -1) {
    close(anValueFd[byLine]);
    anValueFd[byLine] = -1;
  }
}

/* Opens the line's value file (read and write; a file that refuses one of
 * them is opened for the access at hand). false when it cannot be opened. */
bool OpenValueLocked(unsigned char byLine, int nAccess) {
  CloseValueLocked(byLine);
  char szPath[64];
  ValuePath(byLine, szPath, sizeof szPath);
  int nFd = open(szPath, O_RDWR | O_CLOEXEC);
  if (nFd == -1)
    nFd = open(szPath, nAccess | O_CLOEXEC);
  anValueFd[byLine] = nFd;
  return nFd != -1;
}

/* A kept descriptor whose file was removed (a line unexported, a file
 * replaced) no longer reaches the line. sysfs refuses the access itself;
 * a plain-file tree would serve the old file on. */
bool Vanished(int nFd) {
  struct stat st{};
  return fstat(nFd, &st) == -1 || st.st_nlink == 0;
}

/* One access through the kept descriptor: read the value at offset 0
 * (pszValue null, the first byte lands in *pc) or write pszValue there.
 * A failed access is retried once on a new descriptor. -1 when the file
 * cannot be opened; otherwise 0, and *pc holds 0 when nothing was read. */
int AccessValue(unsigned char byLine, const char *pszValue, char *pc) {
  std::lock_guard<std::mutex> oLock(oValueMutex);
  const int nAccess = pszValue == nullptr ? O_RDONLY : O_WRONLY;
  for (int nTry = 0; nTry < 2; ++nTry) {
    if ((anValueFd[byLine] == -1 || nTry > 0) && !OpenValueLocked(byLine, nAccess))
      return -1;
    const int nFd = anValueFd[byLine];
    if (pszValue != nullptr) {
      const size_t nLen = std::strlen(pszValue);
      if (pwrite(nFd, pszValue, nLen, 0) == static_cast<ssize_t>(nLen) && !Vanished(nFd))
        return 0;
    } else {
      // an empty file is a writer half-way through its change
      if (pread(nFd, pc, 1, 0) == 1 && !Vanished(nFd))
        return 0;
      *pc = 0;
    }
  }
  // opened twice, refused twice: sysfs refusing a value (an input line)
  return 0;
}

int WriteValue(unsigned char byLine, const char *pszValue, const char *pszFailure) {
  char c = 0;
  if (AccessValue(byLine, pszValue, &c) == -1) {
    std::printf(pszFailure, byLine);
    return -1;
  }
  return 0;
}
} // namespace

int InitGPIOPin(unsigned char byLine, int nDirection, int nLevel) {
  {
    // export and direction may make the line's value file anew
    std::lock_guard<std::mutex> oLock(oValueMutex);
    CloseValueLocked(byLine);
  }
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
  char c = 0;
  if (AccessValue(byLine, nullptr, &c) == -1) {
    std::printf("GetGPIOPinState: Cannot open value file. %i\n", byLine);
    return -1;
  }
  return c == '1' ? 1 : 0;
}

int SetGPIOPin(unsigned char byLine) { return WriteValue(byLine, "1", "SetGPIOPin: Cannot open value file. %i\n"); }

int ClearGPIOPin(unsigned char byLine) {
  return WriteValue(byLine, "0", "ClearGPIOPin: Cannot open value file. %i\n");
}

void InitHardware() {
  for (const tstGPIOInit &st : astGPIOInit)
    InitGPIOPin(st.byLine, st.nDirection, st.nLevel);
}
