/* The kernel's clock discipline on the virtual clock: adjtimex and the phase
 * it adds to the oscillator (see vclock_page.h). Seconds are boundaries of
 * oscillator time; at each boundary the PLL and adjtime() hand a chunk to
 * the next second, which applies it evenly, as the kernel's tick length does. */
#include "vclock_page.h"
#include "vclock_int.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <string.h>

#define NS_PER_S 1000000000LL
#define NS_PER_US 1000LL
/* time_freq's bound, 500 ppm in ns/s << 32; ADJ_FREQUENCY, OffsetUpdate and the reported tolerance
   all clamp to it. */
#define MAXFREQ_SCALED (VCLOCK_MAXFREQ_NS << VCLOCK_SCALE_SHIFT)
/* Set in modes only by a read-only adjtime() request, which VClockAdjtimex answers without
   replacing the pending offset. */
#define ADJ_READONLY (ADJ_OFFSET_SS_READ & ~ADJ_OFFSET_SINGLESHOT) /* adjtime() read only */
#define MAX_ADJTIME_US (LLONG_MAX / 4 / NS_PER_US) /* keeps the ns value in range */

/* Shifts the magnitude and keeps the sign, so offsets shrink alike either way: -5 >> 2 gives -1
   here, where an arithmetic shift gives -2. */
static int64_t ShiftRight(int64_t ll, int nShift)
{
    return ll < 0 ? -((-ll) >> nShift) : ll >> nShift;
}

static int64_t Clamp(int64_t ll, int64_t llMin, int64_t llMax)
{
    return ll < llMin ? llMin : ll > llMax ? llMax : ll;
}

/* The PLL's shift: each second takes offset >> (SHIFT_PLL + time_constant). */
static int PllShift(const tstVClockPage *pstPage)
{
    /* With the boot-time constant 2 the shift is 4, so each second takes 1/16 of the remaining
       offset. */
    return VCLOCK_SHIFT_PLL + pstPage->nConstant;
}

/* Rate of the clock besides the chunks: time_freq plus the tick length's
 * deviation from 10 ms, ns/s << 32. */
static int64_t Rate(const tstVClockPage *pstPage)
{
    /* nTick microseconds per tick times USER_HZ ticks is the length of a second: the default 10000
       gives exactly 1e9 ns and no deviation, while 10001 gives 100000 ns/s, 100 ppm. The shift is
       done unsigned because a negative value may not be left-shifted as a signed one. */
    int64_t llSecond = (int64_t)pstPage->nTick * NS_PER_US * VCLOCK_USER_HZ;
    return pstPage->llFreq + (int64_t)((uint64_t)(llSecond - NS_PER_S) << VCLOCK_SCALE_SHIFT);
}

/* PLL phase handed out in the m whole seconds after the anchor's second plus
 * the fraction dFrac of the next one, from R1 left after the anchor's second. */
static int64_t PllApplied(int64_t llR1, int nShift, int64_t llM, double dFrac)
{
    /* With nothing left there is nothing to hand out, and no power is computed. */
    if (llR1 == 0)
        return 0;
    /* Each second takes g = 2^-shift of what remains, so the remainder falls geometrically and no
       loop over seconds is needed. Example: R1 = 1600, shift 4, m = 0, dFrac 0.5 gives dLeft 1600
       and 1600 - 1600 * (1 - 0.5/16) = 50, half of that second's 100 ns chunk. */
    double dGain = ldexp(1.0, -nShift);
    double dLeft = (double)llR1 * pow(1.0 - dGain, (double)llM); /* R before second m */
    return (int64_t)llround((double)llR1 - dLeft * (1.0 - dFrac * dGain));
}

