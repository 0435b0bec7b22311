/*
 * The dual-stack UDP socket of the network services: IPv6, with IPv4 peers
 * arriving as mapped addresses.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "validate.h"

namespace {

// Saves errno before anything else, since the library calls that follow may change it, then writes
// the text with the system error to stderr and the bare text to the program log at error level.
void LogSystemError(const char *pszText) {
  const int nErr = errno;
  std::fprintf(stderr, "%s: %s\n", pszText, std::strerror(nErr));
  PrintLogMsg(VALIDATE_LOG_ERROR, pszText);
}

} // namespace

int InitOpenSocketv6v4(unsigned short wPort) {
  const int nSocket = socket(AF_INET6, SOCK_DGRAM, 0);
  if (nSocket < 0) {
    LogSystemError(VALIDATE_TXT_SOCKET);
    return -1;
  }
  // O_NONBLOCK is added to the flags already set; if they cannot be read the socket stays
  // blocking, and none of the socket option results below is checked.
  const int nFlags = fcntl(nSocket, F_GETFL, 0);
  if (nFlags >= 0)
    fcntl(nSocket, F_SETFL, nFlags | O_NONBLOCK);
  const int nOn = 1;
  const int nOff = 0;
  setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
  setsockopt(nSocket, IPPROTO_IP, IP_PKTINFO, &nOn, sizeof(nOn));
  setsockopt(nSocket, IPPROTO_IPV6, IPV6_RECVPKTINFO, &nOn, sizeof(nOn));
  // Turning IPV6_V6ONLY off lets this one IPv6 socket also receive IPv4 peers, as mapped
  // addresses.
  setsockopt(nSocket, IPPROTO_IPV6, IPV6_V6ONLY, &nOff, sizeof(nOff));

  struct sockaddr_in6 stAddr;
  std::memset(&stAddr, 0, sizeof(stAddr));
  stAddr.sin6_family = AF_INET6;
  stAddr.sin6_addr = in6addr_any;
  stAddr.sin6_port = htons(wPort);
  // On a failed bind the descriptor is closed before returning -1, so the caller owns a socket
  // only on success.
  if (bind(nSocket, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) < 0) {
    LogSystemError(VALIDATE_TXT_BIND);
    close(nSocket);
    return -1;
  }
  return nSocket;
}
