/* The virtual clock on the shared page (see vclock_page.h): sharing it
 * between processes, reading it, stepping it. */
#include "vclock_page.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

/* The struct is mapped from a page of VCLOCK_PAGE_SIZE bytes and may not outgrow it. */
_Static_assert(sizeof(tstVClockPage) <= VCLOCK_PAGE_SIZE, "the clock must fit its page");


/* ---- seqlock and writer lock ------------------------------------------ */

void VClockRead(const tstVClockPage *pstPage, tstVClockPage *pstCopy)
{
    /* A writer that died mid-update leaves lSeq odd; after a bounded number
     * of tries the reader takes what is there rather than hang. */
    for (int nTry = 0; nTry < 100000; nTry++) {
        /* An odd sequence means a writer is inside; after 100 tries the reader yields the CPU
           between tries. */
        uint32_t lSeq1 = __atomic_load_n(&pstPage->lSeq, __ATOMIC_ACQUIRE);
        if (lSeq1 & 1u) {
            if (nTry > 100)
                sched_yield();
            continue;
        }
        memcpy(pstCopy, pstPage, sizeof(*pstCopy));
        /* The fence orders the copy's loads before the second sequence load; an unchanged even
           sequence means no writer ran during the copy. */
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(&pstPage->lSeq, __ATOMIC_RELAXED) == lSeq1)
            return;
    }
    memcpy(pstCopy, pstPage, sizeof(*pstCopy));
}

void VClockLock(tstVClockPage *pstPage)
{
    /* The holder's pid is the lock value, so a holder that has died can be found with kill(pid,
       0). */
    uint32_t lMe = (uint32_t)getpid();
    for (long n = 0;; n++) {
        uint32_t lFree = 0;
        /* On failure the compare-exchange writes the current holder into lFree, which the takeover
           below tests. */
        if (__atomic_compare_exchange_n(&pstPage->lLock, &lFree, lMe, 0, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED))
            break;
        /* The second compare-exchange expects that same dead pid, so only one of several processes
           taking over wins, and only if the lock did not change hands meanwhile. */
        if (n > 1000) {
            /* Held for long: take it over if its holder no longer exists. */
            if (lFree != 0 && kill((pid_t)lFree, 0) < 0 && errno == ESRCH &&
                __atomic_compare_exchange_n(&pstPage->lLock, &lFree, lMe, 0, __ATOMIC_ACQUIRE,
                                            __ATOMIC_RELAXED)) {
                /* The dead writer left the sequence odd; one increment makes it even before this
                   writer's own increment below. */
                if (__atomic_load_n(&pstPage->lSeq, __ATOMIC_RELAXED) & 1u)
                    __atomic_add_fetch(&pstPage->lSeq, 1, __ATOMIC_RELEASE);
                break;
            }
            sched_yield();
        }
    }
    /* Odd from here until VClockUnlock: readers retry instead of copying half-written fields. */
    __atomic_add_fetch(&pstPage->lSeq, 1, __ATOMIC_ACQ_REL);
}

void VClockUnlock(tstVClockPage *pstPage)
{
    /* The sequence goes back to even before the lock is freed, so the next writer starts from an
       even value. */
    __atomic_add_fetch(&pstPage->lSeq, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&pstPage->lLock, 0, __ATOMIC_RELEASE);
}

/* ---- the clock ---------------------------------------------------------- */

void VClockInitPage(tstVClockPage *pstPage, const tstVClockOsc *pstOsc, int64_t llEpochMonoNs)
{
    pstPage->lVersion = VCLOCK_VERSION;
    pstPage->stOsc = *pstOsc;
    pstPage->llEpochMonoNs = llEpochMonoNs;
    pstPage->llStepNs = 0;
    pstPage->llAnchorNs = 0;
    pstPage->llPhaseNs = 0;
    pstPage->llFreq = 0;
    pstPage->llCurPllNs = pstPage->llCurAdjNs = 0;
    pstPage->llPllNs = pstPage->llAdjNs = 0;
    pstPage->llRefSec = 0;
    pstPage->llLeapSec = 0;
    pstPage->nStatus = STA_UNSYNC;
    pstPage->nLeapState = TIME_OK;
    pstPage->nConstant = 2;
    pstPage->nMaxError = VCLOCK_PHASE_LIMIT_US;
    pstPage->nEstError = VCLOCK_PHASE_LIMIT_US;
    pstPage->nTick = VCLOCK_TICK_US;
    pstPage->nTai = 0;
    pstPage->nPad = 0;
    pstPage->llStepCount = 0;
    /* The magic is stored last with release order, so a process that sees it also sees the fields
       above; lLock and lSeq are left as they are. */
    __atomic_store_n(&pstPage->lMagic, VCLOCK_MAGIC, __ATOMIC_RELEASE);
}