/* adjtime(): up to 500 us per second, the rest in the last second. */
static void AdjSplit(int64_t llA, int64_t llM, int64_t *pllDone, int64_t *pllChunk)
{
    int64_t llAbs = llA < 0 ? -llA : llA;
    int64_t llDone = llAbs;
    /* Whole seconds take 500 us each until the offset runs out; the first test keeps llM * 500000
       from overflowing, since for larger llM the product would exceed llAbs anyway. Example: 1.2
       ms, m = 1 gives 500 us done and a 500 us chunk; m = 3 gives 1.2 ms done and chunk 0. */
    if (llM <= llAbs / VCLOCK_MAX_TICKADJ_NS && llM * VCLOCK_MAX_TICKADJ_NS < llAbs)
        llDone = llM * VCLOCK_MAX_TICKADJ_NS;
    int64_t llRest = llAbs - llDone;
    int64_t llChunk = llRest < VCLOCK_MAX_TICKADJ_NS ? llRest : VCLOCK_MAX_TICKADJ_NS;
    *pllDone = llA < 0 ? -llDone : llDone;
    *pllChunk = llA < 0 ? -llChunk : llChunk;
}

int64_t VClockDisciplineNs(const tstVClockPage *pstPage, int64_t llTau)
{
    int64_t llA = pstPage->llAnchorNs;
    /* Times at or before the anchor get the stored phase; nothing is extrapolated backwards. */
    if (llTau <= llA)
        return pstPage->llPhaseNs;
    int64_t llD = pstPage->llPhaseNs;
    int64_t llRate = Rate(pstPage);
    /* The rate runs continuously from the anchor; the 128-bit product, floor-divided by 1e9 << 32,
       turns ns/s << 32 times elapsed ns into ns. */
    if (llRate != 0)
        llD += VClockFloorDiv((__int128)llRate * (llTau - llA), NS_PER_S << VCLOCK_SCALE_SHIFT);
    int64_t llN0 = VClockFloorDiv(llA, NS_PER_S), llN = VClockFloorDiv(llTau, NS_PER_S);
    int64_t llCur = pstPage->llCurPllNs + pstPage->llCurAdjNs;
    /* Still inside the anchor's second: its chunks are spread evenly through it, e.g. a 100 ns
       chunk and 0.25 s elapsed add 25 ns. */
    if (llN == llN0)
        return llCur == 0 ? llD : llD + VClockFloorDiv((__int128)llCur * (llTau - llA), NS_PER_S);
    /* Past the anchor's second with no chunk and nothing left to hand out, only the rate
       contributes. */
    if (llCur == 0 && pstPage->llPllNs == 0 && pstPage->llAdjNs == 0)
        return llD;
    /* First the rest of the anchor's second with its chunks, then m whole seconds and the part
       llIn of the current second from what remained. */
    llD += VClockFloorDiv((__int128)llCur * ((llN0 + 1) * NS_PER_S - llA), NS_PER_S);
    int64_t llM = llN - llN0 - 1;
    int64_t llIn = llTau - llN * NS_PER_S;
    llD += PllApplied(pstPage->llPllNs, PllShift(pstPage), llM, (double)llIn / (double)NS_PER_S);
    int64_t llDone, llChunk;
    AdjSplit(pstPage->llAdjNs, llM, &llDone, &llChunk);
    /* llDone covers the whole seconds; the current second's adjtime chunk is applied in proportion
       to llIn. */
    return llD + llDone + VClockFloorDiv((__int128)llChunk * llIn, NS_PER_S);
}

