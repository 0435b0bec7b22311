/*
 * The twin's virtual system clock: one small page shared by every process of
 * one twin (the file /twin/run/clock, mmap'ed), so setting the clock inside a
 * twin never moves the host's clock.
 *
 * The model, with t = true time since the twin started (host monotonic time
 * minus the epoch):
 *
 *   oscillator time  tau(t) = t + Phi(t)       Phi: the crystal's frequency
 *                                              error with slow random wander
 *   disciplined      D(tau)                    what the kernel's clock
 *                                              discipline added (frequency,
 *                                              PLL/FLL phase, adjtime slew,
 *                                              tick length)
 *   CLOCK_MONOTONIC  = host monotonic + Phi(t) + D(tau)
 *   CLOCK_REALTIME   = host realtime  + Phi(t) + D(tau) + steps (+ leap)
 *
 * The discipline follows the Linux kernel's NTP code: seconds are counted on
 * the oscillator; at each second boundary the PLL hands a fraction 2^-(2+tc)
 * of the remaining offset and up to 500 us of an adjtime() offset into the
 * next second, applied evenly through it.
 *
 * Writers serialise on lLock; readers use the lSeq sequence counter and never
 * write, so a process that may only map the page read-only still reads it. A
 * page without lMagic has not been written yet: readers take a copy
 * initialised from the oscillator settings (VClockInitPage).
 *
 * All functions here are pure: they get the host's real time and monotonic
 * time (nanoseconds) as arguments, so they can be tested without a clock.
 */
#ifndef ZEB_VCLOCK_PAGE_H
#define ZEB_VCLOCK_PAGE_H

#include <stdint.h>
#include <sys/timex.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VCLOCK_MAGIC 0x5a434c4bu /* "ZCLK" */
#define VCLOCK_VERSION 2u
#define VCLOCK_PAGE_SIZE 4096
#define VCLOCK_DEFAULT_FILE "/twin/run/clock"
#define VCLOCK_OSC_SUFFIX ".osc" /* settings file: the page's name + this */

/* The oscillator's defaults: the board's crystal. Units of 1e-12 (ppt). */
#define VCLOCK_PPT_PER_PPM 1000000LL
#define VCLOCK_DEFAULT_FREQ_PPT (35 * VCLOCK_PPT_PER_PPM)
#define VCLOCK_DEFAULT_WANDER_PPT (200000LL) /* 0.2 ppm rms */
#define VCLOCK_DEFAULT_SEED 1ULL
#define VCLOCK_MAX_OSC_PPT (200 * VCLOCK_PPT_PER_PPM) /* accepted |freq|, |wander| */
#define VCLOCK_WANDER_STEP_NS (64LL * 1000000000LL) /* one random step per 64 s */
#define VCLOCK_WANDER_RETURN 64 /* steps to fall back by 1/e towards the mean */

/* Kernel constants the discipline mirrors (kernel/time/ntp.c). */
#define VCLOCK_SCALE_SHIFT 32               /* time_freq: ns/s << 32 */
#define VCLOCK_SHIFT_PLL 2
#define VCLOCK_SHIFT_FLL 2
#define VCLOCK_MAXTC 10
#define VCLOCK_MINSEC 256
#define VCLOCK_MAXSEC 2048
#define VCLOCK_MAXPHASE_NS 500000000LL      /* +-0.5 s per ADJ_OFFSET */
#define VCLOCK_MAXFREQ_NS 500000LL          /* +-500 ppm */
#define VCLOCK_PPM_SCALE (1000LL << 16)     /* timex.freq -> time_freq */
#define VCLOCK_MAX_TICKADJ_NS 500000LL      /* adjtime: 500 us per second */
#define VCLOCK_PHASE_LIMIT_US 16000000L     /* maxerror ceiling, value after a set */
#define VCLOCK_MAXERR_GROWTH_US 500L        /* maxerror grows per second */
#define VCLOCK_USER_HZ 100
#define VCLOCK_TICK_US 10000                /* default tick */
#define VCLOCK_MAX_TAI 100000

typedef struct tstVClockOsc {
    int64_t llFreqPpt;   /* mean frequency error, 1e-12 (+: runs fast) */
    int64_t llWanderPpt; /* rms of the slow wander around the mean, 1e-12 */
    uint64_t llSeed;     /* the wander's random sequence */
} tstVClockOsc;

/* Oscillator phase at a wander knot; a reader's private cache. */
typedef struct tstVClockKnot {
    tstVClockOsc stOsc; /* settings the knot belongs to */
    int64_t llIndex;    /* knot number k: t = k * VCLOCK_WANDER_STEP_NS */
    int64_t llDevPpt;   /* wander at the knot (frequency - mean) */
    int64_t llNextDevPpt; /* wander at the next knot */
    int64_t llPhasePs;  /* Phi at the knot, picoseconds */
    int bValid;
} tstVClockKnot;

typedef struct tstVClockPage {
    uint32_t lMagic; /* VCLOCK_MAGIC once a writer initialised it */
    uint32_t lVersion;
    uint32_t lLock; /* writers' lock: 0 free, else holder's pid */
    uint32_t lSeq;  /* odd while a writer changes the fields below */
    tstVClockOsc stOsc;
    int64_t llEpochMonoNs; /* host monotonic time of the twin's start */
    int64_t llStepNs;      /* sum of steps (and committed leap seconds) */
    /* The discipline, as of oscillator time llAnchorNs (tau). */
    int64_t llAnchorNs;
    int64_t llPhaseNs;    /* D(tau) at the anchor */
    int64_t llFreq;       /* time_freq: ns/s << 32 */
    int64_t llCurPllNs;   /* PLL phase handed to the anchor's second */
    int64_t llCurAdjNs;   /* adjtime phase handed to the anchor's second */
    int64_t llPllNs;      /* time_offset: PLL offset left after that second */
    int64_t llAdjNs;      /* time_adjust: adjtime offset left after it */
    int64_t llRefSec;     /* time_reftime: realtime second of the last PLL update */
    int64_t llLeapSec;    /* realtime second of the armed leap (see vclock_leap.c) */
    int32_t nStatus;      /* STA_* */
    int32_t nLeapState;   /* TIME_OK/INS/DEL/OOP/WAIT as of the last write */
    int32_t nConstant;
    int32_t nMaxError; /* us, as of the anchor's second */
    int32_t nEstError; /* us */
    int32_t nTick;     /* us per tick */
    int32_t nTai;
    int32_t nPad;
    int64_t llStepCount; /* number of steps (set, ADJ_SETOFFSET), for tests */
} tstVClockPage;

