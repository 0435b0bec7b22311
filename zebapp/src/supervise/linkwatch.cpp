#include "supervise/linkwatch.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "configdata.h"
#include "gpio.h"
#include "netadmin.h"
#include "zeblog.h"

namespace {
int ReadEth0LinkCode() { return GetNWLinkInfo(0); }

const tstLinkWatchHooks stRealHooks{ReadEth0LinkCode, RestartIPv6};
tstLinkWatchHooks stHooks = stRealHooks;

/* One route-netlink socket; -1 on failure. */
int OpenNetlink() {
  int nSock = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (nSock == -1)
    return -1;
  struct timeval stTimeout{1, 0};
  setsockopt(nSock, SOL_SOCKET, SO_RCVTIMEO, &stTimeout, sizeof stTimeout);
  return nSock;
}

struct tstAddrRequest {
  struct nlmsghdr stHdr;
  struct ifaddrmsg stAddr;
  char abyAttr[64];
};

void AddAttr(tstAddrRequest *pstReq, unsigned short wType, const void *pvData, size_t nLen) {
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
    n = recv(nSock, pbyBuf, nSize, 0);
  } while (n == -1 && errno == EINTR);
  return n;
}
} // namespace

void SetLinkWatchHooks(const tstLinkWatchHooks *pstHooks) { stHooks = pstHooks != nullptr ? *pstHooks : stRealHooks; }

bool ReadStaticIPv6(const char *pszIfName, std::vector<tstIPv6Addr> *pvAddr) {
  pvAddr->clear();
  unsigned nIndex = if_nametoindex(pszIfName);
  if (nIndex == 0)
    return false;
  int nSock = OpenNetlink();
  if (nSock == -1)
    return false;
  tstAddrRequest stReq{};
  stReq.stHdr.nlmsg_len = NLMSG_LENGTH(sizeof(struct ifaddrmsg));
  stReq.stHdr.nlmsg_type = RTM_GETADDR;
  stReq.stHdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  stReq.stHdr.nlmsg_seq = 1;
  stReq.stAddr.ifa_family = AF_INET6;
  if (send(nSock, &stReq, stReq.stHdr.nlmsg_len, 0) == -1) {
    close(nSock);
    return false;
  }
  bool bOk = false;
  bool bDone = false;
  alignas(struct nlmsghdr) char abyBuf[16384];
  while (!bDone) {
    ssize_t nLen = ReceiveNetlink(nSock, abyBuf, sizeof abyBuf);
    if (nLen <= 0)
      break;
    for (auto *pstHdr = reinterpret_cast<struct nlmsghdr *>(abyBuf); NLMSG_OK(pstHdr, static_cast<unsigned>(nLen));
         pstHdr = NLMSG_NEXT(pstHdr, nLen)) {
      if (pstHdr->nlmsg_type == NLMSG_DONE) {
        bOk = bDone = true;
        break;
      }
      if (pstHdr->nlmsg_type == NLMSG_ERROR) {
        bDone = true;
        break;
      }
      if (pstHdr->nlmsg_type != RTM_NEWADDR)
        continue;
      auto *pstAddr = static_cast<struct ifaddrmsg *>(NLMSG_DATA(pstHdr));
      if (pstAddr->ifa_index != nIndex || pstAddr->ifa_family != AF_INET6 || pstAddr->ifa_scope != RT_SCOPE_UNIVERSE)
        continue;
      unsigned lFlags = pstAddr->ifa_flags;
      const struct in6_addr *pstIn6 = nullptr;
      int nAttrLen = static_cast<int>(IFA_PAYLOAD(pstHdr));
      for (auto *pstAttr = IFA_RTA(pstAddr); RTA_OK(pstAttr, nAttrLen); pstAttr = RTA_NEXT(pstAttr, nAttrLen)) {
        if (pstAttr->rta_type == IFA_ADDRESS && RTA_PAYLOAD(pstAttr) == sizeof(struct in6_addr))
          pstIn6 = static_cast<const struct in6_addr *>(RTA_DATA(pstAttr));
        else if (pstAttr->rta_type == IFA_FLAGS && RTA_PAYLOAD(pstAttr) >= sizeof(uint32_t))
          std::memcpy(&lFlags, RTA_DATA(pstAttr), sizeof(uint32_t));
      }
      if (pstIn6 == nullptr || (lFlags & IFA_F_PERMANENT) == 0)
        continue;
      pvAddr->push_back({*pstIn6, pstAddr->ifa_prefixlen});
    }
  }
  close(nSock);
  return bOk;
}

