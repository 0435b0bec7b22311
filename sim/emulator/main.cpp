/*
 * zeb-emulator: the twin's emulated kernel and hardware. Started by the
 * twin's init before zebapp; the control socket appears last and means ready.
 *
 *   zeb-emulator [--ctl PATH] [--dev-dir DIR] [--state-dir DIR]
 *                [--log-dir DIR] [--log-file FILE] [--reboot PROGRAM] [--dcf-off]
 */
#include "emu_api.h"
#include "emu_log.h"
#include "emulator.h"
#include "pulse_log.h"
#include "truetime.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn, so the reboot program runs with the emulator's environment.
extern char **environ;

namespace {

tstEmulator g_stEmu;

// Creates every prefix that ends before a '/', then the whole path; for example "/twin/state"
// makes "/twin" and then "/twin/state". The scan starts at 1 so that the leading slash does not
// make an empty name. Directories that already exist are accepted.
int MakeDirs(const std::string &strPath)
{
    for (size_t n = 1; n <= strPath.size(); n++) {
        if (n == strPath.size() || strPath[n] == '/') {
            std::string str = strPath.substr(0, n);
            if (mkdir(str.c_str(), 0755) != 0 && errno != EEXIST)
                return -1;
        }
    }
    return 0;
}

void SetDcfLine(int nLevel)
{
    // Used by the DCF generator to drive the emulated GPIO input DCF_INPUT_LINE.
    emu_gpio_set_input(DCF_INPUT_LINE, nLevel);
}

// The watchdog calls this on expiry with the emulator as its context. It runs the reboot program
// with the argument "watchdog" and blocks until that program exits. If the spawn fails, the
// failure is only logged.
void WatchdogExpired(void *pCtx, int nTimeout)
{
    auto *pst = static_cast<tstEmulator *>(pCtx);
    EmuLog("watchdog: no keep-alive within %d s, resetting the twin", nTimeout);
    const char *apszArgv[] = {pst->stPaths.strReboot.c_str(), "watchdog", nullptr};
    pid_t nPid = 0;
    int nRes = posix_spawn(&nPid, apszArgv[0], nullptr, nullptr, const_cast<char **>(apszArgv), environ);
    if (nRes != 0) {
        EmuLog("watchdog: cannot run %s: %s", apszArgv[0], strerror(nRes));
        return;
    }
    int nStatus = 0;
    waitpid(nPid, &nStatus, 0);
}

bool ParseArgs(int argc, char **argv, tstEmuPaths *pst)
{
    // Every option except --dcf-off takes the next argument as its value. A repeated option
    // overrides the earlier one. An unknown option or a missing value returns false, and main then
    // exits with status 2.
    for (int i = 1; i < argc; i++) {
        std::string strArg = argv[i];
        std::string *pstr = nullptr;
        if (strArg == "--ctl")
            pstr = &pst->strCtl;
        else if (strArg == "--dev-dir")
            pstr = &pst->strDevDir;
        else if (strArg == "--state-dir")
            pstr = &pst->strStateDir;
        else if (strArg == "--log-dir")
            pstr = &pst->strLogDir;
        else if (strArg == "--log-file")
            pstr = &pst->strLogFile;
        else if (strArg == "--reboot")
            pstr = &pst->strReboot;
        else if (strArg == "--dcf-off") {
            pst->bDcfOff = true;
            continue;
        } else
            return false;
        if (++i >= argc)
            return false;
        *pstr = argv[i];
    }
    return true;
}

int LoadRtc(tstEmulator *pst)
{
    // The chip runs on true time, and its state lives in the state directory.
    pst->stBus.pfnTrueNs = TrueTimeNs;
    pst->stBus.strStatePath = pst->stPaths.strStateDir + "/rtc";
    int nRes = RtcLoad(&pst->stBus.stRtc, pst->stBus.strStatePath);
    if (nRes == 0)
        return 0;
    // RtcLoad returns -2 for a malformed file. That file is moved aside so it is not overwritten.
    // A missing file (-1) starts a fresh chip without a log entry.
    if (nRes == -2) {
        std::string strBad = pst->stBus.strStatePath + ".bad";
        rename(pst->stBus.strStatePath.c_str(), strBad.c_str());
        EmuLog("%s is malformed, kept as %s; the RTC starts as a fresh chip", pst->stBus.strStatePath.c_str(),
               strBad.c_str());
    }
    pst->stBus.stRtc = RtcFresh(TrueTimeNs());
    // The fresh chip is saved at once; the return value reports only whether this save worked.
    return RtcSave(pst->stBus.stRtc, pst->stBus.strStatePath);
}

} // namespace

