// A scripted NTP control server on a loopback UDP port: for each request it
// sends what the test's handler returns (any number of datagrams, in order).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct tstFakeRequest {
  uint8_t byOpcode;
  uint16_t wSequence;
  uint16_t wAssoc;
};

class FakeMode6Server {
public:
  using Handler = std::function<std::vector<std::vector<uint8_t>>(const tstFakeRequest &)>;
  explicit FakeMode6Server(Handler fnHandler);
  ~FakeMode6Server();
  unsigned short Port() const { return m_wPort; }
  int Requests() const { return m_nRequests.load(); }

private:
  void Run();
  Handler m_fnHandler;
  int m_nFd = -1;
  unsigned short m_wPort = 0;
  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_nRequests{0};
  std::thread m_oThread;
};

/* One response datagram, padded to a multiple of four bytes. */
std::vector<uint8_t> FakeResponse(const tstFakeRequest &stReq, uint16_t wOffset, const std::string &strData, bool bMore,
                                  uint16_t wStatus = 0, bool bError = false);
/* The whole data in fragments of at most nChunk bytes, in order. */
std::vector<std::vector<uint8_t>> FakeFragments(const tstFakeRequest &stReq, const std::string &strData, size_t nChunk);
