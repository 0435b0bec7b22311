/*
 * The set-up tool's side of the discovery protocol on the wire.
 */
#include "setupio.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Uses the monotonic clock so that a change of the wall clock during the wait neither stretches
// nor cuts it.
long NowMs() {
  struct timespec st;
  clock_gettime(CLOCK_MONOTONIC, &st);
  return st.tv_sec * 1000L + st.tv_nsec / 1000000L;
}

/* The first interface that is up, not loopback, and (IPv4) has an address. */
std::string DefaultInterface(bool bIPv6) {
  struct ifaddrs *pstList = nullptr;
  std::string strName;
  if (getifaddrs(&pstList) != 0)
    return strName;
  // Entries are per address, so for IPv4 an interface only matches through an AF_INET entry; the
  // loop stops at the first match, and an empty name (no match, or getifaddrs failed) is reported
  // by the caller.
  for (struct ifaddrs *pst = pstList; pst != nullptr && strName.empty(); pst = pst->ifa_next) {
    if (pst->ifa_addr == nullptr || !(pst->ifa_flags & IFF_UP) || (pst->ifa_flags & IFF_LOOPBACK))
      continue;
    if (pst->ifa_addr->sa_family == (bIPv6 ? AF_INET6 : AF_INET))
      strName = pst->ifa_name;
  }
  freeifaddrs(pstList);
  return strName;
}

// Must be called before anything else can change errno.
std::string ErrorText(const char *pszWhat) { return std::string(pszWhat) + ": " + std::strerror(errno); }

int SendIPv4(int nSocket, const uint8_t *pbyData, size_t nLen, unsigned int nIfIndex) {
  struct sockaddr_in stTo;
  std::memset(&stTo, 0, sizeof(stTo));
  stTo.sin_family = AF_INET;
  stTo.sin_port = htons(DISC_PORT);
  stTo.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  struct iovec stIov = {const_cast<uint8_t *>(pbyData), nLen};
  // Aligned for cmsghdr so that CMSG_FIRSTHDR and CMSG_DATA point at properly aligned memory; the
  // buffer holds exactly one in_pktinfo.
  alignas(struct cmsghdr) char abyControl[CMSG_SPACE(sizeof(struct in_pktinfo))];
  std::memset(abyControl, 0, sizeof(abyControl));
  struct msghdr stMsg;
  std::memset(&stMsg, 0, sizeof(stMsg));
  stMsg.msg_name = &stTo;
  stMsg.msg_namelen = sizeof(stTo);
  stMsg.msg_iov = &stIov;
  stMsg.msg_iovlen = 1;
  stMsg.msg_control = abyControl;
  stMsg.msg_controllen = sizeof(abyControl);
  /* The interface the broadcast leaves by. */
  struct cmsghdr *pst = CMSG_FIRSTHDR(&stMsg);
  pst->cmsg_level = IPPROTO_IP;
  pst->cmsg_type = IP_PKTINFO;
  pst->cmsg_len = CMSG_LEN(sizeof(struct in_pktinfo));
  struct in_pktinfo stInfo;
  std::memset(&stInfo, 0, sizeof(stInfo));
  stInfo.ipi_ifindex = static_cast<int>(nIfIndex);
  std::memcpy(CMSG_DATA(pst), &stInfo, sizeof(stInfo));
  // Returns 0 or -1, leaving sendmsg's errno for the caller's ErrorText.
  return sendmsg(nSocket, &stMsg, 0) < 0 ? -1 : 0;
}

int SendIPv6(int nSocket, const uint8_t *pbyData, size_t nLen, unsigned int nIfIndex) {
  struct sockaddr_in6 stTo;
  std::memset(&stTo, 0, sizeof(stTo));
  stTo.sin6_family = AF_INET6;
  stTo.sin6_port = htons(DISC_PORT);
  inet_pton(AF_INET6, "ff02::1", &stTo.sin6_addr);
  // ff02::1 is the link-local all-nodes group; the scope id ties it to the chosen interface.
  stTo.sin6_scope_id = nIfIndex;
  return sendto(nSocket, pbyData, nLen, 0, reinterpret_cast<struct sockaddr *>(&stTo), sizeof(stTo)) < 0 ? -1 : 0;
}

void AddReply(const uint8_t *pbyData, size_t nLen, std::vector<tstSetupReply> *pvReplies) {
  tstDiscPacket stPkt;
  // Drops datagrams that do not decode, are not search replies, or whose header plus stated length
  // falls short of a search reply's minimum.
  if (DiscDecodePacket(pbyData, nLen, &stPkt) != DISC_DECODE_OK || stPkt.wCommand != DISC_CMD_SEARCH_REPLY ||
      static_cast<size_t>(stPkt.wLength) + DISC_HEADER_LEN < DiscMinLen(DISC_CMD_SEARCH_REPLY))
    return;
  // Keeps only the first reply per MAC, so a device answering twice is listed once.
  for (const tstSetupReply &st : *pvReplies)
    if (std::memcmp(st.abyMac, stPkt.abyMac, 6) == 0)
      return;
  tstSetupReply stReply;
  std::memcpy(stReply.abyMac, stPkt.abyMac, 6);
  stReply.bIPv6 = (stPkt.wFlags & DISC_FLAG_IPV6) != 0;
  std::memcpy(stReply.abyDevice, stPkt.abyDevice, 16);
  std::memcpy(stReply.abyHWCode, stPkt.abyHWCode, 8);
  pvReplies->push_back(stReply);
}

} // namespace

