/*
 * Models /dev/watchdog with one timer thread per tstWatchdog, all state guarded by mtx. File
 * operations move lDeadlineNs under the lock, and Run sleeps on cv until that deadline, rechecking
 * it after every wake. On expiry Run sets bExpired and calls pfnExpire outside the lock; after
 * that it waits with no deadline, and nothing here clears bExpired. WdStart must come before any
 * timing, and WdStop joins the thread.
 */
#include "watchdog.h"
#include "truetime.h"

#include <linux/watchdog.h>

#include <cerrno>
#include <chrono>
#include <cstring>

/* Moves the deadline. The timer thread is woken only when the deadline
 * comes earlier than the one it waits for (a shorter timeout) or it waits for
 * none: a plain keep-alive, many times a second, only moves it later, and the
 * timer finds the later deadline when its wait ends. */
static void KeepAliveLocked(tstWatchdog *pst)
{
    int64_t lOld = pst->lDeadlineNs;
    // The cast stops int overflow: the maximum 3600 s is 3.6e12 ns. With nTimeout 60 the deadline
    // is now + 60e9 ns.
    pst->lDeadlineNs = MonoTimeNs() + static_cast<int64_t>(pst->nTimeout) * 1000000000;
    if (!pst->bTimerArmed || pst->lDeadlineNs < lOld)
        pst->cv.notify_all();
}

static void Run(tstWatchdog *pst)
{
    std::unique_lock<std::mutex> lock(pst->mtx);
    while (!pst->bQuit) {
        // Not yet opened, or already expired: wait with no time limit. A spurious wake only loops
        // back here.
        if (!pst->bRunning || pst->bExpired) {
            pst->bTimerArmed = false;
            pst->cv.wait(lock);
            continue;
        }
        int64_t lLeft = pst->lDeadlineNs - MonoTimeNs();
        if (lLeft > 0) {
            pst->bTimerArmed = true;
            // The wait ends on a notify or at the deadline it started with. The loop then
            // recomputes lLeft, so a deadline moved later is picked up and the thread waits again.
            pst->cv.wait_for(lock, std::chrono::nanoseconds(lLeft));
            continue;
        }
        pst->bTimerArmed = false;
        pst->bExpired = true;
        int nTimeout = pst->nTimeout;
        // The lock is released for the callback, so the callback can call the functions here that
        // take mtx without deadlocking.
        lock.unlock();
        if (pst->pfnExpire != nullptr)
            pst->pfnExpire(pst->pExpireCtx, nTimeout);
        lock.lock();
    }
}

void WdStart(tstWatchdog *pst)
{
    pst->thr = std::thread(Run, pst);
}

void WdStop(tstWatchdog *pst)
{
    {
        std::lock_guard<std::mutex> lock(pst->mtx);
        // Setting bQuit and notifying under the lock means Run cannot miss the wake between its
        // check of bQuit and its wait.
        pst->bQuit = true;
        pst->cv.notify_all();
    }
    if (pst->thr.joinable())
        pst->thr.join();
}

int WdOpen(tstWatchdog *pst)
{
    std::lock_guard<std::mutex> lock(pst->mtx);
    if (pst->bOpen)
        return -EBUSY;
    pst->bOpen = true;
    pst->bRunning = true;
    KeepAliveLocked(pst);
    return 0;
}

long WdWrite(tstWatchdog *pst, size_t nLen)
{
    std::lock_guard<std::mutex> lock(pst->mtx);
    // A zero-length write is counted as a write of 0 bytes but does not restart the timer.
    if (nLen > 0)
        KeepAliveLocked(pst);
    return static_cast<long>(nLen);
}

static int ArgInt(const std::vector<uint8_t> &aby)
{
    int32_t l = 0;
    // Callers check for at least 4 bytes first. The value is read in host byte order.
    memcpy(&l, aby.data(), sizeof(l));
    return l;
}

static void SetArgInt(std::vector<uint8_t> *paby, int n)
{
    int32_t l = n;
    memcpy(paby->data(), &l, sizeof(l));
}

long WdIoctl(tstWatchdog *pst, unsigned lCmd, std::vector<uint8_t> *pabyArg)
{
    std::lock_guard<std::mutex> lock(pst->mtx);
    bool bInt = pabyArg->size() >= 4;
    switch (lCmd) {
    case WDIOC_KEEPALIVE:
        KeepAliveLocked(pst);
        return 0;
    case WDIOC_SETTIMEOUT: {
        if (!bInt)
            return -EFAULT;
        int n = ArgInt(*pabyArg);
        if (n < 1 || n > WD_MAX_TIMEOUT)
            return -EINVAL;
        pst->nTimeout = n;
        KeepAliveLocked(pst);
        // The accepted time-out is written back to the caller's buffer.
        SetArgInt(pabyArg, n);
        return 0;
    }
    case WDIOC_GETTIMEOUT:
        if (!bInt)
            return -EFAULT;
        SetArgInt(pabyArg, pst->nTimeout);
        return 0;
    case WDIOC_GETTIMELEFT: {
        if (!bInt)
            return -EFAULT;
        int64_t lLeft = pst->lDeadlineNs - MonoTimeNs();
        // Truncates to whole seconds: 59.9 s left reports 59, and a passed deadline reports 0.
        SetArgInt(pabyArg, lLeft > 0 ? static_cast<int>(lLeft / 1000000000) : 0);
        return 0;
    }
    case WDIOC_GETSTATUS:
    case WDIOC_GETBOOTSTATUS:
        if (!bInt)
            return -EFAULT;
        SetArgInt(pabyArg, 0);
        return 0;
    case WDIOC_GETSUPPORT: {
        // This request needs room for a whole watchdog_info, not just an int.
        if (pabyArg->size() < sizeof(watchdog_info))
            return -EFAULT;
        watchdog_info st{};
        st.options = WDIOF_SETTIMEOUT | WDIOF_KEEPALIVEPING;
        strcpy(reinterpret_cast<char *>(st.identity), "twin watchdog");
        memcpy(pabyArg->data(), &st, sizeof(st));
        return 0;
    }
    case WDIOC_SETOPTIONS:
        if (!bInt)
            return -EFAULT;
        /* the appliance's watchdog cannot be switched off once running */
        return (ArgInt(*pabyArg) & WDIOS_DISABLECARD) ? -EBUSY : 0;
    default:
        return -ENOTTY;
    }
}

void WdRelease(tstWatchdog *pst)
{
    std::lock_guard<std::mutex> lock(pst->mtx);
    // bRunning stays set, so the timer keeps counting after the close and a later open can
    // succeed.
    pst->bOpen = false;
}

std::string WdStatus(tstWatchdog *pst)
{
    std::lock_guard<std::mutex> lock(pst->mtx);
    std::string str = "wd=";
    if (pst->bExpired)
        return str + "expired";
    if (!pst->bRunning)
        return str + "stopped";
    int64_t lLeft = pst->lDeadlineNs - MonoTimeNs();
    // For example, 1.5 s left gives wd_left_ms=1500.
    return str + "running wd_timeout=" + std::to_string(pst->nTimeout) +
           " wd_left_ms=" + std::to_string(lLeft > 0 ? lLeft / 1000000 : 0);
}
