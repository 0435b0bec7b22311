/*
 * The discovery responder on its socket: receive one datagram, let the
 * decision part judge it, then reply or hand the new network settings to
 * the configuration thread through the shared buffer.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "configdata.h"
#include "discdevice.h"
#include "discovery.h"
#include "discresponder.h"

void PrintLogMsg(int nLevel, const char *pszText);

namespace {

// Level passed to PrintLogMsg for every log line written here.
inline constexpr int LOG_ERROR = 3;

void SystemError(const char *pszText) {
  // errno is saved before the write to stderr so the text strerror gives is the one of the failed
  // call.
  const int nErr = errno;
  std::fprintf(stderr, "%s %s\n", pszText, std::strerror(nErr));
}

/* Refusals go to the log at most once per kind in this many seconds, so
 * that a flood of foreign datagrams cannot fill the log. */
inline constexpr long REFUSAL_LOG_INTERVAL_S = 10;

// One timestamp per text kind, kept across calls. Example: a refusal logged at second 100
// suppresses the same kind at 105 and is logged again at 110. An index outside the table is always
// logged.
bool RefusalLogDue(int nText) {
  static long alLast[DT_COUNT];
  static bool abLogged[DT_COUNT];
  if (nText < 0 || nText >= DT_COUNT)
    return true;
  struct timespec stNow;
  clock_gettime(CLOCK_MONOTONIC, &stNow);
  if (abLogged[nText] && stNow.tv_sec - alLast[nText] < REFUSAL_LOG_INTERVAL_S)
    return false;
  abLogged[nText] = true;
  alLast[nText] = stNow.tv_sec;
  return true;
}

void Report(const tstDiscResult &st) {
  if (st.eReport == DISC_REPORT_PRINT) {
    // A line end is added only when the text lacks one, since some table texts already end in one.
    std::fputs(st.szMessage, stdout);
    if (st.szMessage[0] != '\0' && st.szMessage[std::strlen(st.szMessage) - 1] != '\n')
      std::fputc('\n', stdout);
    std::fflush(stdout);
  } else if (st.eReport == DISC_REPORT_LOG) {
    // Successful settings are always logged; only refusals are rate limited.
    if (st.eAction != DISC_ACT_DROP || RefusalLogDue(st.nText))
      PrintLogMsg(LOG_ERROR, st.szMessage);
  }
}

void SetText(CConfigData *po, int nOffset, const char *pszText) {
  unsigned char aby[DISC_TEXT_LEN];
  std::memset(aby, 0, sizeof(aby));
  // At most 63 bytes are copied, so the 64-byte field always ends in at least one zero byte.
  std::memcpy(aby, pszText, strnlen(pszText, sizeof(aby) - 1));
  po->SetConfigData(nOffset, aby, sizeof(aby), 0);
}

void ApplySettings(const tstDiscResult &st) {
  CConfigData *po = poConfigData;
  // Without a configuration object nothing is written, but the message is still reported by the
  // caller.
  if (po == nullptr)
    return;
  const tstDiscNetSettings &stNet = st.stNet;
  if (st.eAction == DISC_ACT_SET_V6) {
    po->SetConfigByte(OFS_NW_DHCP_V6, stNet.byDHCPv6, 0);
    po->SetConfigByte(OFS_NW_AUTOCONF, stNet.byAutoconf, 0);
    SetText(po, OFS_NW_IP1_V6, stNet.szIPv6);
    po->SetConfigByte(OFS_NW_PREFIX1_V6, stNet.byPrefixV6, 0);
    SetText(po, OFS_NW_GW1_V6, stNet.szGatewayV6);
  } else {
    po->SetConfigByte(OFS_NW_DHCP_V4, stNet.byDHCPv4, 0);
    SetText(po, OFS_NW_IP_V4, stNet.szIPv4);
    SetText(po, OFS_NW_MASK_V4, stNet.szMaskV4);
    SetText(po, OFS_NW_GW_V4, stNet.szGatewayV4);
  }
  /* Last: the configuration thread takes the group once this is set. */
  po->SetConfigByte(OFS_NW_CHANGED, 1, 0);
}

// Called with "add" before the reply is sent and "del" after it.
void RunRouteCommand(const char *pszVerb, const uint8_t *pbyIPv4) {
  char szAddr[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, pbyIPv4, szAddr, sizeof(szAddr)) == nullptr)
    return;
  /* Only the numeric address goes into the command line. */
  char szCmd[96];
  std::snprintf(szCmd, sizeof(szCmd), "route %s -host %s dev eth0", pszVerb, szAddr);
  DiscRunCommand(szCmd);
}

