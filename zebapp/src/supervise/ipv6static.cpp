/*
 * Reads and adds the IPv6 addresses and routes of an interface over route netlink. Each public
 * function first turns the interface name into its index. The two readers send one dump request
 * through Dump, which hands every message of the wanted type to a lambda that filters and
 * collects. The two adders go through AddEach, which sends one acknowledged create request per
 * item on one socket. Every call opens its own socket and closes it before it returns, so calls
 * share no state.
 */
#include "supervise/ipv6static.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
/* One route-netlink socket; -1 on failure. */
int OpenNetlink() {
  int nSock = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (nSock == -1)
    return -1;
  struct timeval stTimeout{1, 0};
  // The one-second receive timeout makes recv fail instead of blocking when the kernel sends
  // nothing, which ends a dump or a change with false.
  setsockopt(nSock, SOL_SOCKET, SO_RCVTIMEO, &stTimeout, sizeof stTimeout);
  return nSock;
}

/* A request: the header, the family's message, room for its attributes. */
template <typename Msg> struct tstRequest {
  struct nlmsghdr stHdr;
  Msg stMsg;
  // 128 bytes hold every attribute added here: at most 40 for an address (two 20-byte address
  // attributes) and 56 for a route.
  char abyAttr[128];
};

// Appends one attribute at the aligned end of the message and grows nlmsg_len past it. For an
// address request nlmsg_len starts at 24 (16-byte header plus 8-byte ifaddrmsg); a 16-byte address
// makes rta_len 20, so the length becomes 44, and the second address makes it 64.
template <typename Msg> void AddAttr(tstRequest<Msg> *pstReq, unsigned short wType, const void *pvData, size_t nLen) {
  auto *pstAttr = reinterpret_cast<struct rtattr *>(reinterpret_cast<char *>(pstReq) + NLMSG_ALIGN(pstReq->stHdr.nlmsg_len));
  pstAttr->rta_type = wType;
  pstAttr->rta_len = static_cast<unsigned short>(RTA_LENGTH(nLen));
  std::memcpy(RTA_DATA(pstAttr), pvData, nLen);
  pstReq->stHdr.nlmsg_len = NLMSG_ALIGN(pstReq->stHdr.nlmsg_len) + RTA_ALIGN(pstAttr->rta_len);
}

/* Reads one answer datagram; its length or -1. */
ssize_t ReceiveNetlink(int nSock, char *pbyBuf, size_t nSize) {
  ssize_t n;
  do {
    // Retried only when a signal interrupts it; a timeout or any other error comes back as -1.
    n = recv(nSock, pbyBuf, nSize, 0);
  } while (n == -1 && errno == EINTR);
  return n;
}

/* Sends a dump request of the family's objects and hands every message of
 * the given type to fnEach; false when the dump did not complete. */
template <typename Msg, typename Each>
bool Dump(unsigned short wGetType, unsigned short wNewType, unsigned char byFamily, Each fnEach) {
  int nSock = OpenNetlink();
  if (nSock == -1)
    return false;
  // Apart from the family the message stays zeroed, so the kernel dumps the objects of every
  // interface and the callback does the filtering.
  tstRequest<Msg> stReq{};
  stReq.stHdr.nlmsg_len = NLMSG_LENGTH(sizeof(Msg));
  stReq.stHdr.nlmsg_type = wGetType;
  stReq.stHdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  stReq.stHdr.nlmsg_seq = 1;
  reinterpret_cast<unsigned char *>(&stReq.stMsg)[0] = byFamily; /* both messages start with the family */
  if (send(nSock, &stReq, stReq.stHdr.nlmsg_len, 0) == -1) {
    close(nSock);
    return false;
  }
  bool bOk = false;
  bool bDone = false;
  // A dump can span several datagrams of several messages each; the alignment lets the buffer
  // start be read as a netlink header.
  alignas(struct nlmsghdr) char abyBuf[16384];
  while (!bDone) {
    ssize_t nLen = ReceiveNetlink(nSock, abyBuf, sizeof abyBuf);
    // A timeout, error or empty read ends the loop with bOk still false.
    if (nLen <= 0)
      break;
    // NLMSG_NEXT lowers nLen by each message it steps over, so NLMSG_OK stops at the end of this
    // datagram or at a truncated message.
    for (auto *pstHdr = reinterpret_cast<struct nlmsghdr *>(abyBuf); NLMSG_OK(pstHdr, static_cast<unsigned>(nLen));
         pstHdr = NLMSG_NEXT(pstHdr, nLen)) {
      if (pstHdr->nlmsg_type == NLMSG_DONE) {
        // Only the done message makes the dump count as complete; what fnEach got before an error
        // stays with the caller.
        bOk = bDone = true;
        break;
      }
      if (pstHdr->nlmsg_type == NLMSG_ERROR) {
        bDone = true;
        break;
      }
      if (pstHdr->nlmsg_type == wNewType)
        fnEach(pstHdr);
    }
  }
  close(nSock);
  return bOk;
}

