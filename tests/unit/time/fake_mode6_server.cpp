/*
 * Runs a scripted NTP control responder on a loopback UDP port chosen by the kernel, and builds
 * the response datagrams it sends. The constructor binds, reads back the assigned port, then
 * starts Run on its own thread. Run polls in 50 ms steps so that the destructor's stop flag is
 * seen. It parses opcode, sequence and association from each request of at least 12 bytes, asks
 * the handler for datagrams and sends them to the sender in the order given. FakeFragments splits
 * text through FakeResponse, setting each fragment's offset and more bit.
 */
#include "fake_mode6_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

FakeMode6Server::FakeMode6Server(Handler fnHandler) : m_fnHandler(std::move(fnHandler)) {
  m_nFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in stAddr = {};
  stAddr.sin_family = AF_INET;
  stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is zero from the empty initializer, so the kernel picks a free port; getsockname then
  // reports it for Port().
  bind(m_nFd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr));
  socklen_t nLen = sizeof(stAddr);
  getsockname(m_nFd, reinterpret_cast<sockaddr *>(&stAddr), &nLen);
  m_wPort = ntohs(stAddr.sin_port);
  m_oThread = std::thread([this] { Run(); });
}

FakeMode6Server::~FakeMode6Server() {
  // Run sees the flag within one 50 ms poll plus the handler's time, so join returns soon after;
  // the socket is closed only once the thread is gone.
  m_bStop = true;
  m_oThread.join();
  close(m_nFd);
}

void FakeMode6Server::Run() {
  while (!m_bStop) {
    pollfd stPoll = {m_nFd, POLLIN, 0};
    if (poll(&stPoll, 1, 50) <= 0)
      continue;
    uint8_t aby[512];
    sockaddr_in stFrom = {};
    socklen_t nFromLen = sizeof(stFrom);
    ssize_t n = recvfrom(m_nFd, aby, sizeof(aby), 0, reinterpret_cast<sockaddr *>(&stFrom), &nFromLen);
    if (n < 12)
      continue;
    m_nRequests++;
    // Big-endian header fields: opcode is the low five bits of byte 1, sequence bytes 2-3,
    // association bytes 6-7.
    tstFakeRequest stReq = {static_cast<uint8_t>(aby[1] & 0x1F), static_cast<uint16_t>((aby[2] << 8) | aby[3]),
                            static_cast<uint16_t>((aby[6] << 8) | aby[7])};
    for (const std::vector<uint8_t> &abyOut : m_fnHandler(stReq))
      sendto(m_nFd, abyOut.data(), abyOut.size(), 0, reinterpret_cast<sockaddr *>(&stFrom), nFromLen);
  }
}

std::vector<uint8_t> FakeResponse(const tstFakeRequest &stReq, uint16_t wOffset, const std::string &strData, bool bMore,
                                  uint16_t wStatus, bool bError) {
  // A 12-byte header plus data, rounded up to four: 5 data bytes give (12 + 5 + 3) / 4 * 4 = 20
  // bytes, zero padded.
  std::vector<uint8_t> aby((12 + strData.size() + 3) / 4 * 4, 0);
  aby[0] = 0x16;
  aby[1] = static_cast<uint8_t>(0x80 | (bError ? 0x40 : 0) | (bMore ? 0x20 : 0) | stReq.byOpcode);
  const uint16_t awField[5] = {stReq.wSequence, wStatus, stReq.wAssoc, wOffset, static_cast<uint16_t>(strData.size())};
  for (int n = 0; n < 5; n++) {
    aby[2 + 2 * n] = static_cast<uint8_t>(awField[n] >> 8);
    aby[3 + 2 * n] = static_cast<uint8_t>(awField[n] & 0xFF);
  }
  for (size_t n = 0; n < strData.size(); n++)
    aby[12 + n] = static_cast<uint8_t>(strData[n]);
  return aby;
}

std::vector<std::vector<uint8_t>> FakeFragments(const tstFakeRequest &stReq, const std::string &strData, size_t nChunk) {
  std::vector<std::vector<uint8_t>> aaby;
  size_t nAt = 0;
  // do-while, so empty text still yields one datagram with count 0 and no more bit. Example: 27
  // bytes at chunk 12 give offsets 0, 12 and 24 with lengths 12, 12 and 3, and the more bit on the
  // first two.
  do {
    const size_t nLen = std::min(nChunk, strData.size() - nAt);
    aaby.push_back(FakeResponse(stReq, static_cast<uint16_t>(nAt), strData.substr(nAt, nLen), nAt + nLen < strData.size()));
    nAt += nLen;
  } while (nAt < strData.size());
  return aaby;
}