bool AddStaticIPv6(const char *pszIfName, const std::vector<tstIPv6Addr> &vAddr) {
  unsigned nIndex = if_nametoindex(pszIfName);
  if (nIndex == 0)
    return vAddr.empty();
  int nSock = OpenNetlink();
  if (nSock == -1)
    return false;
  bool bAll = true;
  unsigned nSeq = 100;
  for (const tstIPv6Addr &st : vAddr) {
    tstAddrRequest stReq{};
    stReq.stHdr.nlmsg_len = NLMSG_LENGTH(sizeof(struct ifaddrmsg));
    stReq.stHdr.nlmsg_type = RTM_NEWADDR;
    stReq.stHdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE;
    stReq.stHdr.nlmsg_seq = ++nSeq;
    stReq.stAddr.ifa_family = AF_INET6;
    stReq.stAddr.ifa_prefixlen = st.byPrefix;
    stReq.stAddr.ifa_flags = IFA_F_PERMANENT | IFA_F_NODAD;
    stReq.stAddr.ifa_scope = RT_SCOPE_UNIVERSE;
    stReq.stAddr.ifa_index = nIndex;
    AddAttr(&stReq, IFA_LOCAL, &st.stAddr, sizeof st.stAddr);
    AddAttr(&stReq, IFA_ADDRESS, &st.stAddr, sizeof st.stAddr);
    if (send(nSock, &stReq, stReq.stHdr.nlmsg_len, 0) == -1) {
      bAll = false;
      continue;
    }
    alignas(struct nlmsghdr) char abyBuf[1024];
    ssize_t nLen = ReceiveNetlink(nSock, abyBuf, sizeof abyBuf);
    auto *pstHdr = reinterpret_cast<struct nlmsghdr *>(abyBuf);
    if (nLen <= 0 || !NLMSG_OK(pstHdr, static_cast<unsigned>(nLen)) || pstHdr->nlmsg_type != NLMSG_ERROR) {
      bAll = false;
      continue;
    }
    int nError = static_cast<struct nlmsgerr *>(NLMSG_DATA(pstHdr))->error;
    if (nError != 0 && nError != -EEXIST)
      bAll = false;
  }
  close(nSock);
  return bAll;
}

void RestartIPv6() {
  std::vector<tstIPv6Addr> vStatic;
  if (!ReadStaticIPv6(LINK_IFNAME, &vStatic))
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Control: static IPv6 not read");
  for (const char *pszValue : {"1\n", "0\n"}) {
    int nFd = open(LINK_DISABLE_IPV6, O_WRONLY | O_CLOEXEC);
    if (nFd == -1) {
      std::fputs("Unable to open path for writing\n", stderr);
      continue;
    }
    ssize_t n = write(nFd, pszValue, 2);
    (void)n;
    close(nFd);
  }
  if (!AddStaticIPv6(LINK_IFNAME, vStatic))
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Control: static IPv6 not restored");
}

void InitLinkWatch(tstLinkWatch *pstWatch) {
  pstWatch->nLinkState = LINK_STATE_DOWN;
  pstWatch->nCounter = 0;
  pstWatch->bSampled = false;
}

void LinkWatchStep(tstLinkWatch *pstWatch) {
  if (pstWatch->nCounter < LINK_SAMPLE_CYCLES) {
    ++pstWatch->nCounter;
    if (pstWatch->nCounter >= LINK_LAMP_OFF_CYCLE && pstWatch->nLinkState == LINK_STATE_DOWN)
      ClearGPIOPin(GPIO_LINK_LED);
    return;
  }
  pstWatch->nCounter = 0;
  int nLinkCode = stHooks.pfnReadLinkCode();
  if (CConfigData *po = poConfigData; po != nullptr)
    po->SetConfigByte(OFS_NWINFO_LINK, static_cast<unsigned char>(nLinkCode & 0xFF), 0);
  if (nLinkCode == -1)
    return;
  const bool bFirst = !pstWatch->bSampled;
  pstWatch->bSampled = true;
  if ((nLinkCode & LINK_UP) == 0) {
    if (pstWatch->nLinkState != LINK_STATE_DOWN)
      PrintLogMsg(LOG_LEVEL_ERROR, "P_Control: Link nok");
    pstWatch->nLinkState = LINK_STATE_DOWN;
    SetGPIOPin(GPIO_LINK_LED);
    return;
  }
  if (pstWatch->nLinkState != LINK_STATE_UP) {
    PrintLogMsg(LOG_LEVEL_INFO, "P_Control: Link ok");
    ClearGPIOPin(GPIO_LINK_LED);
    // At the first sample the interface was just configured at start: a
    // restart would only throw that away.
    if (!bFirst)
      stHooks.pfnRestartIPv6();
    pstWatch->nLinkState = LINK_STATE_UP;
  }
}