void VClockFold(tstVClockPage *pstPage, int64_t llTau)
{
    int64_t llA = pstPage->llAnchorNs;
    if (llTau <= llA)
        return;
    int64_t llN0 = VClockFloorDiv(llA, NS_PER_S), llN = VClockFloorDiv(llTau, NS_PER_S);
    /* The phase is taken from the old chunk fields before they are replaced below; afterwards it
       would apply the new second's chunks to time already elapsed. */
    int64_t llPhase = VClockDisciplineNs(pstPage, llTau);
    if (llN > llN0) {
        int64_t llM = llN - llN0 - 1;
        int nShift = PllShift(pstPage);
        int64_t llR = pstPage->llPllNs;
        if (llR != 0) {
            /* Remainder at the start of the current second, by the formula PllApplied uses, so
               folding and reading agree up to rounding. Example: 1600 ns, m = 0, shift 4 give a
               100 ns chunk and 1500 ns left. */
            double dLeft = (double)llR * pow(1.0 - ldexp(1.0, -nShift), (double)llM);
            llR = (int64_t)llround(dLeft);
        }
        pstPage->llCurPllNs = ShiftRight(llR, nShift);
        pstPage->llPllNs = llR - pstPage->llCurPllNs;
        int64_t llDone, llChunk;
        /* The adjtime offset loses both the whole seconds' share and the chunk now spread through
           the current second. */
        AdjSplit(pstPage->llAdjNs, llM, &llDone, &llChunk);
        pstPage->llCurAdjNs = llChunk;
        pstPage->llAdjNs -= llDone + llChunk;
        /* maxerror grows 500 us per second crossed; past the ceiling it stays at 16 s and the
           clock is marked unsynchronised. */
        int64_t llErr = (int64_t)pstPage->nMaxError + (llN - llN0) * VCLOCK_MAXERR_GROWTH_US;
        if (llN - llN0 > VCLOCK_PHASE_LIMIT_US || llErr > VCLOCK_PHASE_LIMIT_US) {
            llErr = VCLOCK_PHASE_LIMIT_US;
            pstPage->nStatus |= STA_UNSYNC;
        }
        pstPage->nMaxError = (int32_t)llErr;
    }
    pstPage->llPhaseNs = llPhase;
    pstPage->llAnchorNs = llTau;
}

/* Drops every pending phase and both chunks; time_freq, the anchor and its phase stay, so D is
   unchanged at the anchor. */
void VClockClearDiscipline(tstVClockPage *pstPage)
{
    pstPage->llCurPllNs = pstPage->llCurAdjNs = 0;
    pstPage->llPllNs = pstPage->llAdjNs = 0;
    pstPage->nStatus |= STA_UNSYNC;
    pstPage->nMaxError = VCLOCK_PHASE_LIMIT_US;
    pstPage->nEstError = VCLOCK_PHASE_LIMIT_US;
}

int VClockModesWrite(unsigned int nModes)
{
    /* 0 is a plain read and ADJ_OFFSET_SS_READ an adjtime() read; every other value counts as a
       write, even bits ApplyModes ignores. */
    return nModes != 0 && nModes != ADJ_OFFSET_SS_READ;
}

/* ---- adjtimex ----------------------------------------------------------- */

static int Validate(const struct timex *ptx)
{
    unsigned int nModes = ptx->modes;
    /* The singleshot bits beyond ADJ_OFFSET mark an adjtime() request: it is rejected unless
       ADJ_OFFSET's bit is set too, and its tick field is not checked. */
    if (nModes & ADJ_OFFSET_SINGLESHOT & ~ADJ_OFFSET) {
        /* adjtime(): the singleshot bit pattern, nothing else is looked at */
        if (!(nModes & ADJ_OFFSET))
            return -EINVAL;
    } else if ((nModes & ADJ_TICK) &&
               (ptx->tick < 900000 / VCLOCK_USER_HZ || ptx->tick > 1100000 / VCLOCK_USER_HZ)) {
        /* tick must lie within 9000..11000 us, 10% either side of 10 ms at USER_HZ 100. */
        return -EINVAL;
    }
    if (nModes & ADJ_SETOFFSET) {
        /* Under ADJ_NANO the tv_usec field carries nanoseconds; either way it must be a
           non-negative fraction of one second, the sign living in tv_sec. */
        long lLimit = (nModes & ADJ_NANO) ? 1000000000L : 1000000L;
        if (ptx->time.tv_usec < 0 || ptx->time.tv_usec >= lLimit)
            return -EINVAL;
    }
    /* Bounds freq so that its multiplication by VCLOCK_PPM_SCALE in ApplyModes cannot overflow. */
    if ((nModes & ADJ_FREQUENCY) &&
        (ptx->freq < LLONG_MIN / VCLOCK_PPM_SCALE || ptx->freq > LLONG_MAX / VCLOCK_PPM_SCALE))
        return -EINVAL;
    return 0;
}

