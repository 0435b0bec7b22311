// The sockets of the time-zone server: the multicast sender on eth0 and
// the dual-stack request socket with the packet information of each request.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tzsrv.h"
#include "validate.h"

namespace {
constexpr int TTL_MAX = 255;

void ErrorText(const char *pszText) { std::fprintf(stderr, "%s: %s\n", pszText, std::strerror(errno)); }

// Maps the configured TTL to a usable one: 0 gives 1, 16 stays 16, and 300 is capped at 255.
int MulticastTTL(uint32_t lTTL) {
  if (lTTL == 0)
    return 1;
  return lTTL > TTL_MAX ? TTL_MAX : static_cast<int>(lTTL);
}

/* eth0's index; 0 (errno ENODEV) when there is none. */
int InterfaceIndex() {
  // if_nametoindex returns 0 when eth0 is missing. errno is set to ENODEV so that the later
  // ErrorText for the failed join prints a matching reason.
  const unsigned int nIndex = if_nametoindex(TZ_INTERFACE);
  if (nIndex == 0)
    errno = ENODEV;
  return static_cast<int>(nIndex);
}

/* The group is joined and sent to on eth0 itself, by its index: a join "on
 * any interface" asks the routing table, which fails without a default
 * route. */
int OpenIPv4(tstTZMulticast *pstMc, const struct in_addr &stGroup, uint16_t wPort, int nTTL) {
  // The socket is stored before any option is set. On a later -1 return it stays in
  // pstMc->nSocket, and TZCloseMulticast can still close it.
  pstMc->nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (pstMc->nSocket < 0) {
    ErrorText("TZ-Server: socket error");
    return -1;
  }
  auto *pstDest = reinterpret_cast<struct sockaddr_in *>(&pstMc->stDest);
  pstDest->sin_family = AF_INET;
  pstDest->sin_port = htons(wPort);
  pstDest->sin_addr = stGroup;
  pstMc->nDestLen = sizeof(*pstDest);
  // IPv4 takes loop and TTL as single bytes. Loop off keeps the server from receiving its own
  // packets.
  const unsigned char byOff = 0;
  const unsigned char byTTL = static_cast<unsigned char>(nTTL);
  setsockopt(pstMc->nSocket, IPPROTO_IP, IP_MULTICAST_LOOP, &byOff, sizeof(byOff));
  setsockopt(pstMc->nSocket, IPPROTO_IP, IP_MULTICAST_TTL, &byTTL, sizeof(byTTL));
  struct ip_mreqn stReq{};
  stReq.imr_multiaddr = stGroup;
  stReq.imr_ifindex = pstMc->nIfIndex;
  // With no eth0 (index 0) the join is not even tried. It fails the same way as a refused join,
  // with errno already ENODEV.
  if (pstMc->nIfIndex == 0 || setsockopt(pstMc->nSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &stReq, sizeof(stReq)) < 0) {
    ErrorText("TZ-Server: setsockopt error 1 -> check GW  ");
    return -1;
  }
  struct ip_mreqn stIf{};
  stIf.imr_ifindex = pstMc->nIfIndex;
  // Only the index is filled in, so the outgoing interface is chosen by index and not by address.
  if (setsockopt(pstMc->nSocket, IPPROTO_IP, IP_MULTICAST_IF, &stIf, sizeof(stIf)) < 0) {
    ErrorText("TZ-Server: setsockopt error 1a -> check GW  ");
    return -1;
  }
  return 0;
}

int OpenIPv6(tstTZMulticast *pstMc, const struct in6_addr &stGroup, uint16_t wPort, int nTTL) {
  pstMc->nSocket = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (pstMc->nSocket < 0) {
    ErrorText("TZ-Server: socket error");
    return -1;
  }
  auto *pstDest = reinterpret_cast<struct sockaddr_in6 *>(&pstMc->stDest);
  pstDest->sin6_family = AF_INET6;
  pstDest->sin6_port = htons(wPort);
  pstDest->sin6_addr = stGroup;
  // The scope id ties the destination to eth0, which a link-scope group needs.
  pstDest->sin6_scope_id = static_cast<uint32_t>(pstMc->nIfIndex);
  pstMc->nDestLen = sizeof(*pstDest);
  const int nOff = 0;
  setsockopt(pstMc->nSocket, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &nOff, sizeof(nOff));
  // Unlike IPv4, the hop limit is passed as an int.
  setsockopt(pstMc->nSocket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &nTTL, sizeof(nTTL));
  struct ipv6_mreq stReq{};
  stReq.ipv6mr_multiaddr = stGroup;
  stReq.ipv6mr_interface = static_cast<unsigned int>(pstMc->nIfIndex);
  if (pstMc->nIfIndex == 0 || setsockopt(pstMc->nSocket, IPPROTO_IPV6, IPV6_JOIN_GROUP, &stReq, sizeof(stReq)) < 0) {
    ErrorText("TZ-Server: setsockopt error 2 -> check GW  ");
    return -1;
  }
  const unsigned int nIf = static_cast<unsigned int>(pstMc->nIfIndex);
  if (setsockopt(pstMc->nSocket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &nIf, sizeof(nIf)) < 0) {
    ErrorText("TZ-Server: setsockopt error 2a -> check GW  ");
    return -1;
  }
  return 0;
}

/* The packet information of the request, rebuilt as the control part of the
 * reply: the reply leaves through the interface and from the address the
 * request came to. */
void RebuildControl(tstTZRequest *pstRequest, const struct in_pktinfo *pst4, const struct in6_pktinfo *pst6) {
  struct msghdr *pstMsg = &pstRequest->stMsg;
  const auto *pstFrom6 = reinterpret_cast<const struct sockaddr_in6 *>(&pstRequest->stFrom);
  // On the dual-stack socket an IPv4 client shows up with an IPv4-mapped IPv6 source. Its reply
  // needs IP_PKTINFO, while a native IPv6 client's reply needs IPV6_PKTINFO.
  const bool bMapped = pstRequest->stFrom.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&pstFrom6->sin6_addr);
  pstMsg->msg_control = pstRequest->abyControl;
  // The full buffer length is set first so that CMSG_FIRSTHDR returns a header to fill; the real
  // length is set below.
  pstMsg->msg_controllen = sizeof(pstRequest->abyControl);
  struct cmsghdr *pstCmsg = CMSG_FIRSTHDR(pstMsg);
  size_t nLen = 0;
  if (bMapped && pst4 != nullptr) {
    struct in_pktinfo stInfo{};
    // Only the receiving interface and ipi_spec_dst (the local address the request reached) are
    // carried over. ipi_addr stays zero.
    stInfo.ipi_ifindex = pst4->ipi_ifindex;
    stInfo.ipi_spec_dst = pst4->ipi_spec_dst;
    pstCmsg->cmsg_level = IPPROTO_IP;
    pstCmsg->cmsg_type = IP_PKTINFO;
    pstCmsg->cmsg_len = CMSG_LEN(sizeof(stInfo));
    std::memcpy(CMSG_DATA(pstCmsg), &stInfo, sizeof(stInfo));
    nLen = CMSG_SPACE(sizeof(stInfo));
  } else if (!bMapped && pst6 != nullptr) {
    pstCmsg->cmsg_level = IPPROTO_IPV6;
    pstCmsg->cmsg_type = IPV6_PKTINFO;
    pstCmsg->cmsg_len = CMSG_LEN(sizeof(*pst6));
    std::memcpy(CMSG_DATA(pstCmsg), pst6, sizeof(*pst6));
    nLen = CMSG_SPACE(sizeof(*pst6));
  }
  // Without matching packet information the control part is removed, and the reply leaves as the
  // kernel routes it.
  pstMsg->msg_controllen = nLen;
  if (nLen == 0)
    pstMsg->msg_control = nullptr;
}
} // namespace

