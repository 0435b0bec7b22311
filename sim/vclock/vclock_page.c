/* The virtual clock's arithmetic on the shared page (see vclock_page.h). */
#include "vclock_page.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#define NS_PER_S 1000000000LL
#define NS_PER_US 1000LL

/* ---- seqlock and writer lock ------------------------------------------ */

void VClockRead(const tstVClockPage *pstPage, tstVClockPage *pstCopy)
{
    /* A writer that died mid-update leaves lSeq odd; after a bounded number
     * of tries the reader takes what is there rather than hang. */
    for (int nTry = 0; nTry < 100000; nTry++) {
        uint32_t lSeq1 = __atomic_load_n(&pstPage->lSeq, __ATOMIC_ACQUIRE);
        if (lSeq1 & 1u) {
            if (nTry > 100)
                sched_yield();
            continue;
        }
        memcpy(pstCopy, pstPage, sizeof(*pstCopy));
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(&pstPage->lSeq, __ATOMIC_RELAXED) == lSeq1)
            return;
    }
    memcpy(pstCopy, pstPage, sizeof(*pstCopy));
}

void VClockLock(tstVClockPage *pstPage)
{
    uint32_t lMe = (uint32_t)getpid();
    for (long n = 0;; n++) {
        uint32_t lFree = 0;
        if (__atomic_compare_exchange_n(&pstPage->lLock, &lFree, lMe, 0, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED))
            break;
        if (n > 1000) {
            /* Held for long: take it over if its holder no longer exists. */
            if (lFree != 0 && kill((pid_t)lFree, 0) < 0 && errno == ESRCH &&
                __atomic_compare_exchange_n(&pstPage->lLock, &lFree, lMe, 0, __ATOMIC_ACQUIRE,
                                            __ATOMIC_RELAXED)) {
                if (__atomic_load_n(&pstPage->lSeq, __ATOMIC_RELAXED) & 1u)
                    __atomic_add_fetch(&pstPage->lSeq, 1, __ATOMIC_RELEASE);
                break;
            }
            sched_yield();
        }
    }
    __atomic_add_fetch(&pstPage->lSeq, 1, __ATOMIC_ACQ_REL);
}

void VClockUnlock(tstVClockPage *pstPage)
{
    __atomic_add_fetch(&pstPage->lSeq, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&pstPage->lLock, 0, __ATOMIC_RELEASE);
}

/* ---- arithmetic --------------------------------------------------------- */

static int64_t Drift(const tstVClockPage *pstPage, int64_t llHostMonoNs)
{
    if (pstPage->llFreqScaled == 0)
        return 0;
    __int128 llElapsed = (__int128)(llHostMonoNs - pstPage->llFreqT0Ns);
    /* freq is ppm * 65536: drift = elapsed * freq / 65536 / 1e6 */
    return (int64_t)(llElapsed * pstPage->llFreqScaled / ((__int128)65536 * 1000000));
}

static int64_t SlewApplied(const tstVClockPage *pstPage, int64_t llHostMonoNs)
{
    if (pstPage->llSlewNs == 0)
        return 0;
    int64_t llElapsed = llHostMonoNs - pstPage->llSlewT0Ns;
    if (llElapsed < 0)
        llElapsed = 0;
    int64_t llMax = llElapsed / VCLOCK_SLEW_DIVISOR;
    int64_t llAbs = pstPage->llSlewNs < 0 ? -pstPage->llSlewNs : pstPage->llSlewNs;
    int64_t llDone = llAbs < llMax ? llAbs : llMax;
    return pstPage->llSlewNs < 0 ? -llDone : llDone;
}

int64_t VClockOffset(const tstVClockPage *pstPage, int64_t llHostMonoNs)
{
    if (pstPage->lMagic != VCLOCK_MAGIC)
        return 0;
    return pstPage->llBaseNs + Drift(pstPage, llHostMonoNs) + SlewApplied(pstPage, llHostMonoNs);
}

int64_t VClockNow(const tstVClockPage *pstPage, int64_t llHostRtNs, int64_t llHostMonoNs)
{
    return llHostRtNs + VClockOffset(pstPage, llHostMonoNs);
}

/* Moves drift and slew done so far into the base offset, restarting both
 * from llHostMonoNs, so that a change of frequency or offset only acts from
 * now on. */
