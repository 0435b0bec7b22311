/*
 * Runs shell commands and sleeps in milliseconds.
 */
#include <time.h>

#include <cstdlib>

#include "daemon.h"

int RunCommand(const char *pszCommand) { return std::system(pszCommand); }

void SleepMs(int nMs) {
  if (nMs <= 0)
    return;
  timespec st{nMs / 1000, static_cast<long>(nMs % 1000) * 1000000L};
  // nanosleep stores the time left in st, so a signal only resumes the remainder.
  while (nanosleep(&st, &st) == -1) {
  }
}
