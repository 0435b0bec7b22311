/*
 * libzebvclock.so: preloaded into every process of a twin (LD_PRELOAD and
 * /etc/ld.so.preload). It turns the system clock calls of the C library into
 * the twin's virtual clock (vclock_page.h): reads of CLOCK_REALTIME give host
 * time + the twin's offset, sets and steps change the offset, adjtimex keeps
 * the clock discipline's state in the page. CLOCK_MONOTONIC and friends are
 * left alone.
 *
 * Deliberately NOT intercepted: the raw system call, syscall(SYS_clock_gettime,
 * CLOCK_REALTIME, ...), which gives true (host) time. The emulator uses it to
 * generate the DCF77 signal from true time. Any set that slips past this
 * library fails, because the twin runs without CAP_SYS_TIME.
 *
 * Absolute CLOCK_REALTIME deadlines (clock_nanosleep with TIMER_ABSTIME,
 * pthread_cond_timedwait on a realtime condition, sem_timedwait,
 * pthread_mutex_timedlock) are converted to host time before they reach the
 * kernel. Not converted: timerfd/timer_settime with absolute realtime
 * deadlines, mq_timed*, pthread_rwlock_timed*.
 */
#define _GNU_SOURCE
#include "vclock_page.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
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

/* ---- the shared page ------------------------------------------------- */

enum { MAP_UNTRIED = 0, MAP_DONE = 1 };
static int g_nMapState;
static tstVClockPage *g_pstPage; /* NULL: no twin clock, pass through */
static int g_bWritable;