int SetupSendAndCollect(const tstDiscPacket &stPacket, bool bIPv6, const std::string &strIface, int nWaitMs,
                        std::vector<tstSetupReply> *pvReplies, std::string *pstrError) {
  const std::string strIf = strIface.empty() ? DefaultInterface(bIPv6) : strIface;
  // if_nametoindex gives 0 for an unknown name, so an empty and an unknown interface both end at
  // the check below with their own message.
  const unsigned int nIfIndex = strIf.empty() ? 0 : if_nametoindex(strIf.c_str());
  if (nIfIndex == 0) {
    *pstrError = strIf.empty() ? "no interface is up (use --iface)" : "no interface " + strIf;
    return -1;
  }
  uint8_t abyFrame[DISC_FRAME_MAX];
  // The encoder returns 0 when it cannot build the frame into the buffer.
  const size_t nLen = DiscEncodePacket(stPacket, abyFrame, sizeof(abyFrame));
  if (nLen == 0) {
    *pstrError = "cannot build the command";
    return -1;
  }
  const int nSocket = socket(bIPv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (nSocket < 0) {
    *pstrError = ErrorText("socket");
    return -1;
  }
  const int nOn = 1;
  // An IPv4 socket must have SO_BROADCAST before it may send to a broadcast address; the IPv6
  // multicast needs no such option.
  if (!bIPv6 && setsockopt(nSocket, SOL_SOCKET, SO_BROADCAST, &nOn, sizeof(nOn)) != 0) {
    *pstrError = ErrorText("SO_BROADCAST");
    // Every error path after socket() closes it before returning.
    close(nSocket);
    return -1;
  }
  const int nSent = bIPv6 ? SendIPv6(nSocket, abyFrame, nLen, nIfIndex) : SendIPv4(nSocket, abyFrame, nLen, nIfIndex);
  if (nSent != 0) {
    *pstrError = ErrorText("send");
    close(nSocket);
    return -1;
  }
  const long lEnd = NowMs() + nWaitMs;
  uint8_t abyIn[DISC_MAX_DATAGRAM];
  // lLeft is recomputed from a fixed deadline: with 2000 ms and a reply after 300 ms, the next
  // poll waits about 1700 ms. A wait of 0, as set uses, skips collecting.
  for (long lLeft = nWaitMs; lLeft > 0; lLeft = lEnd - NowMs()) {
    struct pollfd stPoll = {nSocket, POLLIN, 0};
    const int nReady = poll(&stPoll, 1, static_cast<int>(lLeft));
    // A signal restarts the wait with the time still left.
    if (nReady < 0 && errno == EINTR)
      continue;
    // A timeout or a poll error ends collecting; the call still returns 0 with the replies
    // gathered so far.
    if (nReady <= 0)
      break;
    // MSG_DONTWAIT keeps the loop from blocking if the reported datagram is no longer there; empty
    // or failed receives are skipped.
    const ssize_t nIn = recv(nSocket, abyIn, sizeof(abyIn), MSG_DONTWAIT);
    if (nIn > 0)
      AddReply(abyIn, static_cast<size_t>(nIn), pvReplies);
  }
  close(nSocket);
  return 0;
}

std::string FormatSetupReply(const tstSetupReply &stReply) {
  char szMac[18];
  DiscFormatMac(stReply.abyMac, szMac);
  // Stays empty if inet_ntop fails, so the column is then blank.
  char szAddr[INET6_ADDRSTRLEN] = "";
  if (stReply.bIPv6)
    inet_ntop(AF_INET6, stReply.abyDevice, szAddr, sizeof(szAddr));
  else
    inet_ntop(AF_INET, DiscGetIPv4(stReply.abyDevice), szAddr, sizeof(szAddr));
  char szLine[128];
  const uint8_t *pby = stReply.abyHWCode;
  // The address is padded to 39 columns so the hardware codes line up; the longest line (17 + 2 +
  // 39 + 2 + 23 = 83 characters) fits in szLine.
  std::snprintf(szLine, sizeof(szLine), "%s  %-39s  %02x %02x %02x %02x %02x %02x %02x %02x", szMac, szAddr, pby[0],
                pby[1], pby[2], pby[3], pby[4], pby[5], pby[6], pby[7]);
  return szLine;
}