void VClockEval(const tstVClockPage *pstPage, tstVClockKnot *pstCache, int64_t llHostRtNs,
                int64_t llHostMonoNs, tstVClockNow *pstNow)
{
    /* The chain: true time t, the crystal's phase Phi(t), oscillator time tau, the discipline at
       tau, realtime with the steps, and last the leap second's adjustment. */
    int64_t llT = llHostMonoNs - pstPage->llEpochMonoNs;
    int64_t llPhi = VClockOscPhaseNs(&pstPage->stOsc, pstCache, llT);
    pstNow->llTauNs = llT + llPhi;
    pstNow->llSlewNs = llPhi + VClockDisciplineNs(pstPage, pstNow->llTauNs);
    pstNow->llRawNs = llHostRtNs + pstPage->llStepNs + pstNow->llSlewNs;
    int64_t llAdj = 0;
    /* Reading never commits a leap: the adjustment only shifts the result here, while a writer's
       VClockLeapUpdate moves it into llStepNs. */
    pstNow->nLeapState = VClockLeapAt(pstPage, pstNow->llRawNs, &llAdj, &pstNow->nTaiDelta);
    pstNow->llRealNs = pstNow->llRawNs + llAdj;
}

int64_t VClockNow(const tstVClockPage *pstPage, tstVClockKnot *pstCache, int64_t llHostRtNs,
                  int64_t llHostMonoNs)
{
    tstVClockNow stNow;
    VClockEval(pstPage, pstCache, llHostRtNs, llHostMonoNs, &stNow);
    return stNow.llRealNs;
}

/* Brings the discipline and a past leap up to now, ahead of a step. */
static void CatchUp(tstVClockPage *pstPage, tstVClockKnot *pstCache, int64_t llHostRtNs,
                    int64_t llHostMonoNs)
{
    tstVClockNow stNow;
    VClockEval(pstPage, pstCache, llHostRtNs, llHostMonoNs, &stNow);
    VClockFold(pstPage, stNow.llTauNs);
    VClockLeapUpdate(pstPage, stNow.llRawNs);
}

/* After a step: the discipline is cleared, an armed leap is armed again
 * for the new date, an inserted second being shown ends. */
static void AfterStep(tstVClockPage *pstPage, tstVClockKnot *pstCache, int64_t llHostRtNs,
                      int64_t llHostMonoNs)
{
    VClockClearDiscipline(pstPage);
    /* Armed leaps go back to TIME_OK so the update below re-arms them from STA_INS or STA_DEL for
       the midnight of the new date. */
    if (pstPage->nLeapState == TIME_INS || pstPage->nLeapState == TIME_DEL)
        pstPage->nLeapState = TIME_OK;
    if (pstPage->nLeapState == TIME_OOP)
        pstPage->nLeapState = TIME_WAIT; /* the repeated second is over */
    tstVClockNow stNow;
    VClockEval(pstPage, pstCache, llHostRtNs, llHostMonoNs, &stNow);
    /* Evaluated after the step, so the leap machine sees the new date. */
    VClockLeapUpdate(pstPage, stNow.llRawNs);
    /* Counts every step, whatever its size. */
    pstPage->llStepCount++;
}

void VClockSet(tstVClockPage *pstPage, tstVClockKnot *pstCache, int64_t llTargetNs,
               int64_t llHostRtNs, int64_t llHostMonoNs)
{
    /* Catching up first makes the realtime measured next include a committed leap and the
       discipline's phase up to now. */
    CatchUp(pstPage, pstCache, llHostRtNs, llHostMonoNs);
    /* The difference between the target and the current realtime is added to the earlier steps. */
    pstPage->llStepNs += llTargetNs - VClockNow(pstPage, pstCache, llHostRtNs, llHostMonoNs);
    AfterStep(pstPage, pstCache, llHostRtNs, llHostMonoNs);
}

void VClockStep(tstVClockPage *pstPage, tstVClockKnot *pstCache, int64_t llDeltaNs,
                int64_t llHostRtNs, int64_t llHostMonoNs)
{
    /* The delta is added only after catch-up, so a leap that was due and the discipline's phase up
       to now are kept before the date changes. */
    CatchUp(pstPage, pstCache, llHostRtNs, llHostMonoNs);
    pstPage->llStepNs += llDeltaNs;
    AfterStep(pstPage, pstCache, llHostRtNs, llHostMonoNs);
}