static void Fold(tstVClockPage *pstPage, int64_t llHostMonoNs)
{
    int64_t llSlew = SlewApplied(pstPage, llHostMonoNs);
    pstPage->llBaseNs += Drift(pstPage, llHostMonoNs) + llSlew;
    pstPage->llSlewNs -= llSlew;
    pstPage->llFreqT0Ns = llHostMonoNs;
    pstPage->llSlewT0Ns = llHostMonoNs;
}

void VClockInit(tstVClockPage *pstPage)
{
    if (pstPage->lMagic == VCLOCK_MAGIC)
        return;
    pstPage->lVersion = VCLOCK_VERSION;
    pstPage->llBaseNs = 0;
    pstPage->llFreqScaled = 0;
    pstPage->llSlewNs = 0;
    pstPage->nStatus = 0; /* i.e. STA_UNSYNC */
    pstPage->nConstant = 2;
    pstPage->nMaxError = VCLOCK_MAXERROR_UNSYNC;
    pstPage->nEstError = VCLOCK_MAXERROR_UNSYNC;
    pstPage->nTick = 10000;
    pstPage->nTai = 0;
    __atomic_store_n(&pstPage->lMagic, VCLOCK_MAGIC, __ATOMIC_RELEASE);
}

/* What the kernel does to the discipline when the clock is set. */
static void ClearDiscipline(tstVClockPage *pstPage)
{
    pstPage->llSlewNs = 0;
    pstPage->nStatus = pstPage->nStatus & ~STA_UNSYNC; /* stored inverted: clear = unsynced */
    pstPage->nMaxError = VCLOCK_MAXERROR_UNSYNC;
    pstPage->nEstError = VCLOCK_MAXERROR_UNSYNC;
}

void VClockSet(tstVClockPage *pstPage, int64_t llTargetNs, int64_t llHostRtNs, int64_t llHostMonoNs)
{
    VClockInit(pstPage);
    Fold(pstPage, llHostMonoNs);
    pstPage->llBaseNs = llTargetNs - llHostRtNs;
    ClearDiscipline(pstPage);
    pstPage->llStepCount++;
}

void VClockStep(tstVClockPage *pstPage, int64_t llDeltaNs, int64_t llHostMonoNs)
{
    VClockInit(pstPage);
    Fold(pstPage, llHostMonoNs);
    pstPage->llBaseNs += llDeltaNs;
    ClearDiscipline(pstPage);
    pstPage->llStepCount++;
}

int VClockModesWrite(unsigned int nModes)
{
    return nModes != 0 && nModes != ADJ_OFFSET_SS_READ;
}

static int Status(const tstVClockPage *pstPage)
{
    if (pstPage->lMagic != VCLOCK_MAGIC)
        return STA_UNSYNC;
    return pstPage->nStatus ^ STA_UNSYNC;
}

