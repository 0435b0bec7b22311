/*
 * libzebvclock.so: preloaded into every process of a twin (LD_PRELOAD and
 * /etc/ld.so.preload). It turns the system clock calls of the C library into
 * the twin's virtual clock (vclock_page.h): CLOCK_REALTIME, CLOCK_MONOTONIC
 * and CLOCK_BOOTTIME run on the twin's oscillator and its discipline, sets
 * and steps move realtime, adjtimex runs the kernel's discipline on the
 * shared page; CLOCK_MONOTONIC_RAW runs on the oscillator alone. The CPU-time
 * clocks are the host's.
 *
 * The kernel's time stamps of received packets (SO_TIMESTAMP, SO_TIMESTAMPNS,
 * SO_TIMESTAMPING software stamps in recvmsg/recvmmsg) are taken on the
 * host's clock: vclock_sockts.c turns them into the twin's clock, as a
 * board's kernel stamps packets with the clock it keeps.
 *
 * Deliberately NOT intercepted: the raw system call, syscall(SYS_clock_gettime,
 * CLOCK_REALTIME, ...), which gives true (host) time. The emulator uses it to
 * generate the DCF77 signal from true time. Any set that slips past this
 * library fails, because the twin runs without CAP_SYS_TIME.
 *
 * Absolute deadlines on the twin's clocks (clock_nanosleep with TIMER_ABSTIME,
 * pthread_cond_timedwait, pthread_cond_clockwait, sem_timedwait,
 * sem_clockwait, pthread_mutex_timedlock, pthread_mutex_clocklock) are
 * converted to the host's clock before they reach the kernel. Not converted:
 * timerfd/timer_settime with absolute deadlines, mq_timed*,
 * pthread_rwlock_timed* and _clock*.
 */
#define _GNU_SOURCE
#include "vclock_int.h"
#include "vclock_page.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))
#define NS_PER_S 1000000000LL

/* ---- the shared page and the twin's oscillator ------------------------ */

enum { MAP_UNTRIED = 0, MAP_BUSY = 1, MAP_DONE = 2 };
static int g_nMapState;
static tstVClockPage *g_pstPage; /* NULL: no twin clock, pass through */
static int g_bWritable;
static tstVClockOsc g_stOsc;  /* settings for a page nobody has written yet */
static int64_t g_llEpochNs;   /* host monotonic time of the twin's start */
/* This thread's place in the oscillator's wander (see vclock_osc.c). */
static __thread tstVClockKnot g_stKnot __attribute__((tls_model("initial-exec")));
static __thread int g_bMapping __attribute__((tls_model("initial-exec")));

typedef int (*tfnClockGettime)(clockid_t, struct timespec *);
static tfnClockGettime g_pfnClockGettime;

static int HostClock(clockid_t nId, struct timespec *pts)
{
    tfnClockGettime pfn = __atomic_load_n(&g_pfnClockGettime, __ATOMIC_ACQUIRE);
    if (pfn == NULL) {
        pfn = (tfnClockGettime)dlsym(RTLD_NEXT, "clock_gettime");
        if (pfn != NULL)
            __atomic_store_n(&g_pfnClockGettime, pfn, __ATOMIC_RELEASE);
    }
    if (pfn != NULL)
        return pfn(nId, pts);
    return (int)syscall(SYS_clock_gettime, nId, pts);
}

static int64_t HostNs(clockid_t nId)
{
    struct timespec ts;
    if (HostClock(nId, &ts) != 0)
        return 0;
    return (int64_t)ts.tv_sec * NS_PER_S + ts.tv_nsec;
}

/* The oscillator settings beside the page (PAGE.osc); defaults without. A
 * file that cannot be parsed leaves the defaults, the same in every process. */
static void LoadOsc(const char *pszPage)
{
    VClockOscDefaults(&g_stOsc);
    char szPath[4096];
    int nLen = snprintf(szPath, sizeof(szPath), "%s%s", pszPage, VCLOCK_OSC_SUFFIX);
    if (nLen <= 0 || (size_t)nLen >= sizeof(szPath))
        return;
    int nFd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
        return;
    char szText[4096];
    ssize_t n = read(nFd, szText, sizeof(szText) - 1);
    close(nFd);
    if (n < 0 || n == (ssize_t)sizeof(szText) - 1)
        return;
    szText[n] = '\0';
    tstVClockOsc stOsc = g_stOsc;
    if (VClockOscParse(szText, &stOsc) == 0)
        g_stOsc = stOsc;
}