/* The IPv4 destination of a datagram (from its packet information). */
bool IsToLimitedBroadcast(struct msghdr *pstMsg) {
  // Only the first IP_PKTINFO entry is looked at; without packet information the answer is false
  // and the sender is judged by its subnet alone.
  for (struct cmsghdr *pst = CMSG_FIRSTHDR(pstMsg); pst != nullptr; pst = CMSG_NXTHDR(pstMsg, pst)) {
    if (pst->cmsg_level == IPPROTO_IP && pst->cmsg_type == IP_PKTINFO) {
      struct in_pktinfo stInfo;
      std::memcpy(&stInfo, CMSG_DATA(pst), sizeof(stInfo));
      return stInfo.ipi_addr.s_addr == htonl(INADDR_BROADCAST);
    }
  }
  return false;
}

} // namespace

int ReadKIROSearchv6v4(int nSocket, bool *pbSession) {
  uint8_t abyData[DISC_MAX_DATAGRAM];
  struct sockaddr_in6 stFrom;
  std::memset(&stFrom, 0, sizeof(stFrom));
  struct iovec stIov = {abyData, sizeof(abyData)};
  alignas(struct cmsghdr) char abyControl[256];
  struct msghdr stMsg;
  std::memset(&stMsg, 0, sizeof(stMsg));
  stMsg.msg_name = &stFrom;
  stMsg.msg_namelen = sizeof(stFrom);
  stMsg.msg_iov = &stIov;
  stMsg.msg_iovlen = 1;
  stMsg.msg_control = abyControl;
  stMsg.msg_controllen = sizeof(abyControl);

  /* A longer datagram is cut to the buffer: its first bytes are read. */
  const ssize_t nRecv = recvmsg(nSocket, &stMsg, MSG_DONTWAIT);
  // With MSG_DONTWAIT an empty queue gives EAGAIN or EWOULDBLOCK, which is not reported; any other
  // error is.
  if (nRecv < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      SystemError(apszDiscTexts[DT_RECV]);
    return -1;
  }
  // An empty datagram is ignored without a message.
  if (nRecv == 0)
    return -1;
  // Only IPv6 socket addresses are handled; an IPv4 peer arrives as a mapped address, which sets
  // bIPv4 below.
  if (stFrom.sin6_family != AF_INET6)
    return -1;

  tstDiscDevice stDevice;
  // The device data is read again for each datagram, so a changed eth0 address is seen at once.
  if (!DiscReadDevice(&stDevice)) {
    std::fputs(apszDiscTexts[DT_SCANF], stdout);
    return -1;
  }

  tstDiscSender stSender;
  std::memset(&stSender, 0, sizeof(stSender));
  stSender.bIPv4 = IN6_IS_ADDR_V4MAPPED(&stFrom.sin6_addr);
  std::memcpy(stSender.abyAddr, &stFrom.sin6_addr, 16);
  // The limited-broadcast test is made only for IPv4 peers.
  stSender.bToLimitedBroadcast = stSender.bIPv4 && IsToLimitedBroadcast(&stMsg);

  tstDiscResult stResult;
  // A null pbSession counts as no open session and is never written.
  const bool bSession = pbSession != nullptr && *pbSession;
  const int nRet = DiscHandleDatagram(abyData, static_cast<size_t>(nRecv), stSender, stDevice, bSession, &stResult);
  // A refused datagram is only reported; the session flag stays as it was.
  if (nRet != 0) {
    Report(stResult);
    return -1;
  }
  if (stResult.eAction == DISC_ACT_REPLY) {
    // The host route exists only around the send and is removed whether or not sendto succeeded.
    if (stResult.bAddHostRoute)
      RunRouteCommand("add", stSender.abyAddr + 12);
    if (sendto(nSocket, stResult.abyReply, stResult.nReplyLen, 0, reinterpret_cast<struct sockaddr *>(&stFrom),
               sizeof(stFrom)) < 0)
      SystemError(apszDiscTexts[DT_SEND]);
    if (stResult.bAddHostRoute)
      RunRouteCommand("del", stSender.abyAddr + 12);
  } else {
    // The settings are handed to the configuration before the success message is reported.
    ApplySettings(stResult);
    Report(stResult);
  }
  if (pbSession != nullptr) {
    // Clear is applied before set; the responder sets bClearSession only when answering a search
    // and bSetSession only after an IPv4 set-network.
    if (stResult.bClearSession)
      *pbSession = false;
    if (stResult.bSetSession)
      *pbSession = true;
  }
  return 0;
}