int VClockAdjtimex(tstVClockPage *pstPage, struct timex *ptx, int64_t llHostRtNs, int64_t llHostMonoNs)
{
    unsigned int nModes = ptx->modes;
    int bNano;

    /* Validate everything before anything changes, as the kernel does. */
    if (nModes & ADJ_SETOFFSET) {
        long lSub = ptx->time.tv_usec;
        long lLimit = (nModes & ADJ_NANO) ? 1000000000L : 1000000L;
        if (lSub < 0 || lSub >= lLimit)
            return -EINVAL;
    }
    if ((nModes & ADJ_TICK) && (ptx->tick < 9000 || ptx->tick > 11000))
        return -EINVAL;
    if (nModes == ADJ_OFFSET_SINGLESHOT || nModes == ADJ_OFFSET_SS_READ) {
        /* adjtime(): only the offset, in microseconds */
    } else if (nModes & ADJ_OFFSET_SINGLESHOT & ~ADJ_OFFSET) {
        return -EINVAL;
    }

    if (VClockModesWrite(nModes)) {
        VClockInit(pstPage);
        Fold(pstPage, llHostMonoNs);
        if (nModes == ADJ_OFFSET_SINGLESHOT) {
            int64_t llOld = pstPage->llSlewNs;
            pstPage->llSlewNs = (int64_t)ptx->offset * NS_PER_US;
            ptx->offset = (long)(llOld / NS_PER_US);
        } else {
            if (nModes & ADJ_NANO)
                pstPage->nStatus |= STA_NANO;
            if (nModes & ADJ_MICRO)
                pstPage->nStatus &= ~STA_NANO;
            if (nModes & ADJ_STATUS) {
                int nNew = (Status(pstPage) & STA_RONLY) | (ptx->status & ~STA_RONLY);
                pstPage->nStatus = nNew ^ STA_UNSYNC;
            }
            if (nModes & ADJ_SETOFFSET) {
                int64_t llDelta = (int64_t)ptx->time.tv_sec * NS_PER_S +
                                  ((nModes & ADJ_NANO) ? ptx->time.tv_usec : ptx->time.tv_usec * NS_PER_US);
                pstPage->llBaseNs += llDelta;
                pstPage->llStepCount++;
            }
            if (nModes & ADJ_FREQUENCY) {
                long lFreq = ptx->freq;
                if (lFreq > VCLOCK_MAXFREQ_SCALED)
                    lFreq = VCLOCK_MAXFREQ_SCALED;
                if (lFreq < -VCLOCK_MAXFREQ_SCALED)
                    lFreq = -VCLOCK_MAXFREQ_SCALED;
                pstPage->llFreqScaled = lFreq;
            }
            if (nModes & ADJ_MAXERROR)
                pstPage->nMaxError = (int32_t)ptx->maxerror;
            if (nModes & ADJ_ESTERROR)
                pstPage->nEstError = (int32_t)ptx->esterror;
            if (nModes & ADJ_TIMECONST)
                pstPage->nConstant = (int32_t)(ptx->constant < 0 ? 0 : ptx->constant > 10 ? 10 : ptx->constant);
            if (nModes & ADJ_TAI)
                pstPage->nTai = (int32_t)ptx->constant;
            if (nModes & ADJ_TICK)
                pstPage->nTick = (int32_t)ptx->tick;
            if (nModes & ADJ_OFFSET) {
                bNano = (Status(pstPage) & STA_NANO) != 0;
                int64_t llOffset = (int64_t)ptx->offset * (bNano ? 1 : NS_PER_US);
                if (llOffset > VCLOCK_MAXPHASE_NS)
                    llOffset = VCLOCK_MAXPHASE_NS;
                if (llOffset < -VCLOCK_MAXPHASE_NS)
                    llOffset = -VCLOCK_MAXPHASE_NS;
                pstPage->llSlewNs = llOffset;
            }
        }
    }

    /* Report the state back. */
    tstVClockPage stNow;
    memcpy(&stNow, pstPage, sizeof(stNow));
    int nStatus = Status(&stNow);
    bNano = (nStatus & STA_NANO) != 0;
    int64_t llRemain = stNow.lMagic == VCLOCK_MAGIC ? stNow.llSlewNs - SlewApplied(&stNow, llHostMonoNs) : 0;
    int64_t llNow = VClockNow(&stNow, llHostRtNs, llHostMonoNs);
    if (nModes == ADJ_OFFSET_SS_READ)
        ptx->offset = (long)(llRemain / NS_PER_US);
    else if (nModes != ADJ_OFFSET_SINGLESHOT)
        ptx->offset = (long)(bNano ? llRemain : llRemain / NS_PER_US);
    ptx->freq = stNow.lMagic == VCLOCK_MAGIC ? (long)stNow.llFreqScaled : 0;
    ptx->maxerror = stNow.lMagic == VCLOCK_MAGIC ? stNow.nMaxError : VCLOCK_MAXERROR_UNSYNC;
    ptx->esterror = stNow.lMagic == VCLOCK_MAGIC ? stNow.nEstError : VCLOCK_MAXERROR_UNSYNC;
    ptx->status = nStatus;
    ptx->constant = stNow.lMagic == VCLOCK_MAGIC ? stNow.nConstant : 2;
    ptx->precision = 1;
    ptx->tolerance = VCLOCK_MAXFREQ_SCALED;
    ptx->time.tv_sec = (time_t)(llNow / NS_PER_S);
    ptx->time.tv_usec = (long)(bNano ? llNow % NS_PER_S : (llNow % NS_PER_S) / NS_PER_US);
    ptx->tick = stNow.lMagic == VCLOCK_MAGIC && stNow.nTick ? stNow.nTick : 10000;
    ptx->ppsfreq = ptx->jitter = ptx->stabil = 0;
    ptx->shift = 0;
    ptx->jitcnt = ptx->calcnt = ptx->errcnt = ptx->stbcnt = 0;
    ptx->tai = stNow.lMagic == VCLOCK_MAGIC ? stNow.nTai : 0;

    if (nStatus & STA_INS)
        return TIME_INS;
    if (nStatus & STA_DEL)
        return TIME_DEL;
    return TIME_OK;
}