/* Sends one change request and reads its acknowledgement; false on an error
 * other than "exists already". */
template <typename Msg> bool Change(int nSock, tstRequest<Msg> *pstReq) {
  // A request with NLM_F_ACK is answered by an error message whose error is 0 on success or a
  // negated errno.
  if (send(nSock, pstReq, pstReq->stHdr.nlmsg_len, 0) == -1)
    return false;
  alignas(struct nlmsghdr) char abyBuf[1024];
  ssize_t nLen = ReceiveNetlink(nSock, abyBuf, sizeof abyBuf);
  auto *pstHdr = reinterpret_cast<struct nlmsghdr *>(abyBuf);
  // No answer within the timeout, or anything other than a well-formed error message, is a
  // failure.
  if (nLen <= 0 || !NLMSG_OK(pstHdr, static_cast<unsigned>(nLen)) || pstHdr->nlmsg_type != NLMSG_ERROR)
    return false;
  int nError = static_cast<struct nlmsgerr *>(NLMSG_DATA(pstHdr))->error;
  // An exclusive create of an object that exists returns -EEXIST, so an item still present counts
  // as added.
  return nError == 0 || nError == -EEXIST;
}

/* Adds every item to the interface, one acknowledged request each, filled by
 * fnFill(item, interface index, request); false when one was not added.
 * Nothing to add to a missing interface counts as done. */
template <typename Msg, typename Item, typename Fill>
bool AddEach(const char *pszIfName, const std::vector<Item> &vItems, Fill fnFill) {
  // An unknown name gives index 0: success only when there is nothing to add, and no socket is
  // opened.
  unsigned nIndex = if_nametoindex(pszIfName);
  if (nIndex == 0)
    return vItems.empty();
  int nSock = OpenNetlink();
  if (nSock == -1)
    return false;
  bool bAll = true;
  unsigned nSeq = 100;
  for (const Item &st : vItems) {
    tstRequest<Msg> stReq{};
    stReq.stHdr.nlmsg_len = NLMSG_LENGTH(sizeof(Msg));
    stReq.stHdr.nlmsg_seq = ++nSeq;
    fnFill(st, nIndex, &stReq);
    // A failed item does not stop the loop; every item is tried and one failure makes the result
    // false.
    if (!Change(nSock, &stReq))
      bAll = false;
  }
  close(nSock);
  return bAll;
}
} // namespace

