/*
 * The twin's virtual system clock: one small page shared by every process of
 * one twin (the file /twin/run/clock, mmap'ed). The twin's system time is the
 * host's CLOCK_REALTIME plus the offset kept here, so setting the clock inside
 * a twin never moves the host's clock.
 *
 * The page also keeps what the kernel's clock discipline would keep
 * (adjtimex state): a frequency correction that really makes the virtual
 * clock run faster or slower, a pending phase offset that is slewed in at the
 * kernel's fixed rate (500 ppm), status, time constant and error estimates.
 *
 * All-zero is a valid page: no offset, default discipline state. Writers
 * serialise on lLock; readers use the lSeq sequence counter and never write,
 * so a process that may only map the page read-only still reads it.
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
#define VCLOCK_VERSION 1u
#define VCLOCK_PAGE_SIZE 4096
#define VCLOCK_DEFAULT_FILE "/twin/run/clock"

/* Kernel constants the discipline mirrors. */
#define VCLOCK_SLEW_DIVISOR 2000      /* 1 / 500 ppm: slew 1 ns per 2000 ns */
#define VCLOCK_MAXFREQ_SCALED (500L << 16) /* +-500 ppm, scaled like timex.freq */
#define VCLOCK_MAXPHASE_NS 500000000LL     /* +-0.5 s per ADJ_OFFSET, as the kernel */
#define VCLOCK_MAXERROR_UNSYNC 16000000L   /* us, value after a clock set */

typedef struct tstVClockPage {
    uint32_t lMagic;        /* VCLOCK_MAGIC once a writer initialised it */
    uint32_t lVersion;
    uint32_t lLock;         /* writers' lock: 0 free, else holder's pid */
    uint32_t lSeq;          /* odd while a writer changes the fields below */
    int64_t llBaseNs;       /* step offset: virtual - host, before drift/slew */
    int64_t llFreqScaled;   /* frequency correction, ppm << 16 */
    int64_t llFreqT0Ns;     /* host monotonic time the drift counts from */
    int64_t llSlewNs;       /* phase offset still to slew in at llSlewT0Ns */
    int64_t llSlewT0Ns;
    int32_t nStatus;        /* STA_* bits, stored XOR STA_UNSYNC (zero page = unsynced) */
    int32_t nConstant;
    int32_t nMaxError;      /* us */
    int32_t nEstError;      /* us */
    int32_t nTick;          /* us per tick; 0 = default 10000 */
    int32_t nTai;
    int64_t llStepCount;    /* number of steps (set, ADJ_SETOFFSET), for tests */
} tstVClockPage;

/* Virtual time (ns since 1970) for the given host real/monotonic times. */
int64_t VClockNow(const tstVClockPage *pstPage, int64_t llHostRtNs, int64_t llHostMonoNs);
/* Offset virtual - host at the given host monotonic time. */
int64_t VClockOffset(const tstVClockPage *pstPage, int64_t llHostMonoNs);

/* Writer operations; the caller holds the page's lock (VClockLock). */
void VClockInit(tstVClockPage *pstPage);
void VClockSet(tstVClockPage *pstPage, int64_t llTargetNs, int64_t llHostRtNs, int64_t llHostMonoNs);
void VClockStep(tstVClockPage *pstPage, int64_t llDeltaNs, int64_t llHostMonoNs);

/* adjtimex on the page: applies ptx->modes (validated first, nothing is
 * changed on error), fills ptx with the resulting state. Returns the clock
 * state (TIME_OK...) or -errno (EINVAL). bWrite = 0 forbids any change
 * (the caller then reports EPERM for modes that would change something). */
int VClockAdjtimex(tstVClockPage *pstPage, struct timex *ptx, int64_t llHostRtNs,
                   int64_t llHostMonoNs);
/* True if the modes of an adjtimex call would change state. */
int VClockModesWrite(unsigned int nModes);

/* Consistent snapshot for readers (seqlock). */
void VClockRead(const tstVClockPage *pstPage, tstVClockPage *pstCopy);

/* Writer lock with recovery from a holder that died inside it. */
void VClockLock(tstVClockPage *pstPage);
void VClockUnlock(tstVClockPage *pstPage);

#ifdef __cplusplus
}
#endif

#endif
