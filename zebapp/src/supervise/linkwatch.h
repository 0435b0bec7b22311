/*
 * The link watch of eth0: sampled every 26 supervisor cycles; a lost link
 * is logged once and blinks the link lamp, a regained link is logged once,
 * switches the lamp off and restarts IPv6 on the interface so that it
 * configures itself on the new link. Addresses and routes set statically
 * survive the restart: they are read before and put back after it.
 */
#ifndef LINKWATCH_H
#define LINKWATCH_H

#include "supervise/ipv6static.h"

inline constexpr int LINK_STATE_DOWN = 1;
inline constexpr int LINK_STATE_UP = 2;
inline constexpr int LINK_SAMPLE_CYCLES = 26;
inline constexpr int LINK_LAMP_OFF_CYCLE = 11;
inline constexpr const char *LINK_IFNAME = "eth0";
inline constexpr const char *LINK_DISABLE_IPV6 = "/proc/sys/net/ipv6/conf/eth0/disable_ipv6";

struct tstLinkWatch {
  int nLinkState;  /* LINK_STATE_DOWN at start */
  int nCounter;
  bool bSampled;   /* a first sample was taken */
};

/* What the watch reads and changes; tests replace it. */
struct tstLinkWatchHooks {
  int (*pfnReadLinkCode)();     /* link code of eth0, or -1 */
  void (*pfnRestartIPv6)();     /* off and on again, static addresses kept */
};
/* Null restores the real ones. */
void SetLinkWatchHooks(const tstLinkWatchHooks *pstHooks);

void InitLinkWatch(tstLinkWatch *pstWatch);
/* One supervisor cycle of the watch. */
void LinkWatchStep(tstLinkWatch *pstWatch);

/* Writes "1\n" and then "0\n" into the interface's disable_ipv6 and puts
 * its static addresses and routes back. */
void RestartIPv6();

#endif