/* The FLL's frequency step, or 0 in PLL mode; sets STA_MODE. */
static int64_t FllUpdate(tstVClockPage *pstPage, int64_t llOffset, int64_t llSecs)
{
    pstPage->nStatus &= ~STA_MODE;
    /* Under 256 s since the last update only the PLL runs; up to 2048 s the FLL runs only with
       STA_FLL, beyond that always, and STA_MODE reports it. */
    if (llSecs < VCLOCK_MINSEC)
        return 0;
    if (!(pstPage->nStatus & STA_FLL) && llSecs <= VCLOCK_MAXSEC)
        return 0;
    pstPage->nStatus |= STA_MODE;
    /* offset / secs in ns/s << 32, divided by 2^SHIFT_FLL. Example: 1 ms over 512 s gives 1e6 *
       2^30 / 512, which is 488 ns/s, about 0.49 ppm. */
    return (int64_t)((__int128)llOffset * ((int64_t)1 << (VCLOCK_SCALE_SHIFT - VCLOCK_SHIFT_FLL)) / llSecs);
}

/* ADJ_OFFSET: a new phase offset for the PLL and the frequency integral. */
static void OffsetUpdate(tstVClockPage *pstPage, long lOffset, int64_t llNowSec)
{
    /* Without STA_PLL the offset is ignored and llRefSec is not moved. */
    if (!(pstPage->nStatus & STA_PLL))
        return;
    int64_t llOffset = lOffset;
    /* Microsecond offsets are clamped to 1 s before conversion to ns, and then all offsets to 0.5
       s. */
    if (!(pstPage->nStatus & STA_NANO))
        llOffset = Clamp(llOffset, -1000000, 1000000) * NS_PER_US;
    llOffset = Clamp(llOffset, -VCLOCK_MAXPHASE_NS, VCLOCK_MAXPHASE_NS);

    int64_t llSecs = llNowSec - pstPage->llRefSec;
    /* With no interval neither the FLL nor the PLL term changes llFreq; only the phase is taken. */
    if (pstPage->nStatus & STA_FREQHOLD)
        llSecs = 0;
    pstPage->llRefSec = llNowSec;

    __int128 llAdj = FllUpdate(pstPage, llOffset, llSecs);
    int nTc = pstPage->nConstant;
    /* The PLL's interval is capped at 2^(SHIFT_PLL+1+tc) s, 32 s for tc 2. */
    int64_t llLimit = (int64_t)1 << (VCLOCK_SHIFT_PLL + 1 + nTc);
    if (llSecs > llLimit)
        llSecs = llLimit;
    /* offset * secs / 2^(2*(SHIFT_PLL+2+tc)) in 128 bits, so nothing overflows before the clamp.
       Example, tc 2: 1 ms over 16 s gives 1e6 * 16 * 2^20 / 2^32, about 3906 ns/s. */
    llAdj += (__int128)llOffset * llSecs * ((int64_t)1 << (VCLOCK_SCALE_SHIFT - 2 * (VCLOCK_SHIFT_PLL + 2 + nTc)));
    llAdj += pstPage->llFreq;
    if (llAdj > MAXFREQ_SCALED)
        llAdj = MAXFREQ_SCALED;
    if (llAdj < -MAXFREQ_SCALED)
        llAdj = -MAXFREQ_SCALED;
    pstPage->llFreq = (int64_t)llAdj;
    /* The new offset replaces what was left rather than adding to it; the chunk already handed to
       the current second runs on. */
    pstPage->llPllNs = llOffset;
}

static void StatusUpdate(tstVClockPage *pstPage, int nNew, int64_t llNowSec)
{
    /* Turning STA_PLL off drops an armed leap and resets the status to unsynchronised before the
       new bits are merged. */
    if ((pstPage->nStatus & STA_PLL) && !(nNew & STA_PLL)) {
        pstPage->nLeapState = TIME_OK;
        pstPage->nStatus = STA_UNSYNC;
        pstPage->llLeapSec = 0;
    }
    /* Turning it on starts the reference interval now, so the first ADJ_OFFSET does not see a long
       gap and fall into FLL mode. */
    if (!(pstPage->nStatus & STA_PLL) && (nNew & STA_PLL))
        pstPage->llRefSec = llNowSec;
    /* STA_RONLY bits keep the page's values; all other bits come from the caller. */
    pstPage->nStatus = (pstPage->nStatus & STA_RONLY) | (nNew & ~STA_RONLY);
}