int TZOpenMulticast(const tstTZSrvConfig *pstConfig, tstTZMulticast *pstMc) {
  // The record is cleared and the socket set to -1 first, so a -2 return leaves nothing for
  // TZCloseMulticast to close.
  std::memset(pstMc, 0, sizeof(*pstMc));
  pstMc->nSocket = -1;
  const int nFamily = getaddrfamily(pstConfig->szMCastIP, true);
  const uint16_t wPort = static_cast<uint16_t>(pstConfig->lPort);
  const int nTTL = MulticastTTL(pstConfig->lTTL);
  pstMc->nIfIndex = InterfaceIndex();
  // Any family other than AF_INET or AF_INET6 falls through to -2 without opening a socket.
  if (nFamily == AF_INET) {
    struct in_addr stGroup{};
    if (inet_pton(AF_INET, pstConfig->szMCastIP, &stGroup) != 1 || !IN_MULTICAST(ntohl(stGroup.s_addr)))
      return -2;
    pstMc->nFamily = AF_INET;
    return OpenIPv4(pstMc, stGroup, wPort, nTTL);
  }
  if (nFamily == AF_INET6) {
    struct in6_addr stGroup{};
    if (inet_pton(AF_INET6, pstConfig->szMCastIP, &stGroup) != 1 || !IN6_IS_ADDR_MULTICAST(&stGroup))
      return -2;
    pstMc->nFamily = AF_INET6;
    return OpenIPv6(pstMc, stGroup, wPort, nTTL);
  }
  return -2;
}

// Sends one datagram to the group and port stored by OpenIPv4 or OpenIPv6. A failure is printed
// and returns -1.
int TZSendMulticast(tstTZMulticast *pstMc, const uint8_t *pbyPacket, size_t nLen) {
  if (sendto(pstMc->nSocket, pbyPacket, nLen, 0, reinterpret_cast<const struct sockaddr *>(&pstMc->stDest),
             pstMc->nDestLen) < 0) {
    ErrorText("sendto(nMulticastHandle):");
    return -1;
  }
  return 0;
}

