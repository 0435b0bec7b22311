/*
 * The statically set IPv6 state of an interface (its permanent addresses and
 * the routes set by the network scripts or by hand), read and put back over
 * route netlink. Switching IPv6 off and on again on an interface removes
 * both; what the kernel derives from an address or learns from router
 * advertisements comes back by itself.
 */
#ifndef IPV6STATIC_H
#define IPV6STATIC_H

#include <netinet/in.h>

#include <cstdint>
#include <vector>

/* A statically set IPv6 address of an interface. */
struct tstIPv6Addr {
  struct in6_addr stAddr;
  unsigned char byPrefix;
};

/* A statically set IPv6 route through an interface (main table, unicast). */
struct tstIPv6Route {
  struct in6_addr stDst;
  unsigned char byDstLen;
  bool bGateway;
  struct in6_addr stGateway;
  uint32_t lMetric;
  unsigned char byProtocol;
};

/* The permanent (not autoconfigured, not link-local) IPv6 addresses of the
 * interface; false when they cannot be read. */
bool ReadStaticIPv6(const char *pszIfName, std::vector<tstIPv6Addr> *pvAddr);
/* Adds the addresses to the interface; false when one could not be added
 * (an address that is there already counts as added). */
bool AddStaticIPv6(const char *pszIfName, const std::vector<tstIPv6Addr> &vAddr);

/* The IPv6 routes through the interface that were set, not derived: main
 * table, unicast, not made by the kernel for an address, not learnt from a
 * router advertisement or a redirect; false when they cannot be read. */
bool ReadStaticIPv6Routes(const char *pszIfName, std::vector<tstIPv6Route> *pvRoute);
/* Adds the routes through the interface; false when one could not be added
 * (a route that is there already counts as added). */
bool AddStaticIPv6Routes(const char *pszIfName, const std::vector<tstIPv6Route> &vRoute);

#endif