bool ReadStaticIPv6(const char *pszIfName, std::vector<tstIPv6Addr> *pvAddr) {
  // Cleared first, so after a failed dump the vector holds only what was collected before the
  // failure.
  pvAddr->clear();
  unsigned nIndex = if_nametoindex(pszIfName);
  if (nIndex == 0)
    return false;
  return Dump<struct ifaddrmsg>(RTM_GETADDR, RTM_NEWADDR, AF_INET6, [&](struct nlmsghdr *pstHdr) {
    auto *pstAddr = static_cast<struct ifaddrmsg *>(NLMSG_DATA(pstHdr));
    // Only global-scope IPv6 addresses of this interface are kept; link-local and host-scope ones
    // drop out here.
    if (pstAddr->ifa_index != nIndex || pstAddr->ifa_family != AF_INET6 || pstAddr->ifa_scope != RT_SCOPE_UNIVERSE)
      return;
    // ifa_flags has only 8 bits; a 32-bit IFA_FLAGS attribute, when present, replaces them.
    unsigned lFlags = pstAddr->ifa_flags;
    const struct in6_addr *pstIn6 = nullptr;
    int nAttrLen = static_cast<int>(IFA_PAYLOAD(pstHdr));
    for (auto *pstAttr = IFA_RTA(pstAddr); RTA_OK(pstAttr, nAttrLen); pstAttr = RTA_NEXT(pstAttr, nAttrLen)) {
      if (pstAttr->rta_type == IFA_ADDRESS && RTA_PAYLOAD(pstAttr) == sizeof(struct in6_addr))
        pstIn6 = static_cast<const struct in6_addr *>(RTA_DATA(pstAttr));
      else if (pstAttr->rta_type == IFA_FLAGS && RTA_PAYLOAD(pstAttr) >= sizeof(uint32_t))
        std::memcpy(&lFlags, RTA_DATA(pstAttr), sizeof(uint32_t));
    }
    // Addresses without IFA_F_PERMANENT, such as those the kernel autoconfigures, are left out.
    if (pstIn6 != nullptr && (lFlags & IFA_F_PERMANENT) != 0)
      pvAddr->push_back({*pstIn6, pstAddr->ifa_prefixlen});
  });
}

bool AddStaticIPv6(const char *pszIfName, const std::vector<tstIPv6Addr> &vAddr) {
  return AddEach<struct ifaddrmsg>(pszIfName, vAddr, [](const tstIPv6Addr &st, unsigned nIndex,
                                                        tstRequest<struct ifaddrmsg> *pstReq) {
    pstReq->stHdr.nlmsg_type = RTM_NEWADDR;
    // CREATE with REPLACE adds the address or overwrites one that is there, so a repeated add
    // succeeds.
    pstReq->stHdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE;
    pstReq->stMsg.ifa_family = AF_INET6;
    pstReq->stMsg.ifa_prefixlen = st.byPrefix;
    // IFA_F_NODAD skips duplicate address detection; IFA_F_PERMANENT makes the address read back
    // as static.
    pstReq->stMsg.ifa_flags = IFA_F_PERMANENT | IFA_F_NODAD;
    pstReq->stMsg.ifa_scope = RT_SCOPE_UNIVERSE;
    pstReq->stMsg.ifa_index = nIndex;
    // Both attributes carry the same address, as for an interface without a peer.
    AddAttr(pstReq, IFA_LOCAL, &st.stAddr, sizeof st.stAddr);
    AddAttr(pstReq, IFA_ADDRESS, &st.stAddr, sizeof st.stAddr);
  });
}

