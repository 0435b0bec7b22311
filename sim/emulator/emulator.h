/* The emulator process: its paths, hardware models and device nodes. */
#ifndef EMULATOR_H
#define EMULATOR_H

#include "dcf_gen.h"
#include "dev_server.h"
#include "i2c_bus.h"
#include "timemod_dev.h"
#include "watchdog.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct tstEmuPaths {
    std::string strCtl = "/twin/run/emukernel.ctl";
    std::string strDevDir = "/dev";
    std::string strStateDir = "/twin/state";
    std::string strLogDir = "/var/log/twin";
    std::string strReboot = "/twin/bin/twin-reboot";
    std::string strLogFile; /* empty: standard error */
    bool bDcfOff = false;
};

struct tstTimemodServed {
    tstTimemodNode stNode;
    tstDevListener stListener;
};

struct tstEmulator {
    tstEmuPaths stPaths;
    tstI2cBus stBus;
    tstDevListener stI2cListener;
    tstWatchdog stWd;
    tstDevListener stWdListener;
    tstDcfGen stDcf;
    std::atomic<int> nTimemodOpen{0};
    std::mutex mtxNodes;
    std::map<std::string, std::unique_ptr<tstTimemodServed>> mapNodes; /* by path */
    int nCtlFd = -1;
};

/* Control socket: serves command lines until the listener is shut down */
int CtlStart(tstEmulator *pst);
/* One command line -> one reply line (without the newline). A feed reads
 * its edges from nFd. Exposed for tests. */
std::string CtlExecute(tstEmulator *pst, const std::string &strLine, int nFd);

/* Device nodes of major 248 made by mknod, kept in the state directory so
 * that they work again after a restart of the twin (like nodes on flash) */
int EmuServeTimemod(tstEmulator *pst, const std::string &strPath, unsigned nMinor, bool bRecord);
void EmuRestoreTimemods(tstEmulator *pst);
/* Stops serving the nodes (they stay in place for the next start) */
void EmuStopTimemods(tstEmulator *pst);

/* I2C bus and watchdog node operations */
extern const tstDevOps g_stI2cOps;
extern const tstDevOps g_stWdOps;

#endif
