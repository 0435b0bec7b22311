/*
 * libzebdevpreload.so: gives unmodified programs of a twin the time module's
 * devices. On the appliance /dev/timemod_N are character devices; in the
 * twin they are Unix sockets served by the emulator (docs/device-protocol.md).
 * This library turns open() of such a socket node into a connection that
 * speaks the device protocol, and read, write, ioctl, poll and close on that
 * descriptor into requests, so a program like ntpd uses the plain system
 * calls it uses on the board. Every other path and descriptor goes straight
 * to the C library.
 *
 * ioctl carries _IOC_SIZE(request) argument bytes, or 4 (an int) when the
 * request number encodes no size; the bytes come back after the call. Poll
 * is served for one device descriptor alone; a device descriptor among
 * others goes to the C library, which sees only the socket.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

enum { OP_OPEN = 1, OP_READ = 2, OP_WRITE = 3, OP_IOCTL = 4, OP_POLL = 5, OP_CLOSE = 6 };
enum { REQ_HEAD = 8, REPLY_HEAD = 12, MAX_BODY = 1 << 20, MAX_FDS = 1024, IOCTL_HEAD = 8 };
/* The device paths; ZEB_DEVPRELOAD_PREFIX names others (the library's own
 * test, which has no /dev to use). */
static const char s_szDefaultPrefix[] = "/dev/timemod_";
static const char *s_pszPrefix = s_szDefaultPrefix;
static size_t s_nPrefix = sizeof(s_szDefaultPrefix) - 1;
static pthread_once_t s_oncePrefix = PTHREAD_ONCE_INIT;

static void InitPrefix(void)
{
    const char *psz = getenv("ZEB_DEVPRELOAD_PREFIX");
    if (psz != NULL && psz[0] == '/') {
        s_pszPrefix = psz;
        s_nPrefix = strlen(psz);
    }
}

/* One lock per descriptor keeps a request and its reply together. */
static pthread_mutex_t s_amtx[MAX_FDS];
static unsigned char s_abyDev[MAX_FDS];
static pid_t s_anOpener[MAX_FDS]; /* a forked child's close must not close the parent's device */
static pthread_once_t s_once = PTHREAD_ONCE_INIT;

static void InitLocks(void)
{
    for (int i = 0; i < MAX_FDS; i++)
        pthread_mutex_init(&s_amtx[i], NULL);
}

/* The C library's functions, looked up once: every call of every program
 * passes through here. */
enum { FN_OPEN, FN_OPEN64, FN_OPENAT, FN_OPENAT64, FN_READ, FN_WRITE, FN_IOCTL, FN_POLL, FN_CLOSE, FN_COUNT };
static const char *const s_apszFn[FN_COUNT] = {"open", "open64", "openat", "openat64", "read",
                                                "write", "ioctl", "poll", "close"};
static void *s_apfn[FN_COUNT];

static void *Next(int nFn)
{
    void *pfn = __atomic_load_n(&s_apfn[nFn], __ATOMIC_ACQUIRE);
    if (pfn == NULL) {
        pfn = dlsym(RTLD_NEXT, s_apszFn[nFn]);
        __atomic_store_n(&s_apfn[nFn], pfn, __ATOMIC_RELEASE);
    }
    return pfn;
}

static int IsDev(int nFd)
{
    return nFd >= 0 && nFd < MAX_FDS && __atomic_load_n(&s_abyDev[nFd], __ATOMIC_ACQUIRE);
}

static void PutLe32(unsigned char *pby, uint32_t l)
{
    pby[0] = (unsigned char)l;
    pby[1] = (unsigned char)(l >> 8);
    pby[2] = (unsigned char)(l >> 16);
    pby[3] = (unsigned char)(l >> 24);
}

static uint32_t GetLe32(const unsigned char *pby)
{
    return (uint32_t)pby[0] | ((uint32_t)pby[1] << 8) | ((uint32_t)pby[2] << 16) | ((uint32_t)pby[3] << 24);
}