static void ApplyModes(tstVClockPage *pstPage, const struct timex *ptx, int64_t llNowSec)
{
    unsigned int nModes = ptx->modes;
    /* Status first: STA_PLL and STA_NANO as set by this call decide how the time constant and the
       offset below are read. */
    if (nModes & ADJ_STATUS)
        StatusUpdate(pstPage, ptx->status, llNowSec);
    if (nModes & ADJ_NANO)
        pstPage->nStatus |= STA_NANO;
    if (nModes & ADJ_MICRO)
        pstPage->nStatus &= ~STA_NANO;
    if (nModes & ADJ_FREQUENCY)
        pstPage->llFreq = Clamp((int64_t)ptx->freq * VCLOCK_PPM_SCALE, -MAXFREQ_SCALED, MAXFREQ_SCALED);
    if (nModes & ADJ_MAXERROR)
        pstPage->nMaxError = (int32_t)Clamp(ptx->maxerror, 0, VCLOCK_PHASE_LIMIT_US);
    if (nModes & ADJ_ESTERROR)
        pstPage->nEstError = (int32_t)Clamp(ptx->esterror, 0, VCLOCK_PHASE_LIMIT_US);
    if (nModes & ADJ_TIMECONST) {
        int64_t llTc = Clamp(ptx->constant, 0, VCLOCK_MAXTC);
        /* In microsecond mode the constant is raised by 4, then clamped again to VCLOCK_MAXTC. */
        if (!(pstPage->nStatus & STA_NANO))
            llTc += 4;
        pstPage->nConstant = (int32_t)Clamp(llTc, 0, VCLOCK_MAXTC);
    }
    /* ADJ_TAI takes its value from the constant field; values outside 0..VCLOCK_MAX_TAI are
       ignored without an error. */
    if ((nModes & ADJ_TAI) && ptx->constant >= 0 && ptx->constant <= VCLOCK_MAX_TAI)
        pstPage->nTai = (int32_t)ptx->constant;
    /* The offset comes after ADJ_FREQUENCY and ADJ_TIMECONST, so OffsetUpdate uses the frequency
       and constant set by this same call. */
    if (nModes & ADJ_OFFSET)
        OffsetUpdate(pstPage, ptx->offset, llNowSec);
    if (nModes & ADJ_TICK)
        pstPage->nTick = (int32_t)ptx->tick;
}

static int IsErrorStatus(int nStatus)
{
    /* TIME_ERROR: unsynchronised, a clock error, or PPS bits that contradict one another. */
    return (nStatus & (STA_UNSYNC | STA_CLOCKERR)) ||
           ((nStatus & (STA_PPSFREQ | STA_PPSTIME)) && !(nStatus & STA_PPSSIGNAL)) ||
           ((nStatus & (STA_PPSTIME | STA_PPSJITTER)) == (STA_PPSTIME | STA_PPSJITTER)) ||
           ((nStatus & STA_PPSFREQ) && (nStatus & (STA_PPSWANDER | STA_PPSERROR)));
}