static void MapPage(void)
{
    if (__atomic_load_n(&g_nMapState, __ATOMIC_ACQUIRE) == MAP_DONE)
        return;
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
    /* Two threads may race here; the first one's mapping wins. */
    tstVClockPage *pstNull = NULL;
    if (pstPage != NULL &&
        !__atomic_compare_exchange_n(&g_pstPage, &pstNull, pstPage, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        munmap(pstPage, VCLOCK_PAGE_SIZE);
    } else if (pstPage != NULL) {
        g_bWritable = bWritable;
    }
    __atomic_store_n(&g_nMapState, MAP_DONE, __ATOMIC_RELEASE);
}

static tstVClockPage *Page(void)
{
    MapPage();
    return __atomic_load_n(&g_pstPage, __ATOMIC_ACQUIRE);
}

/* ---- the C library's own functions ----------------------------------- */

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

static void *Real(const char *pszName)
{
    return dlsym(RTLD_NEXT, pszName);
}

/* ---- helpers ---------------------------------------------------------- */

static int64_t CurrentOffset(const tstVClockPage *pstPage)
{
    tstVClockPage stCopy;
    VClockRead(pstPage, &stCopy);
    if (stCopy.lMagic != VCLOCK_MAGIC)
        return 0;
    int64_t llMono = (stCopy.llFreqScaled != 0 || stCopy.llSlewNs != 0) ? HostNs(CLOCK_MONOTONIC) : 0;
    return VClockOffset(&stCopy, llMono);
}

static int IsRealtime(clockid_t nId)
{
    return nId == CLOCK_REALTIME || nId == CLOCK_REALTIME_COARSE || nId == CLOCK_TAI;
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

static int Fail(int nErr)
{
    errno = nErr;
    return -1;
}

/* Virtual realtime into *pts; 0 or -1. */
static int VirtualNow(struct timespec *pts)
{
    if (HostClock(CLOCK_REALTIME, pts) != 0)
        return -1;
    tstVClockPage *pstPage = Page();
    if (pstPage != NULL)
        AddNs(pts, CurrentOffset(pstPage));
    return 0;
}

/* Absolute virtual deadline -> host deadline (copy in *ptsOut). */
static const struct timespec *ToHostDeadline(const struct timespec *ptsAbs, struct timespec *ptsOut)
{
    tstVClockPage *pstPage = Page();
    if (ptsAbs == NULL || pstPage == NULL)
        return ptsAbs;
    *ptsOut = *ptsAbs;
    if (ptsOut->tv_nsec < 0 || ptsOut->tv_nsec >= NS_PER_S)
        return ptsAbs; /* let the C library report EINVAL */
    AddNs(ptsOut, -CurrentOffset(pstPage));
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
    VClockLock(pstPage);
    VClockSet(pstPage, llTargetNs, HostNs(CLOCK_REALTIME), HostNs(CLOCK_MONOTONIC));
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
        VClockLock(pstPage);
        nRc = VClockAdjtimex(pstPage, ptx, HostNs(CLOCK_REALTIME), HostNs(CLOCK_MONOTONIC));
        VClockUnlock(pstPage);
    } else {
        tstVClockPage stCopy;
        VClockRead(pstPage, &stCopy);
        nRc = VClockAdjtimex(&stCopy, ptx, HostNs(CLOCK_REALTIME), HostNs(CLOCK_MONOTONIC));
    }
    if (nRc < 0)
        return Fail(-nRc);
    return nRc;
}

/* ---- interposed functions --------------------------------------------- */
/* Declared through asm labels so that the C library's own prototypes (with
 * their non-null attributes and time64 redirections) do not get in the way. */

EXPORT int zeb_vclock_active(void);
int zeb_vclock_active(void)
{
    return Page() != NULL;
}

EXPORT int vc_clock_gettime(clockid_t nId, struct timespec *pts) __asm__("clock_gettime");
int vc_clock_gettime(clockid_t nId, struct timespec *pts)
{
    if (!IsRealtime(nId))
        return HostClock(nId, pts);
    int nRc = HostClock(nId, pts);
    tstVClockPage *pstPage = nRc == 0 ? Page() : NULL;
    if (pstPage != NULL)
        AddNs(pts, CurrentOffset(pstPage));
    return nRc;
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

EXPORT int vc_ntp_gettimex(struct ntptimeval *pntv) __asm__("ntp_gettimex");
int vc_ntp_gettimex(struct ntptimeval *pntv)
{
    struct timex tx;
    memset(&tx, 0, sizeof(tx));
    int nRc = DoAdjtimex(&tx, (int (*)(struct timex *))Real("adjtimex"));
    if (nRc < 0)
        return nRc;
    pntv->time = tx.time;
    pntv->maxerror = tx.maxerror;
    pntv->esterror = tx.esterror;
    pntv->tai = tx.tai;
    return nRc;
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
    if (IsRealtime(nId) && (nFlags & TIMER_ABSTIME))
        pts = ToHostDeadline(pts, &tsHost);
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
    if (!(lFlags & COND_CLOCK_MONOTONIC_MASK))
        pts = ToHostDeadline(pts, &tsHost);
    return s_pfn(pCond, pMutex, pts);
}

EXPORT int vc_sem_timedwait(sem_t *pSem, const struct timespec *pts) __asm__("sem_timedwait");
int vc_sem_timedwait(sem_t *pSem, const struct timespec *pts)
{
    static int (*s_pfn)(sem_t *, const struct timespec *);
    if (s_pfn == NULL)
        s_pfn = (int (*)(sem_t *, const struct timespec *))Real("sem_timedwait");
    struct timespec tsHost;
    return s_pfn(pSem, ToHostDeadline(pts, &tsHost));
}

EXPORT int vc_pthread_mutex_timedlock(pthread_mutex_t *pMutex, const struct timespec *pts)
    __asm__("pthread_mutex_timedlock");
int vc_pthread_mutex_timedlock(pthread_mutex_t *pMutex, const struct timespec *pts)
{
    static int (*s_pfn)(pthread_mutex_t *, const struct timespec *);
    if (s_pfn == NULL)
        s_pfn = (int (*)(pthread_mutex_t *, const struct timespec *))Real("pthread_mutex_timedlock");
    struct timespec tsHost;
    return s_pfn(pMutex, ToHostDeadline(pts, &tsHost));
}