static int SendAll(int nFd, const void *p, size_t nLen)
{
    const unsigned char *pby = p;
    while (nLen > 0) {
        ssize_t n = send(nFd, pby, nLen, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        pby += n;
        nLen -= (size_t)n;
    }
    return 0;
}

static int RecvAll(int nFd, void *p, size_t nLen)
{
    unsigned char *pby = p;
    while (nLen > 0) {
        ssize_t n = recv(nFd, pby, nLen, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        pby += n;
        nLen -= (size_t)n;
    }
    return 0;
}

/* Drops nLen bytes of a reply that do not fit the caller's buffer. */
static int Skip(int nFd, size_t nLen)
{
    unsigned char aby[256];
    while (nLen > 0) {
        size_t n = nLen < sizeof(aby) ? nLen : sizeof(aby);
        if (RecvAll(nFd, aby, n) != 0)
            return -1;
        nLen -= n;
    }
    return 0;
}

/* One request and its reply; the reply's bytes go to pOut (at most nOutMax,
 * *pnOut tells how many). The result, or -1 with errno. */
static long Transact(int nFd, int nOp, const void *p1, size_t n1, const void *p2, size_t n2, void *pOut,
                     size_t nOutMax, size_t *pnOut)
{
    unsigned char abyHead[REPLY_HEAD];
    if (n1 + n2 > MAX_BODY) {
        errno = EINVAL;
        return -1;
    }
    PutLe32(abyHead, (uint32_t)(n1 + n2));
    abyHead[4] = (unsigned char)nOp;
    abyHead[5] = abyHead[6] = abyHead[7] = 0;
    if (SendAll(nFd, abyHead, REQ_HEAD) != 0 || (n1 && SendAll(nFd, p1, n1) != 0) ||
        (n2 && SendAll(nFd, p2, n2) != 0)) {
        errno = EIO;
        return -1;
    }
    if (RecvAll(nFd, abyHead, REPLY_HEAD) != 0) {
        errno = EIO;
        return -1;
    }
    uint32_t lLen = GetLe32(abyHead);
    int32_t lResult = (int32_t)GetLe32(abyHead + 4);
    int32_t lErrno = (int32_t)GetLe32(abyHead + 8);
    if (lLen > MAX_BODY) {
        errno = EIO;
        return -1;
    }
    size_t nTake = lLen < nOutMax ? lLen : nOutMax;
    if ((nTake && RecvAll(nFd, pOut, nTake) != 0) || Skip(nFd, lLen - nTake) != 0) {
        errno = EIO;
        return -1;
    }
    if (pnOut)
        *pnOut = nTake;
    if (lResult < 0) {
        errno = lErrno != 0 ? lErrno : EIO;
        return -1;
    }
    return lResult;
}

static long LockedTransact(int nFd, int nOp, const void *p1, size_t n1, const void *p2, size_t n2, void *pOut,
                           size_t nOutMax, size_t *pnOut)
{
    pthread_mutex_lock(&s_amtx[nFd]);
    long lRes = Transact(nFd, nOp, p1, n1, p2, n2, pOut, nOutMax, pnOut);
    int nErr = errno;
    pthread_mutex_unlock(&s_amtx[nFd]);
    errno = nErr;
    return lRes;
}

static int IsDevPath(const char *pszPath, struct stat *pst)
{
    pthread_once(&s_oncePrefix, InitPrefix);
    return pszPath != NULL && strncmp(pszPath, s_pszPrefix, s_nPrefix) == 0 &&
           stat(pszPath, pst) == 0 && S_ISSOCK(pst->st_mode);
}

static int OpenDev(const char *pszPath, int nFlags)
{
    struct sockaddr_un stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sun_family = AF_UNIX;
    if (strlen(pszPath) >= sizeof(stAddr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(stAddr.sun_path, pszPath);
    int (*pfnClose)(int) = Next(FN_CLOSE);
    int nFd = socket(AF_UNIX, SOCK_STREAM | ((nFlags & O_CLOEXEC) ? SOCK_CLOEXEC : 0), 0);
    if (nFd < 0)
        return -1;
    if (nFd >= MAX_FDS) {
        pfnClose(nFd);
        errno = EMFILE;
        return -1;
    }
    if (connect(nFd, (struct sockaddr *)&stAddr, sizeof(stAddr)) != 0) {
        int nErr = errno;
        pfnClose(nFd);
        /* a node nobody serves is a device without a driver */
        errno = (nErr == ECONNREFUSED || nErr == ENOENT) ? ENXIO : nErr;
        return -1;
    }
    pthread_once(&s_once, InitLocks);
    unsigned char aby[4];
    PutLe32(aby, (uint32_t)(nFlags & ~(O_CLOEXEC | O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC)));
    if (Transact(nFd, OP_OPEN, aby, sizeof(aby), NULL, 0, NULL, 0, NULL) < 0) {
        int nErr = errno;
        pfnClose(nFd);
        errno = nErr;
        return -1;
    }
    s_anOpener[nFd] = getpid();
    __atomic_store_n(&s_abyDev[nFd], 1, __ATOMIC_RELEASE);
    return nFd;
}

/* ---- open ------------------------------------------------------------ */

/* The device paths are absolute, so the folder of openat plays no part. */
static int OpenPath(int nFn, const char *pszPath, int nFlags, mode_t nMode)
{
    struct stat st;
    if (IsDevPath(pszPath, &st))
        return OpenDev(pszPath, nFlags);
    int (*pfn)(const char *, int, ...) = Next(nFn);
    return pfn(pszPath, nFlags, nMode);
}

static int OpenAtPath(int nFn, int nDirFd, const char *pszPath, int nFlags, mode_t nMode)
{
    struct stat st;
    if (IsDevPath(pszPath, &st))
        return OpenDev(pszPath, nFlags);
    int (*pfn)(int, const char *, int, ...) = Next(nFn);
    return pfn(nDirFd, pszPath, nFlags, nMode);
}

static mode_t ModeArg(int nFlags, va_list ap)
{
    return (nFlags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

/* open, open64, openat and openat64 differ only in name and the folder
 * argument; a mode follows the flags when they create a file. */
#define OPEN_WRAPPER(name, fn)                                               \
    EXPORT int name(const char *pszPath, int nFlags, ...)                    \
    {                                                                        \
        va_list ap;                                                          \
        va_start(ap, nFlags);                                                \
        mode_t nMode = ModeArg(nFlags, ap);                                  \
        va_end(ap);                                                          \
        return OpenPath(fn, pszPath, nFlags, nMode);                         \
    }
#define OPENAT_WRAPPER(name, fn)                                             \
    EXPORT int name(int nDirFd, const char *pszPath, int nFlags, ...)        \
    {                                                                        \
        va_list ap;                                                          \
        va_start(ap, nFlags);                                                \
        mode_t nMode = ModeArg(nFlags, ap);                                  \
        va_end(ap);                                                          \
        return OpenAtPath(fn, nDirFd, pszPath, nFlags, nMode);               \
    }
OPEN_WRAPPER(open, FN_OPEN)
OPEN_WRAPPER(open64, FN_OPEN64)
OPENAT_WRAPPER(openat, FN_OPENAT)
OPENAT_WRAPPER(openat64, FN_OPENAT64)

EXPORT int __open_2(const char *pszPath, int nFlags)
{
    return OpenPath(FN_OPEN, pszPath, nFlags, 0);
}

EXPORT int __open64_2(const char *pszPath, int nFlags)
{
    return OpenPath(FN_OPEN64, pszPath, nFlags, 0);
}

/* ---- the calls on an open device --------------------------------------- */

EXPORT ssize_t read(int nFd, void *pBuf, size_t nLen)
{
    if (!IsDev(nFd)) {
        ssize_t (*pfn)(int, void *, size_t) = Next(FN_READ);
        return pfn(nFd, pBuf, nLen);
    }
    if (nLen > MAX_BODY)
        nLen = MAX_BODY;
    unsigned char aby[4];
    PutLe32(aby, (uint32_t)nLen);
    return LockedTransact(nFd, OP_READ, aby, sizeof(aby), NULL, 0, pBuf, nLen, NULL);
}

EXPORT ssize_t __read_chk(int nFd, void *pBuf, size_t nLen, size_t nBufLen)
{
    (void)nBufLen;
    return read(nFd, pBuf, nLen);
}

EXPORT ssize_t write(int nFd, const void *pBuf, size_t nLen)
{
    if (!IsDev(nFd)) {
        ssize_t (*pfn)(int, const void *, size_t) = Next(FN_WRITE);
        return pfn(nFd, pBuf, nLen);
    }
    return LockedTransact(nFd, OP_WRITE, pBuf, nLen, NULL, 0, NULL, 0, NULL);
}

EXPORT int ioctl(int nFd, unsigned long lRequest, ...)
{
    va_list ap;
    va_start(ap, lRequest);
    void *pArg = va_arg(ap, void *);
    va_end(ap);
    if (!IsDev(nFd)) {
        int (*pfn)(int, unsigned long, ...) = Next(FN_IOCTL);
        return pfn(nFd, lRequest, pArg);
    }
    size_t nArg = _IOC_SIZE(lRequest) ? _IOC_SIZE(lRequest) : sizeof(int);
    if (pArg == NULL)
        nArg = 0;
    unsigned char abyHead[IOCTL_HEAD] = {0};
    PutLe32(abyHead, (uint32_t)lRequest);
    abyHead[4] = 0; /* the argument travels as a buffer */
    return (int)LockedTransact(nFd, OP_IOCTL, abyHead, sizeof(abyHead), pArg, nArg, pArg, nArg, NULL);
}

/* The C library declares poll's array write-only, which it is not. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
EXPORT int poll(struct pollfd *pst, nfds_t nCount, int nTimeoutMs)
{
    if (nCount != 1 || pst == NULL || !IsDev(pst->fd)) {
        int (*pfn)(struct pollfd *, nfds_t, int) = Next(FN_POLL);
        return pfn(pst, nCount, nTimeoutMs);
    }
    unsigned char aby[8];
    aby[0] = (unsigned char)pst->events;
    aby[1] = (unsigned char)((unsigned short)pst->events >> 8);
    aby[2] = aby[3] = 0;
    PutLe32(aby + 4, (uint32_t)nTimeoutMs);
    unsigned char abyOut[2] = {0, 0};
    long lRes = LockedTransact(pst->fd, OP_POLL, aby, sizeof(aby), NULL, 0, abyOut, sizeof(abyOut), NULL);
    if (lRes < 0)
        return -1;
    pst->revents = (short)(abyOut[0] | (abyOut[1] << 8));
    return (int)lRes;
}
#pragma GCC diagnostic pop

EXPORT int __poll_chk(struct pollfd *pst, nfds_t nCount, int nTimeoutMs, size_t nLen)
{
    (void)nLen;
    return poll(pst, nCount, nTimeoutMs);
}

EXPORT int close(int nFd)
{
    int (*pfn)(int) = Next(FN_CLOSE);
    if (!IsDev(nFd))
        return pfn(nFd);
    pthread_mutex_lock(&s_amtx[nFd]);
    if (s_anOpener[nFd] == getpid())
        Transact(nFd, OP_CLOSE, NULL, 0, NULL, 0, NULL, 0, NULL);
    __atomic_store_n(&s_abyDev[nFd], 0, __ATOMIC_RELEASE);
    int nRes = pfn(nFd);
    pthread_mutex_unlock(&s_amtx[nFd]);
    return nRes;
}
