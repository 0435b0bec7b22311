/*
 * Packet time stamps on the twin's clock. The kernel stamps a received
 * packet with the host's realtime clock (SO_TIMESTAMP, SO_TIMESTAMPNS and the
 * software stamp of SO_TIMESTAMPING); a board's kernel stamps it with the
 * clock it keeps. An NTP daemon takes its receive time stamps from there, so
 * in a twin they would mix true time into every exchange. recvmsg and
 * recvmmsg turn those stamps into the twin's realtime of the same instant.
 * Hardware stamps (SO_TIMESTAMPING's third) are left as they are.
 */
#define _GNU_SOURCE
#include "vclock_int.h"

#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#define EXPORT __attribute__((visibility("default")))
#define NS_PER_US 1000LL

/* SCM_TIMESTAMPING's data: software, (deprecated), hardware stamp */
typedef struct tstStamping {
    struct timespec ts[3];
} tstStamping;

/* Both layouts of this machine's socket options: the classic names and the
 * 64-bit "_NEW" ones (the same layout on a 64-bit machine). */
enum teStampKind { STAMP_NONE, STAMP_TIMEVAL, STAMP_TIMESPEC, STAMP_TIMESTAMPING };

static int StampKind(int nType)
{
    switch (nType) {
    case SO_TIMESTAMP:
        return STAMP_TIMEVAL;
    case SO_TIMESTAMPNS:
        return STAMP_TIMESPEC;
    case SO_TIMESTAMPING:
        return STAMP_TIMESTAMPING;
#if defined(SO_TIMESTAMP_NEW) && SO_TIMESTAMP_NEW != SO_TIMESTAMP && __SIZEOF_LONG__ == 8
    case SO_TIMESTAMP_NEW:
        return STAMP_TIMEVAL;
    case SO_TIMESTAMPNS_NEW:
        return STAMP_TIMESPEC;
    case SO_TIMESTAMPING_NEW:
        return STAMP_TIMESTAMPING;
#endif
    default:
        return STAMP_NONE;
    }
}

static void FixTimespec(struct timespec *pts)
{
    if (pts->tv_sec != 0 || pts->tv_nsec != 0) /* 0: no stamp of this kind */
        VClockToTwinRealtime(pts);
}

static void FixTimeval(struct timeval *ptv)
{
    struct timespec ts = {ptv->tv_sec, ptv->tv_usec * NS_PER_US};
    FixTimespec(&ts);
    ptv->tv_sec = ts.tv_sec;
    ptv->tv_usec = ts.tv_nsec / NS_PER_US;
}

/* Every time stamp of one received message, in place. */
static void FixStamps(struct msghdr *pstMsg)
{
    if (pstMsg->msg_control == NULL || pstMsg->msg_controllen < sizeof(struct cmsghdr))
        return;
    for (struct cmsghdr *pstC = CMSG_FIRSTHDR(pstMsg); pstC != NULL; pstC = CMSG_NXTHDR(pstMsg, pstC)) {
        if (pstC->cmsg_level != SOL_SOCKET)
            continue;
        size_t nData = pstC->cmsg_len - CMSG_LEN(0);
        switch (StampKind(pstC->cmsg_type)) {
        case STAMP_TIMEVAL:
            if (nData >= sizeof(struct timeval)) {
                struct timeval tv;
                memcpy(&tv, CMSG_DATA(pstC), sizeof(tv));
                FixTimeval(&tv);
                memcpy(CMSG_DATA(pstC), &tv, sizeof(tv));
            }
            break;
        case STAMP_TIMESPEC:
            if (nData >= sizeof(struct timespec)) {
                struct timespec ts;
                memcpy(&ts, CMSG_DATA(pstC), sizeof(ts));
                FixTimespec(&ts);
                memcpy(CMSG_DATA(pstC), &ts, sizeof(ts));
            }
            break;
        case STAMP_TIMESTAMPING:
            if (nData >= sizeof(tstStamping)) {
                tstStamping st;
                memcpy(&st, CMSG_DATA(pstC), sizeof(st));
                FixTimespec(&st.ts[0]); /* software; [2] is the hardware's own clock */
                memcpy(CMSG_DATA(pstC), &st, sizeof(st));
            }
            break;
        default:
            break;
        }
    }
}

static void *Real(const char *pszName)
{
    return dlsym(RTLD_NEXT, pszName);
}

EXPORT ssize_t vc_recvmsg(int nFd, struct msghdr *pstMsg, int nFlags) __asm__("recvmsg");
ssize_t vc_recvmsg(int nFd, struct msghdr *pstMsg, int nFlags)
{
    static ssize_t (*s_pfn)(int, struct msghdr *, int);
    if (s_pfn == NULL)
        s_pfn = (ssize_t(*)(int, struct msghdr *, int))Real("recvmsg");
    ssize_t n = s_pfn(nFd, pstMsg, nFlags);
    if (n >= 0)
        FixStamps(pstMsg);
    return n;
}

EXPORT int vc_recvmmsg(int nFd, struct mmsghdr *pstMsgs, unsigned int nLen, int nFlags, struct timespec *ptsTimeout)
    __asm__("recvmmsg");
int vc_recvmmsg(int nFd, struct mmsghdr *pstMsgs, unsigned int nLen, int nFlags, struct timespec *ptsTimeout)
{
    static int (*s_pfn)(int, struct mmsghdr *, unsigned int, int, struct timespec *);
    if (s_pfn == NULL)
        s_pfn = (int (*)(int, struct mmsghdr *, unsigned int, int, struct timespec *))Real("recvmmsg");
    int n = s_pfn(nFd, pstMsgs, nLen, nFlags, ptsTimeout);
    for (int i = 0; i < n; i++)
        FixStamps(&pstMsgs[i].msg_hdr);
    return n;
}