int VClockAdjtimex(tstVClockPage *pstShared, tstVClockKnot *pstCache, struct timex *ptx,
                   int64_t llHostRtNs, int64_t llHostMonoNs)
{
    int nRc = Validate(ptx);
    if (nRc != 0)
        return nRc;
    unsigned int nModes = ptx->modes;
    int bWrite = VClockModesWrite(nModes);
    /* A read works on a copy: the state as the kernel would hold it now. */
    tstVClockPage stCopy;
    tstVClockPage *pstPage = pstShared;
    /* Because fold and leap update also run on the copy, a pure read needs only a read-only
       mapping of the page. */
    if (!bWrite) {
        memcpy(&stCopy, pstShared, sizeof(stCopy));
        pstPage = &stCopy;
    }

    tstVClockNow stNow;
    VClockEval(pstPage, pstCache, llHostRtNs, llHostMonoNs, &stNow);
    /* A step of tv_sec plus the fraction in ns; one that would put realtime before zero is refused
       before anything changes. VClockStep does its own catch-up. */
    if (nModes & ADJ_SETOFFSET) {
        int64_t llDelta = (int64_t)ptx->time.tv_sec * NS_PER_S +
                          ((nModes & ADJ_NANO) ? ptx->time.tv_usec : ptx->time.tv_usec * NS_PER_US);
        if (stNow.llRealNs + llDelta < 0)
            return -EINVAL;
        VClockStep(pstPage, pstCache, llDelta, llHostRtNs, llHostMonoNs);
    } else {
        /* Otherwise the anchor moves to now and a past leap is committed before the modes apply,
           so a new offset replaces the remainder as of now, not as of the last write. */
        VClockFold(pstPage, stNow.llTauNs);
        VClockLeapUpdate(pstPage, stNow.llRawNs);
    }
    /* Read again because the step or the commit moved realtime; llNowSec becomes the PLL's
       reference second. */
    VClockEval(pstPage, pstCache, llHostRtNs, llHostMonoNs, &stNow);
    int64_t llNowSec = VClockFloorDiv(stNow.llRealNs, NS_PER_S);

    if (nModes & ADJ_OFFSET_SINGLESHOT & ~ADJ_OFFSET) {
        /* adjtime() returns the pending offset in us, truncated toward zero and without the chunk
           already in the current second; a read-only request keeps it. */
        int64_t llSaved = pstPage->llAdjNs;
        if (!(nModes & ADJ_READONLY))
            pstPage->llAdjNs = Clamp(ptx->offset, -MAX_ADJTIME_US, MAX_ADJTIME_US) * NS_PER_US;
        ptx->offset = (long)(llSaved / NS_PER_US);
    } else {
        if (nModes != 0) {
            ApplyModes(pstPage, ptx, llNowSec);
            /* New STA_INS or STA_DEL bits arm or drop a leap at once, and the clock is read again
               for the reply. */
            VClockLeapUpdate(pstPage, stNow.llRawNs);
            VClockEval(pstPage, pstCache, llHostRtNs, llHostMonoNs, &stNow);
        }
        /* The PLL's remaining offset, in ns or us after STA_NANO. */
        ptx->offset = (long)((pstPage->nStatus & STA_NANO) ? pstPage->llPllNs : pstPage->llPllNs / NS_PER_US);
    }

    int nStatus = pstPage->nStatus;
    int nState = stNow.nLeapState;
    if (IsErrorStatus(nStatus))
        nState = TIME_ERROR;
    /* time_freq back to ppm << 16, with the kernel's rounding */
    const int nInvShift = 19;
    /* llFreq / (1000 << 16) by a reciprocal multiply. Example: 1 ppm, llFreq = 1000 << 32, gives
       8192000 * 34359739 >> 32 = 65536, which is 1 ppm << 16. */
    const int64_t llInv = (int64_t)((((__int128)1) << (nInvShift + VCLOCK_SCALE_SHIFT)) / VCLOCK_PPM_SCALE + 1);
    ptx->freq = (long)ShiftRight((pstPage->llFreq >> nInvShift) * llInv, VCLOCK_SCALE_SHIFT);
    ptx->maxerror = pstPage->nMaxError;
    ptx->esterror = pstPage->nEstError;
    ptx->status = nStatus;
    ptx->constant = pstPage->nConstant;
    ptx->precision = 1;
    /* 500 ppm as ppm << 16: 32768000. */
    ptx->tolerance = (long)(MAXFREQ_SCALED / VCLOCK_PPM_SCALE);
    ptx->tick = pstPage->nTick;
    /* Includes a leap that is past but not yet committed into nTai. */
    ptx->tai = pstPage->nTai + stNow.nTaiDelta;
    ptx->ppsfreq = ptx->jitter = ptx->stabil = 0;
    ptx->shift = 0;
    ptx->jitcnt = ptx->calcnt = ptx->errcnt = ptx->stbcnt = 0;
    int64_t llSec = VClockFloorDiv(stNow.llRealNs, NS_PER_S);
    /* The floor split keeps the sub-second part in [0, 1 s). */
    int64_t llSub = stNow.llRealNs - llSec * NS_PER_S;
    ptx->time.tv_sec = (time_t)llSec;
    ptx->time.tv_usec = (long)((nStatus & STA_NANO) ? llSub : llSub / NS_PER_US);
    /* The leap state of now, or TIME_ERROR when the status says so. */
    return nState;
}