/* When the twin started, on the host's monotonic clock: the start of its
 * first process (pid 1 of its pid namespace), which every process reads
 * alike. Without it: now. */
static void LoadEpoch(void)
{
    int64_t llMono = HostNs(CLOCK_MONOTONIC);
    g_llEpochNs = llMono;
    int nFd = open("/proc/1/stat", O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
        return;
    char szStat[1024];
    ssize_t n = read(nFd, szStat, sizeof(szStat) - 1);
    close(nFd);
    if (n <= 0)
        return;
    szStat[n] = '\0';
    const char *psz = strrchr(szStat, ')');
    if (psz == NULL)
        return;
    /* field 22, starttime, is the 20th after the command's ")" */
    for (int nField = 0; nField < 20 && psz != NULL; nField++)
        psz = strchr(psz + 1, ' ');
    if (psz == NULL)
        return;
    char *pszEnd = NULL;
    unsigned long long llTicks = strtoull(psz + 1, &pszEnd, 10);
    long lHz = sysconf(_SC_CLK_TCK);
    if (pszEnd == psz + 1 || lHz <= 0)
        return;
    int64_t llBoot = HostNs(CLOCK_BOOTTIME);
    llMono = HostNs(CLOCK_MONOTONIC);
    int64_t llStart = (int64_t)(llTicks * (NS_PER_S / (unsigned long long)lHz)) - (llBoot - llMono);
    if (llStart <= llMono)
        g_llEpochNs = llStart;
}

static void MapPage(void)
{
    if (__atomic_load_n(&g_nMapState, __ATOMIC_ACQUIRE) == MAP_DONE)
        return;
    if (g_bMapping)
        return; /* a signal handler inside this thread's mapping: host time */
    int nExpected = MAP_UNTRIED;
    if (!__atomic_compare_exchange_n(&g_nMapState, &nExpected, MAP_BUSY, 0, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        /* another thread maps it: wait for it (a few system calls) */
        while (__atomic_load_n(&g_nMapState, __ATOMIC_ACQUIRE) != MAP_DONE)
            sched_yield();
        return;
    }
    g_bMapping = 1;
    const char *pszPath = getenv("ZEB_VCLOCK_FILE");
    if (pszPath == NULL || *pszPath == '\0')
        pszPath = VCLOCK_DEFAULT_FILE;
    int bWritable = 1;
    int nFd = open(pszPath, O_RDWR | O_CLOEXEC);
    if (nFd < 0) {
        bWritable = 0;
        nFd = open(pszPath, O_RDONLY | O_CLOEXEC);
    }
    tstVClockPage *pstPage = NULL;
    if (nFd >= 0) {
        struct stat st;
        if (fstat(nFd, &st) == 0 && st.st_size >= (off_t)sizeof(tstVClockPage)) {
            void *pv = mmap(NULL, VCLOCK_PAGE_SIZE, bWritable ? PROT_READ | PROT_WRITE : PROT_READ,
                            MAP_SHARED, nFd, 0);
            if (pv != MAP_FAILED)
                pstPage = (tstVClockPage *)pv;
        }
        close(nFd);
    }
    if (pstPage != NULL) {
        LoadOsc(pszPath);
        LoadEpoch();
    }
    g_bWritable = bWritable;
    g_pstPage = pstPage;
    __atomic_store_n(&g_nMapState, MAP_DONE, __ATOMIC_RELEASE);
    g_bMapping = 0;
}

static tstVClockPage *Page(void)
{
    MapPage();
    return __atomic_load_n(&g_nMapState, __ATOMIC_ACQUIRE) == MAP_DONE ? g_pstPage : NULL;
}

/* A consistent copy of the page; one nobody has written yet is the fresh
 * page the first writer will make of it. */
static void Snapshot(const tstVClockPage *pstPage, tstVClockPage *pstCopy)
{
    VClockRead(pstPage, pstCopy);
    if (pstCopy->lMagic != VCLOCK_MAGIC || pstCopy->lVersion != VCLOCK_VERSION)
        VClockInitPage(pstCopy, &g_stOsc, g_llEpochNs);
}

static void LockForWrite(tstVClockPage *pstPage)
{
    VClockLock(pstPage);
    if (pstPage->lMagic != VCLOCK_MAGIC || pstPage->lVersion != VCLOCK_VERSION)
        VClockInitPage(pstPage, &g_stOsc, g_llEpochNs);
}

static void *Real(const char *pszName)
{
    return dlsym(RTLD_NEXT, pszName);
}

/* ---- helpers ---------------------------------------------------------- */

static int IsRealtime(clockid_t nId)
{
    return nId == CLOCK_REALTIME || nId == CLOCK_REALTIME_COARSE || nId == CLOCK_TAI;
}

/* Clocks the oscillator and the discipline drive besides realtime. */
static int IsSlewed(clockid_t nId)
{
    return nId == CLOCK_MONOTONIC || nId == CLOCK_MONOTONIC_COARSE || nId == CLOCK_BOOTTIME;
}

/* The twin's clocks: those and the raw monotonic clock (the oscillator
 * alone); the CPU-time clocks are the host's. */
static int Virtual(clockid_t nId)
{
    return IsRealtime(nId) || IsSlewed(nId) || nId == CLOCK_MONOTONIC_RAW;
}

static void AddNs(struct timespec *pts, int64_t llNs)
{
    int64_t llTotal = (int64_t)pts->tv_sec * NS_PER_S + pts->tv_nsec + llNs;
    int64_t llSec = llTotal / NS_PER_S, llSub = llTotal % NS_PER_S;
    if (llSub < 0) {
        llSub += NS_PER_S;
        llSec--;
    }
    pts->tv_sec = (time_t)llSec;
    pts->tv_nsec = (long)llSub;
}

static void FromNs(struct timespec *pts, int64_t llNs)
{
    pts->tv_sec = 0;
    pts->tv_nsec = 0;
    AddNs(pts, llNs);
}

static int Fail(int nErr)
{
    errno = nErr;
    return -1;
}

/* The twin's clock nId into *pts, for a clock Virtual() accepts; 0 or -1. */
static int VirtualClock(tstVClockPage *pstPage, clockid_t nId, struct timespec *pts)
{
    tstVClockPage stCopy;
    tstVClockNow stNow;
    if (nId == CLOCK_MONOTONIC || nId == CLOCK_MONOTONIC_COARSE) {
        if (HostClock(nId, pts) != 0)
            return -1;
        int64_t llMono = nId == CLOCK_MONOTONIC ? (int64_t)pts->tv_sec * NS_PER_S + pts->tv_nsec
                                                : HostNs(CLOCK_MONOTONIC);
        Snapshot(pstPage, &stCopy);
        VClockEval(&stCopy, &g_stKnot, 0, llMono, &stNow);
        AddNs(pts, stNow.llSlewNs);
        return 0;
    }
    if (nId == CLOCK_MONOTONIC_RAW) {
        /* the crystal without the discipline: the oscillator time */
        int64_t llMono = HostNs(CLOCK_MONOTONIC);
        Snapshot(pstPage, &stCopy);
        VClockEval(&stCopy, &g_stKnot, 0, llMono, &stNow);
        FromNs(pts, stCopy.llEpochMonoNs + stNow.llTauNs);
        return 0;
    }
    if (nId == CLOCK_BOOTTIME) {
        if (HostClock(nId, pts) != 0)
            return -1;
        Snapshot(pstPage, &stCopy);
        VClockEval(&stCopy, &g_stKnot, 0, HostNs(CLOCK_MONOTONIC), &stNow);
        AddNs(pts, stNow.llSlewNs);
        return 0;
    }
    struct timespec tsRt;
    if (HostClock(nId == CLOCK_REALTIME_COARSE ? CLOCK_REALTIME_COARSE : CLOCK_REALTIME, &tsRt) != 0)
        return -1;
    int64_t llMono = HostNs(CLOCK_MONOTONIC);
    Snapshot(pstPage, &stCopy);
    VClockEval(&stCopy, &g_stKnot, (int64_t)tsRt.tv_sec * NS_PER_S + tsRt.tv_nsec, llMono, &stNow);
    int64_t llNs = stNow.llRealNs;
    if (nId == CLOCK_TAI)
        llNs += (int64_t)(stCopy.nTai + stNow.nTaiDelta) * NS_PER_S;
    FromNs(pts, llNs);
    return 0;
}

/* Virtual realtime into *pts; 0 or -1. */
static int VirtualNow(struct timespec *pts)
{
    tstVClockPage *pstPage = Page();
    if (pstPage == NULL)
        return HostClock(CLOCK_REALTIME, pts);
    return VirtualClock(pstPage, CLOCK_REALTIME, pts);
}

/* Absolute deadline on the twin's clock nId -> the host's (copy in *ptsOut). */
static const struct timespec *ToHostDeadline(clockid_t nId, const struct timespec *ptsAbs,
                                             struct timespec *ptsOut)
{
    tstVClockPage *pstPage = Page();
    if (ptsAbs == NULL || pstPage == NULL || !Virtual(nId) || nId == CLOCK_MONOTONIC_RAW)
        return ptsAbs; /* (the kernel waits on no raw clock) */
    if (ptsAbs->tv_nsec < 0 || ptsAbs->tv_nsec >= NS_PER_S)
        return ptsAbs; /* let the C library report EINVAL */
    struct timespec tsHost, tsTwin;
    if (HostClock(nId, &tsHost) != 0 || VirtualClock(pstPage, nId, &tsTwin) != 0)
        return ptsAbs;
    int64_t llOffset = ((int64_t)tsTwin.tv_sec - tsHost.tv_sec) * NS_PER_S + (tsTwin.tv_nsec - tsHost.tv_nsec);
    *ptsOut = *ptsAbs;
    AddNs(ptsOut, -llOffset);
    return ptsOut;
}

/* Sets the virtual clock to llTargetNs; 0 or -1 with errno. */
static int SetClock(int64_t llTargetNs)
{
    if (geteuid() != 0)
        return Fail(EPERM);
    tstVClockPage *pstPage = Page();
    if (pstPage == NULL || !g_bWritable)
        return Fail(EPERM);
    LockForWrite(pstPage);
    VClockSet(pstPage, &g_stKnot, llTargetNs, HostNs(CLOCK_REALTIME), HostNs(CLOCK_MONOTONIC));
    VClockUnlock(pstPage);
    return 0;
}

static int DoAdjtimex(struct timex *ptx, int (*pfnReal)(struct timex *))
{
    tstVClockPage *pstPage = Page();
    int bWrite = VClockModesWrite(ptx->modes);
    if (pstPage == NULL) {
        if (pfnReal != NULL)
            return pfnReal(ptx);
        return Fail(ENOSYS);
    }
    if (bWrite && (geteuid() != 0 || !g_bWritable))
        return Fail(EPERM);
    int nRc;
    if (bWrite) {
        LockForWrite(pstPage);
        nRc = VClockAdjtimex(pstPage, &g_stKnot, ptx, HostNs(CLOCK_REALTIME), HostNs(CLOCK_MONOTONIC));
        VClockUnlock(pstPage);
    } else {
        tstVClockPage stCopy;
        Snapshot(pstPage, &stCopy);
        nRc = VClockAdjtimex(&stCopy, &g_stKnot, ptx, HostNs(CLOCK_REALTIME), HostNs(CLOCK_MONOTONIC));
    }
    if (nRc < 0)
        return Fail(-nRc);
    return nRc;
}

/* ---- interposed functions --------------------------------------------- */
/* Declared through asm labels so that the C library's own prototypes (with
 * their non-null attributes and time64 redirections) do not get in the way. */

EXPORT int zeb_vclock_active(void);
/* *pts, an instant of the host's realtime a moment ago (a kernel time stamp
 * of a received packet), becomes the twin's realtime of that instant; it
 * stays as it is when the page is not there. The monotonic time of that
 * instant is inferred from how long ago it was on the host's realtime clock. */
void VClockToTwinRealtime(struct timespec *pts)
{
    tstVClockPage *pstPage = Page();
    if (pstPage == NULL)
        return;
    int64_t llHostRtNs = (int64_t)pts->tv_sec * NS_PER_S + pts->tv_nsec;
    int64_t llAgoNs = HostNs(CLOCK_REALTIME) - llHostRtNs;
    int64_t llMono = HostNs(CLOCK_MONOTONIC) - llAgoNs;
    tstVClockPage stCopy;
    tstVClockNow stNow;
    Snapshot(pstPage, &stCopy);
    VClockEval(&stCopy, &g_stKnot, llHostRtNs, llMono, &stNow);
    FromNs(pts, stNow.llRealNs);
}

int zeb_vclock_active(void)
{
    return Page() != NULL;
}

EXPORT int vc_clock_gettime(clockid_t nId, struct timespec *pts) __asm__("clock_gettime");
int vc_clock_gettime(clockid_t nId, struct timespec *pts)
{
    tstVClockPage *pstPage = Virtual(nId) ? Page() : NULL;
    if (pstPage == NULL)
        return HostClock(nId, pts);
    return VirtualClock(pstPage, nId, pts);
}

EXPORT int vc_gettimeofday(struct timeval *ptv, void *pvTz) __asm__("gettimeofday");
int vc_gettimeofday(struct timeval *ptv, void *pvTz)
{
    if (pvTz != NULL)
        memset(pvTz, 0, sizeof(struct timezone));
    if (ptv == NULL)
        return 0;
    struct timespec ts;
    if (VirtualNow(&ts) != 0)
        return -1;
    ptv->tv_sec = ts.tv_sec;
    ptv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

EXPORT time_t vc_time(time_t *pt) __asm__("time");
time_t vc_time(time_t *pt)
{
    struct timespec ts;
    if (VirtualNow(&ts) != 0)
        return (time_t)-1;
    if (pt != NULL)
        *pt = ts.tv_sec;
    return ts.tv_sec;
}

EXPORT int vc_timespec_get(struct timespec *pts, int nBase) __asm__("timespec_get");
int vc_timespec_get(struct timespec *pts, int nBase)
{
    if (nBase != TIME_UTC || VirtualNow(pts) != 0)
        return 0;
    return nBase;
}

EXPORT int vc_settimeofday(const struct timeval *ptv, const void *pvTz) __asm__("settimeofday");
int vc_settimeofday(const struct timeval *ptv, const void *pvTz)
{
    (void)pvTz;
    if (geteuid() != 0)
        return Fail(EPERM);
    if (ptv == NULL)
        return 0; /* time zone only: the kernel's zone is not used here */
    if (ptv->tv_usec < 0 || ptv->tv_usec >= 1000000 || ptv->tv_sec < 0)
        return Fail(EINVAL);
    return SetClock((int64_t)ptv->tv_sec * NS_PER_S + (int64_t)ptv->tv_usec * 1000);
}

EXPORT int vc_clock_settime(clockid_t nId, const struct timespec *pts) __asm__("clock_settime");
int vc_clock_settime(clockid_t nId, const struct timespec *pts)
{
    if (nId != CLOCK_REALTIME) {
        int (*pfn)(clockid_t, const struct timespec *) =
            (int (*)(clockid_t, const struct timespec *))Real("clock_settime");
        return pfn != NULL ? pfn(nId, pts) : Fail(EINVAL);
    }
    if (geteuid() != 0)
        return Fail(EPERM);
    if (pts == NULL)
        return Fail(EFAULT);
    if (pts->tv_nsec < 0 || pts->tv_nsec >= NS_PER_S || pts->tv_sec < 0)
        return Fail(EINVAL);
    return SetClock((int64_t)pts->tv_sec * NS_PER_S + pts->tv_nsec);
}

EXPORT int vc_stime(const time_t *pt) __asm__("stime");
int vc_stime(const time_t *pt)
{
    if (geteuid() != 0)
        return Fail(EPERM);
    if (pt == NULL)
        return Fail(EFAULT);
    if (*pt < 0)
        return Fail(EINVAL);
    return SetClock((int64_t)*pt * NS_PER_S);
}

EXPORT int vc_adjtimex(struct timex *ptx) __asm__("adjtimex");
int vc_adjtimex(struct timex *ptx)
{
    return DoAdjtimex(ptx, (int (*)(struct timex *))Real("adjtimex"));
}

EXPORT int vc___adjtimex(struct timex *ptx) __asm__("__adjtimex");
int vc___adjtimex(struct timex *ptx)
{
    return DoAdjtimex(ptx, (int (*)(struct timex *))Real("__adjtimex"));
}

EXPORT int vc_ntp_adjtime(struct timex *ptx) __asm__("ntp_adjtime");
int vc_ntp_adjtime(struct timex *ptx)
{
    return DoAdjtimex(ptx, (int (*)(struct timex *))Real("ntp_adjtime"));
}

EXPORT int vc_clock_adjtime(clockid_t nId, struct timex *ptx) __asm__("clock_adjtime");
int vc_clock_adjtime(clockid_t nId, struct timex *ptx)
{
    if (nId != CLOCK_REALTIME) {
        int (*pfn)(clockid_t, struct timex *) = (int (*)(clockid_t, struct timex *))Real("clock_adjtime");
        return pfn != NULL ? pfn(nId, ptx) : Fail(EINVAL);
    }
    return DoAdjtimex(ptx, NULL);
}

EXPORT int vc_adjtime(const struct timeval *ptvDelta, struct timeval *ptvOld) __asm__("adjtime");
int vc_adjtime(const struct timeval *ptvDelta, struct timeval *ptvOld)
{
    struct timex tx;
    memset(&tx, 0, sizeof(tx));
    if (ptvDelta != NULL) {
        /* The C library's limit: the offset in microseconds must fit in an int. */
        int64_t llUs = (int64_t)ptvDelta->tv_sec * 1000000 + ptvDelta->tv_usec;
        if (llUs > 2145000000LL || llUs < -2145000000LL)
            return Fail(EINVAL);
        tx.modes = ADJ_OFFSET_SINGLESHOT;
        tx.offset = (long)llUs;
    } else {
        tx.modes = ADJ_OFFSET_SS_READ;
    }
    if (DoAdjtimex(&tx, (int (*)(struct timex *))Real("adjtimex")) < 0)
        return -1;
    if (ptvOld != NULL) {
        ptvOld->tv_sec = tx.offset / 1000000;
        ptvOld->tv_usec = tx.offset % 1000000;
        if (ptvOld->tv_usec < 0) {
            ptvOld->tv_usec += 1000000;
            ptvOld->tv_sec--;
        }
    }
    return 0;
}

/* ntp_gettime/ntp_gettimex: the time and errors as adjtimex reads them. */
static int GetTimex(struct ntptimeval *pntv, int bTai)
{
    struct timex tx;
    memset(&tx, 0, sizeof(tx));
    int nRc = DoAdjtimex(&tx, (int (*)(struct timex *))Real("adjtimex"));
    if (nRc < 0)
        return nRc;
    pntv->time = tx.time;
    pntv->maxerror = tx.maxerror;
    pntv->esterror = tx.esterror;
    if (bTai)
        pntv->tai = tx.tai;
    return nRc;
}

EXPORT int vc_ntp_gettime(struct ntptimeval *pntv) __asm__("ntp_gettime");
int vc_ntp_gettime(struct ntptimeval *pntv)
{
    return GetTimex(pntv, 0);
}

EXPORT int vc_ntp_gettimex(struct ntptimeval *pntv) __asm__("ntp_gettimex");
int vc_ntp_gettimex(struct ntptimeval *pntv)
{
    return GetTimex(pntv, 1);
}

EXPORT int vc_clock_nanosleep(clockid_t nId, int nFlags, const struct timespec *pts,
                              struct timespec *ptsRem) __asm__("clock_nanosleep");
int vc_clock_nanosleep(clockid_t nId, int nFlags, const struct timespec *pts, struct timespec *ptsRem)
{
    int (*pfn)(clockid_t, int, const struct timespec *, struct timespec *) =
        (int (*)(clockid_t, int, const struct timespec *, struct timespec *))Real("clock_nanosleep");
    if (pfn == NULL)
        return ENOSYS;
    struct timespec tsHost;
    if (nFlags & TIMER_ABSTIME)
        pts = ToHostDeadline(nId, pts, &tsHost);
    return pfn(nId, nFlags, pts, ptsRem);
}

/* The condition's clock is bit 1 of __wrefs in this C library's layout. */
#define COND_CLOCK_MONOTONIC_MASK 2u

EXPORT int vc_pthread_cond_timedwait(pthread_cond_t *pCond, pthread_mutex_t *pMutex,
                                     const struct timespec *pts) __asm__("pthread_cond_timedwait");
int vc_pthread_cond_timedwait(pthread_cond_t *pCond, pthread_mutex_t *pMutex, const struct timespec *pts)
{
    static int (*s_pfn)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *);
    if (s_pfn == NULL) {
        s_pfn = (int (*)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *))dlvsym(
            RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2");
        if (s_pfn == NULL)
            s_pfn = (int (*)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *))Real(
                "pthread_cond_timedwait");
    }
    struct timespec tsHost;
    unsigned int lFlags = __atomic_load_n(&pCond->__data.__wrefs, __ATOMIC_RELAXED);
    clockid_t nId = (lFlags & COND_CLOCK_MONOTONIC_MASK) ? CLOCK_MONOTONIC : CLOCK_REALTIME;
    return s_pfn(pCond, pMutex, ToHostDeadline(nId, pts, &tsHost));
}

EXPORT int vc_sem_timedwait(sem_t *pSem, const struct timespec *pts) __asm__("sem_timedwait");
int vc_sem_timedwait(sem_t *pSem, const struct timespec *pts)
{
    static int (*s_pfn)(sem_t *, const struct timespec *);
    if (s_pfn == NULL)
        s_pfn = (int (*)(sem_t *, const struct timespec *))Real("sem_timedwait");
    struct timespec tsHost;
    return s_pfn(pSem, ToHostDeadline(CLOCK_REALTIME, pts, &tsHost));
}

EXPORT int vc_pthread_mutex_timedlock(pthread_mutex_t *pMutex, const struct timespec *pts)
    __asm__("pthread_mutex_timedlock");
int vc_pthread_mutex_timedlock(pthread_mutex_t *pMutex, const struct timespec *pts)
{
    static int (*s_pfn)(pthread_mutex_t *, const struct timespec *);
    if (s_pfn == NULL)
        s_pfn = (int (*)(pthread_mutex_t *, const struct timespec *))Real("pthread_mutex_timedlock");
    struct timespec tsHost;
    return s_pfn(pMutex, ToHostDeadline(CLOCK_REALTIME, pts, &tsHost));
}

/* The same waits with the clock named by the caller (C++ timed waits on
 * steady_clock come this way with CLOCK_MONOTONIC). */
typedef int (*tfnCondClockwait)(pthread_cond_t *, pthread_mutex_t *, clockid_t, const struct timespec *);

EXPORT int vc_pthread_cond_clockwait(pthread_cond_t *pCond, pthread_mutex_t *pMutex, clockid_t nId,
                                     const struct timespec *pts) __asm__("pthread_cond_clockwait");
int vc_pthread_cond_clockwait(pthread_cond_t *pCond, pthread_mutex_t *pMutex, clockid_t nId,
                              const struct timespec *pts)
{
    static tfnCondClockwait s_pfn;
    if (s_pfn == NULL)
        s_pfn = (tfnCondClockwait)Real("pthread_cond_clockwait");
    if (s_pfn == NULL)
        return ENOSYS;
    struct timespec tsHost;
    return s_pfn(pCond, pMutex, nId, ToHostDeadline(nId, pts, &tsHost));
}

EXPORT int vc_sem_clockwait(sem_t *pSem, clockid_t nId, const struct timespec *pts) __asm__("sem_clockwait");
int vc_sem_clockwait(sem_t *pSem, clockid_t nId, const struct timespec *pts)
{
    static int (*s_pfn)(sem_t *, clockid_t, const struct timespec *);
    if (s_pfn == NULL)
        s_pfn = (int (*)(sem_t *, clockid_t, const struct timespec *))Real("sem_clockwait");
    if (s_pfn == NULL)
        return Fail(ENOSYS);
    struct timespec tsHost;
    return s_pfn(pSem, nId, ToHostDeadline(nId, pts, &tsHost));
}

EXPORT int vc_pthread_mutex_clocklock(pthread_mutex_t *pMutex, clockid_t nId, const struct timespec *pts)
    __asm__("pthread_mutex_clocklock");
int vc_pthread_mutex_clocklock(pthread_mutex_t *pMutex, clockid_t nId, const struct timespec *pts)
{
    static int (*s_pfn)(pthread_mutex_t *, clockid_t, const struct timespec *);
    if (s_pfn == NULL)
        s_pfn = (int (*)(pthread_mutex_t *, clockid_t, const struct timespec *))Real("pthread_mutex_clocklock");
    if (s_pfn == NULL)
        return ENOSYS;
    struct timespec tsHost;
    return s_pfn(pMutex, nId, ToHostDeadline(nId, pts, &tsHost));
}
