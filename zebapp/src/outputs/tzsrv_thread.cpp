// The thread body P_TZServer and the product's operations of the
// time-zone server thread.
#include <arpa/inet.h>
#include <unistd.h>

#include <ctime>

#include "netadmin.h"
#include "tzsrv.h"
#include "validate.h"
#include "workers.h"
#include "zebconf.h"

// The multicast and reply operations are defined elsewhere and only placed in the operations table
// here.
int TZOpenMulticast(const tstTZSrvConfig *pstConfig, tstTZMulticast *pstMc);
int TZSendMulticast(tstTZMulticast *pstMc, const uint8_t *pbyPacket, size_t nLen);
void TZCloseMulticast(tstTZMulticast *pstMc);
int TZSendReply(int nSocket, tstTZRequest *pstRequest, const uint8_t *pbyPacket, size_t nLen);

namespace {
void ProductGetTime(struct timeval *pstNow) { gettimeofday(pstNow, nullptr); }

// Monotonic seconds, unaffected by changes of the wall clock, schedule the sends.
int64_t ProductMonotonicSec() {
  struct timespec st{};
  clock_gettime(CLOCK_MONOTONIC, &st);
  return static_cast<int64_t>(st.tv_sec);
}

void ProductSleepMs(int nMs) { WorkerSleep(WRK_TZSERVER, nMs); }

// The season table version is taken from the season header.
uint16_t MakerTableVersion() {
  uint8_t abyHeader[SEASON_HEADER_SIZE];
  GetSeasonHeaderKIRO(abyHeader);
  return GetSeasonHeaderVersion(abyHeader);
}

// The IPv4 address of TZ_INTERFACE in network byte order; 0 when no data is available or the text
// does not parse.
uint32_t OwnIPv4() {
  tstNetworkData stData{};
  struct in_addr stAddr{};
  if (GetNetworkData(TZ_INTERFACE, &stData) != 0 || inet_pton(AF_INET, stData.szIPAddress, &stAddr) != 1)
    return 0;
  return stAddr.s_addr;
}

int OpenRequest(uint16_t wPort) { return InitOpenSocketv6v4(wPort); }

int ReadRequest(int nSocket, tstTZRequest *pstRequest) { return ReadSeasonRequestv6v4(nSocket, pstRequest); }

void CloseRequest(int nSocket) {
  if (nSocket >= 0)
    close(nSocket);
}

void Alive() {
  // The watchdog counter is zeroed only while the worker is not frozen.
  if (!WorkerFrozen(WRK_TZSERVER))
    nP_TZServerWD.store(0);
}
} // namespace

// Positional aggregate initialization, so the order must match the members of tstTZSrvOps.
const tstTZSrvOps stTZSrvOpsProduct = {
    ProductGetTime,  ProductMonotonicSec, ProductSleepMs, GetTZSrvConfig, GetSeasonEntry,
    MakerTableVersion, OwnIPv4,           TZOpenMulticast, TZSendMulticast, TZCloseMulticast,
    OpenRequest,     ReadRequest,         TZSendReply,    CloseRequest,
};

void *P_TZServer(void *) {
  tstTZSrvThread stThread;
  InitTZSrvThread(&stThread, &stTZSrvOpsProduct);
  // Each step is followed by a liveness mark; TZSrvEnd closes whatever is still open once the
  // worker stops.
  while (WorkerRunning(WRK_TZSERVER)) {
    TZSrvStep(&stThread);
    Alive();
  }
  TZSrvEnd(&stThread);
  return nullptr;
}