/* ---- the oscillator (vclock_osc.c) ----------------------------------- */

void VClockOscDefaults(tstVClockOsc *pstOsc);
/* Settings text, lines "freq_ppm 35.2", "wander_ppm 0.2", "seed 7" ('#'
 * comments); missing keys keep their default. 0, or -1 for a bad line, an
 * unknown key or a value out of range (then *pstOsc is left unchanged). */
int VClockOscParse(const char *pszText, tstVClockOsc *pstOsc);
/* Phi(t) in ns for t ns of true time since the epoch; pstCache may be NULL. */
int64_t VClockOscPhaseNs(const tstVClockOsc *pstOsc, tstVClockKnot *pstCache, int64_t llT);
/* Frequency error at knot k (1e-12), for tests and the documentation. */
int64_t VClockOscKnotPpt(const tstVClockOsc *pstOsc, tstVClockKnot *pstCache, int64_t llK);

/* ---- the clock (vclock_page.c) --------------------------------------- */

/* A fresh page's fields (not its lock or sequence): no steps, the kernel's
 * boot-time discipline (STA_UNSYNC, time constant 2, no correction). */
void VClockInitPage(tstVClockPage *pstPage, const tstVClockOsc *pstOsc, int64_t llEpochMonoNs);

typedef struct tstVClockNow {
    int64_t llRealNs;  /* virtual CLOCK_REALTIME */
    int64_t llRawNs;   /* the same before a pending leap second is applied */
    int64_t llSlewNs;  /* Phi + D: virtual - host, for every clock but realtime */
    int64_t llTauNs;   /* oscillator time since the epoch */
    int nLeapState;    /* TIME_* of the leap machine */
    int nTaiDelta;     /* leap second already inserted (+1) or deleted (-1) */
} tstVClockNow;

/* Everything of the clock at the given host times. */
void VClockEval(const tstVClockPage *pstPage, tstVClockKnot *pstCache, int64_t llHostRtNs,
                int64_t llHostMonoNs, tstVClockNow *pstNow);
int64_t VClockNow(const tstVClockPage *pstPage, tstVClockKnot *pstCache, int64_t llHostRtNs,
                  int64_t llHostMonoNs);

/* Writer operations; the caller holds the page's lock and the page is
 * initialised. Set and step clear the discipline as the kernel does. */
void VClockSet(tstVClockPage *pstPage, tstVClockKnot *pstCache, int64_t llTargetNs,
               int64_t llHostRtNs, int64_t llHostMonoNs);
void VClockStep(tstVClockPage *pstPage, tstVClockKnot *pstCache, int64_t llDeltaNs,
                int64_t llHostRtNs, int64_t llHostMonoNs);

/* ---- the discipline (vclock_ntp.c) ------------------------------------ */

/* adjtimex on an initialised page (or a reader's copy): validates the
 * request first (nothing changes on error), applies ptx->modes, fills ptx
 * as the kernel reads it back. Returns the clock state (TIME_OK, TIME_INS,
 * TIME_DEL, TIME_OOP, TIME_WAIT, TIME_ERROR) or -errno (EINVAL). */
int VClockAdjtimex(tstVClockPage *pstPage, tstVClockKnot *pstCache, struct timex *ptx,
                   int64_t llHostRtNs, int64_t llHostMonoNs);
/* True if the modes of an adjtimex call would change state. */
int VClockModesWrite(unsigned int nModes);

/* D(tau): the discipline's phase at oscillator time llTau >= llAnchorNs. */
int64_t VClockDisciplineNs(const tstVClockPage *pstPage, int64_t llTau);
/* Moves the anchor to llTau: the discipline's state as the kernel would
 * hold it then (chunks of the current second, what is left, maxerror). */
void VClockFold(tstVClockPage *pstPage, int64_t llTau);
/* ntp_clear(): what a step does to the discipline. */
void VClockClearDiscipline(tstVClockPage *pstPage);

/* ---- leap seconds (vclock_leap.c) ------------------------------------- */

/* Leap state at virtual realtime llRawNs (before any pending leap is
 * applied); *pllAdjNs gets the leap's effect on realtime, *pnTai the TAI
 * change. */
int VClockLeapAt(const tstVClockPage *pstPage, int64_t llRawNs, int64_t *pllAdjNs, int *pnTai);
/* Writer: commits a leap that is past, arms one for STA_INS/STA_DEL. */
void VClockLeapUpdate(tstVClockPage *pstPage, int64_t llRawNs);

/* ---- sharing (vclock_page.c) ------------------------------------------ */

/* Consistent snapshot for readers (seqlock). */
void VClockRead(const tstVClockPage *pstPage, tstVClockPage *pstCopy);
/* Writer lock with recovery from a holder that died inside it. */
void VClockLock(tstVClockPage *pstPage);
void VClockUnlock(tstVClockPage *pstPage);

#ifdef __cplusplus
}
#endif

#endif