bool ReadStaticIPv6Routes(const char *pszIfName, std::vector<tstIPv6Route> *pvRoute) {
  pvRoute->clear();
  unsigned nIndex = if_nametoindex(pszIfName);
  if (nIndex == 0)
    return false;
  return Dump<struct rtmsg>(RTM_GETROUTE, RTM_NEWROUTE, AF_INET6, [&](struct nlmsghdr *pstHdr) {
    auto *pstRt = static_cast<struct rtmsg *>(NLMSG_DATA(pstHdr));
    if (pstRt->rtm_family != AF_INET6 || pstRt->rtm_type != RTN_UNICAST || (pstRt->rtm_flags & RTM_F_CLONED) != 0)
      return;
    // Routes the kernel made for an address or learnt from router advertisements or redirects are
    // not collected.
    if (pstRt->rtm_protocol == RTPROT_KERNEL || pstRt->rtm_protocol == RTPROT_RA ||
        pstRt->rtm_protocol == RTPROT_REDIRECT)
      return;
    tstIPv6Route st{};
    st.byDstLen = pstRt->rtm_dst_len;
    st.byProtocol = pstRt->rtm_protocol;
    // rtm_table has only 8 bits; RTA_TABLE, when present, gives the full table id.
    uint32_t lTable = pstRt->rtm_table;
    // Stays 0 without RTA_OIF, and since no interface has index 0 such a route is never collected.
    uint32_t lOif = 0;
    int nAttrLen = static_cast<int>(RTM_PAYLOAD(pstHdr));
    for (auto *pstAttr = RTM_RTA(pstRt); RTA_OK(pstAttr, nAttrLen); pstAttr = RTA_NEXT(pstAttr, nAttrLen)) {
      const size_t nLen = RTA_PAYLOAD(pstAttr);
      // Without RTA_DST the destination stays zeroed, as for the default route with byDstLen 0.
      if (pstAttr->rta_type == RTA_DST && nLen == sizeof(struct in6_addr)) {
        std::memcpy(&st.stDst, RTA_DATA(pstAttr), nLen);
      } else if (pstAttr->rta_type == RTA_GATEWAY && nLen == sizeof(struct in6_addr)) {
        std::memcpy(&st.stGateway, RTA_DATA(pstAttr), nLen);
        // Tells an absent gateway from a zeroed one.
        st.bGateway = true;
      } else if (pstAttr->rta_type == RTA_PRIORITY && nLen == sizeof(uint32_t)) {
        std::memcpy(&st.lMetric, RTA_DATA(pstAttr), nLen);
      } else if (pstAttr->rta_type == RTA_OIF && nLen == sizeof(uint32_t)) {
        std::memcpy(&lOif, RTA_DATA(pstAttr), nLen);
      } else if (pstAttr->rta_type == RTA_TABLE && nLen == sizeof(uint32_t)) {
        std::memcpy(&lTable, RTA_DATA(pstAttr), nLen);
      }
    }
    if (lOif == nIndex && lTable == RT_TABLE_MAIN)
      pvRoute->push_back(st);
  });
}

bool AddStaticIPv6Routes(const char *pszIfName, const std::vector<tstIPv6Route> &vRoute) {
  return AddEach<struct rtmsg>(pszIfName, vRoute, [](const tstIPv6Route &st, unsigned nIndex,
                                                     tstRequest<struct rtmsg> *pstReq) {
    pstReq->stHdr.nlmsg_type = RTM_NEWROUTE;
    // With NLM_F_EXCL a route already there fails with -EEXIST, which Change counts as added.
    pstReq->stHdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
    pstReq->stMsg.rtm_family = AF_INET6;
    pstReq->stMsg.rtm_dst_len = st.byDstLen;
    pstReq->stMsg.rtm_table = RT_TABLE_MAIN;
    // The protocol read is sent back, so the re-added route passes the protocol filter of
    // ReadStaticIPv6Routes again.
    pstReq->stMsg.rtm_protocol = st.byProtocol;
    pstReq->stMsg.rtm_scope = RT_SCOPE_UNIVERSE;
    pstReq->stMsg.rtm_type = RTN_UNICAST;
    const uint32_t lOif = nIndex;
    // With byDstLen 0 no destination is sent.
    if (st.byDstLen != 0)
      AddAttr(pstReq, RTA_DST, &st.stDst, sizeof st.stDst);
    if (st.bGateway)
      AddAttr(pstReq, RTA_GATEWAY, &st.stGateway, sizeof st.stGateway);
    AddAttr(pstReq, RTA_OIF, &lOif, sizeof lOif);
    // A metric of 0 is not sent and is left to the kernel.
    if (st.lMetric != 0)
      AddAttr(pstReq, RTA_PRIORITY, &st.lMetric, sizeof st.lMetric);
  });
}
