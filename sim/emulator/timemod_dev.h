/* /dev/timemod_N: file operations forwarded to the emulated kernel's
 * character device (major 248, the node's minor). */
#ifndef TIMEMOD_DEV_H
#define TIMEMOD_DEV_H

#include "dev_server.h"

#include <atomic>

constexpr unsigned TIMEMOD_MAJOR = 248;

struct tstTimemodNode {
    unsigned nMinor;
    std::atomic<int> *pnOpenFiles; /* all timemod files of the emulator (rmmod checks it) */
};

extern const tstDevOps g_stTimemodOps;

#endif
