/*
 * The hardware watchdog /dev/watchdog: one open at a time; running from the
 * first open and never stopped again (closing leaves it running with its
 * time-out, as the appliance's watchdog does); any write or WDIOC_KEEPALIVE
 * restarts it; WDIOC_SETTIMEOUT / WDIOC_GETTIMEOUT. When the time-out passes
 * without a keep-alive, pfnExpire is called once (the emulator resets the twin).
 */
#ifndef WATCHDOG_H
#define WATCHDOG_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr int WD_DEFAULT_TIMEOUT = 60;
constexpr int WD_MAX_TIMEOUT = 3600;

struct tstWatchdog {
    std::mutex mtx;
    std::condition_variable cv;
    bool bOpen = false;
    bool bRunning = false;
    bool bExpired = false;
    bool bQuit = false;
    bool bTimerArmed = false; /* the timer thread waits for lDeadlineNs */
    int nTimeout = WD_DEFAULT_TIMEOUT;
    int64_t lDeadlineNs = 0; /* monotonic */
    void (*pfnExpire)(void *pCtx, int nTimeout) = nullptr;
    void *pExpireCtx = nullptr;
    std::thread thr;
};

void WdStart(tstWatchdog *pst);
void WdStop(tstWatchdog *pst);
/* File operations; results >= 0 or -errno */
int WdOpen(tstWatchdog *pst);
long WdWrite(tstWatchdog *pst, size_t nLen);
long WdIoctl(tstWatchdog *pst, unsigned lCmd, std::vector<uint8_t> *pabyArg);
void WdRelease(tstWatchdog *pst);
std::string WdStatus(tstWatchdog *pst);

#endif