int main(int argc, char **argv)
{
    tstEmulator *pst = &g_stEmu;
    if (!ParseArgs(argc, argv, &pst->stPaths)) {
        fprintf(stderr, "usage: zeb-emulator [--ctl PATH] [--dev-dir DIR] [--state-dir DIR] [--log-dir DIR] "
                        "[--log-file FILE] [--reboot PROGRAM] [--dcf-off]\n");
        return 2;
    }
    /* every thread inherits the blocked set; only sigwait below takes them */
    sigset_t stSigs;
    sigemptyset(&stSigs);
    sigaddset(&stSigs, SIGTERM);
    sigaddset(&stSigs, SIGINT);
    sigaddset(&stSigs, SIGHUP);
    // The mask must be set before WdStart, the listeners or the kernel create threads, or those
    // threads could receive the signals.
    pthread_sigmask(SIG_BLOCK, &stSigs, nullptr);
    // Writes to peers that have closed their end then return an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    const tstEmuPaths &stP = pst->stPaths;
    std::string strCtlDir = stP.strCtl.substr(0, stP.strCtl.rfind('/'));
    // Empty paths are skipped. Failing to create any directory ends the process with status 1.
    for (const std::string &str : {stP.strDevDir, stP.strStateDir, stP.strLogDir, strCtlDir})
        if (!str.empty() && MakeDirs(str) != 0) {
            fprintf(stderr, "zeb-emulator: cannot create %s: %s\n", str.c_str(), strerror(errno));
            return 1;
        }
    if (!stP.strLogFile.empty())
        EmuLogOpen(stP.strLogFile);
    EmuLog("starting");

    emu_set_klog((stP.strLogDir + "/kernel.log").c_str());
    // Failing to open the pulse log is not fatal; the observer then writes nothing.
    if (PulseLogOpen(stP.strLogDir + "/pulse.log") != 0)
        EmuLog("cannot open %s/pulse.log: %s", stP.strLogDir.c_str(), strerror(errno));
    // The observer is installed before the kernel starts, so every output edge can be logged.
    emu_gpio_set_observer(PulseLogObserver, nullptr);
    int nRes = emu_kernel_start();
    if (nRes < 0) {
        EmuLog("the emulated kernel does not start: %s", strerror(-nRes));
        return 1;
    }
    // The RTC state is loaded before /dev/i2c-0 exists, so no client can see the chip before its
    // state is restored.
    if (LoadRtc(pst) != 0)
        EmuLog("cannot store the RTC state in %s", pst->stBus.strStatePath.c_str());

    // The expiry callback and its context must be set before WdStart.
    pst->stWd.pfnExpire = WatchdogExpired;
    pst->stWd.pExpireCtx = pst;
    WdStart(&pst->stWd);

    /* root only, as the appliance's nodes */
    nRes = DevListenerStart(&pst->stWdListener, stP.strDevDir + "/watchdog", g_stWdOps, &pst->stWd, 0600);
    // The I2C node is created only if the watchdog node worked; either failure ends the process
    // with status 1.
    if (nRes == 0)
        nRes = DevListenerStart(&pst->stI2cListener, stP.strDevDir + "/i2c-0", g_stI2cOps, &pst->stBus, 0600);
    if (nRes < 0) {
        EmuLog("cannot create the device nodes in %s: %s", stP.strDevDir.c_str(), strerror(-nRes));
        return 1;
    }
    // Timemod nodes are served after the kernel has started.
    EmuRestoreTimemods(pst);

    pst->stDcf.pfnSetLine = SetDcfLine;
    DcfGenStart(&pst->stDcf, stP.bDcfOff ? DCFMODE_OFF : DCFMODE_CLEAN);

    // The control socket comes last, because its appearance is what tells init that the emulator
    // is ready.
    nRes = CtlStart(pst);
    if (nRes < 0) {
        EmuLog("cannot create %s: %s", stP.strCtl.c_str(), strerror(-nRes));
        return 1;
    }
    EmuLog("ready");

    int nSig = 0;
    // sigwait is repeated until it succeeds and has stored the signal number in nSig.
    while (sigwait(&stSigs, &nSig) != 0) {
    }
    EmuLog("stopping on signal %d", nSig);
    // The control socket is removed first so no new commands arrive. The DCF generator, device
    // listeners and watchdog are stopped next. _exit then skips destructors and atexit handlers.
    unlink(stP.strCtl.c_str());
    DcfGenStop(&pst->stDcf);
    DevListenerStop(&pst->stWdListener, true);
    DevListenerStop(&pst->stI2cListener, true);
    WdStop(&pst->stWd);
    /* open device connections may still block inside the kernel: leave at once */
    _exit(0);
}