// Leaves the group on the same interface index it was joined on, reading the group back from
// stDest. It then closes the socket and marks it -1, so a second call returns at once.
void TZCloseMulticast(tstTZMulticast *pstMc) {
  if (pstMc->nSocket < 0)
    return;
  if (pstMc->nFamily == AF_INET) {
    struct ip_mreqn stReq{};
    stReq.imr_multiaddr = reinterpret_cast<const struct sockaddr_in *>(&pstMc->stDest)->sin_addr;
    stReq.imr_ifindex = pstMc->nIfIndex;
    setsockopt(pstMc->nSocket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &stReq, sizeof(stReq));
  } else if (pstMc->nFamily == AF_INET6) {
    struct ipv6_mreq stReq{};
    stReq.ipv6mr_multiaddr = reinterpret_cast<const struct sockaddr_in6 *>(&pstMc->stDest)->sin6_addr;
    stReq.ipv6mr_interface = static_cast<unsigned int>(pstMc->nIfIndex);
    setsockopt(pstMc->nSocket, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &stReq, sizeof(stReq));
  }
  close(pstMc->nSocket);
  pstMc->nSocket = -1;
}

int ReadSeasonRequestv6v4(int nSocket, tstTZRequest *pstRequest) {
  // A longer datagram is cut to the 1024-byte buffer. ParseTZRequest only looks at the first 26
  // bytes.
  struct iovec stIov = {pstRequest->abyData, sizeof(pstRequest->abyData)};
  struct msghdr *pstMsg = &pstRequest->stMsg;
  // The header is rebuilt on every call, because RebuildControl overwrote its control fields for
  // the previous request.
  std::memset(pstMsg, 0, sizeof(*pstMsg));
  std::memset(&pstRequest->stFrom, 0, sizeof(pstRequest->stFrom));
  pstMsg->msg_name = &pstRequest->stFrom;
  pstMsg->msg_namelen = sizeof(pstRequest->stFrom);
  pstMsg->msg_iov = &stIov;
  pstMsg->msg_iovlen = 1;
  pstMsg->msg_control = pstRequest->abyControl;
  pstMsg->msg_controllen = sizeof(pstRequest->abyControl);
  // The call does not block. With nothing waiting (EAGAIN or EWOULDBLOCK) it returns -1 without
  // printing, so the socket can be polled.
  const ssize_t nLen = recvmsg(nSocket, pstMsg, MSG_DONTWAIT);
  if (nLen < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      ErrorText("ReadSeasonRequestv6v4: ");
    return -1;
  }
  struct in_pktinfo st4{};
  struct in6_pktinfo st6{};
  bool b4 = false;
  bool b6 = false;
  // Walks every control message. The length check skips messages too short for their struct, and a
  // later message of the same kind replaces an earlier one.
  for (struct cmsghdr *pstCmsg = CMSG_FIRSTHDR(pstMsg); pstCmsg != nullptr; pstCmsg = CMSG_NXTHDR(pstMsg, pstCmsg)) {
    if (pstCmsg->cmsg_level == IPPROTO_IP && pstCmsg->cmsg_type == IP_PKTINFO &&
        pstCmsg->cmsg_len >= CMSG_LEN(sizeof(st4))) {
      std::memcpy(&st4, CMSG_DATA(pstCmsg), sizeof(st4));
      b4 = true;
    } else if (pstCmsg->cmsg_level == IPPROTO_IPV6 && pstCmsg->cmsg_type == IPV6_PKTINFO &&
               pstCmsg->cmsg_len >= CMSG_LEN(sizeof(st6))) {
      std::memcpy(&st6, CMSG_DATA(pstCmsg), sizeof(st6));
      b6 = true;
    }
  }
  // After this the request's header holds the sender as its name and the rebuilt control part;
  // that holds even for an invalid request. msg_iov still points at this function's local iovec,
  // which TZSendReply replaces.
  RebuildControl(pstRequest, b4 ? &st4 : nullptr, b6 ? &st6 : nullptr);
  return ParseTZRequest(pstRequest->abyData, static_cast<size_t>(nLen));
}

// Works on a copy of the stored header, so the request record stays as it was. Only the data part
// and the flags change before sendmsg.
int TZSendReply(int nSocket, tstTZRequest *pstRequest, const uint8_t *pbyPacket, size_t nLen) {
  struct iovec stIov = {const_cast<uint8_t *>(pbyPacket), nLen};
  struct msghdr stMsg = pstRequest->stMsg;
  stMsg.msg_iov = &stIov;
  stMsg.msg_iovlen = 1;
  stMsg.msg_flags = 0;
  if (sendmsg(nSocket, &stMsg, 0) < 0) {
    ErrorText("sendmsg(nSocket)");
    return -1;
  }
  return 0;
}
