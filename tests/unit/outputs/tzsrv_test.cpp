/* The time-zone server with fake clocks and fake sockets: packets byte for
 * byte, requests, the table schedule on the monotonic clock, the empty
 * tables and the request server's replies. Expected bytes are transcribed
 * from the packet layout, not computed with the thread's code. */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <deque>
#include <vector>

#include "season.h"
#include "season_entries.h"
#include "tzsrv.h"
#include "zebstate.h"

namespace {

using tBytes = std::vector<uint8_t>;

tstSeasonEntry UtcEntry() {
  tstSeasonEntry st{};
  st.byType = SNTBLTYP_NOSUMMER;
  return st;
}

/* ---- the fake world ----------------------------------------------------- */

struct tstSent {
  int64_t llMono;
  tBytes aby;
};

struct tstWorld {
  int64_t llMono = 1000;
  int64_t llWallOffset = 1781517600 - 1000; /* wall = mono + this: 2026-06-15 10:00:00 at the start */
  tstTZSrvConfig stConfig{};
  int nOpenResult = 0;
  int nOpens = 0;
  int nCloses = 0;
  std::vector<tstSent> astSent;
  std::deque<std::pair<tBytes, uint32_t>> aRequests; /* datagram, sender IPv4 (0 = an IPv6 peer) */
  std::vector<tstSent> astReplies;
} g;

void FakeGetTime(struct timeval *pst) {
  pst->tv_sec = static_cast<time_t>(g.llMono + g.llWallOffset);
  pst->tv_usec = 0;
}
int64_t FakeMono() { return g.llMono; }
int nSubSecondMs = 0;
void FakeSleep(int nMs) {
  nSubSecondMs += nMs;
  g.llMono += nSubSecondMs / 1000;
  nSubSecondMs %= 1000;
}
void FakeGetConfig(tstTZSrvConfig *pst) { *pst = g.stConfig; }
int FakeSeasonEntry(int nIndex, tstSeasonEntry *pst) {
  if (nIndex == 0) {
    *pst = UtcEntry();
    return 0;
  }
  if (nIndex == 3) {
    *pst = EuropeEntry();
    return 0;
  }
  return -1;
}
uint16_t FakeVersion() { return 0x0102; }
uint32_t FakeOwn() { return inet_addr("192.168.46.46"); }
int FakeOpenMc(const tstTZSrvConfig *, tstTZMulticast *pst) {
  g.nOpens++;
  std::memset(pst, 0, sizeof(*pst));
  pst->nSocket = g.nOpenResult == 0 ? 7 : -1;
  pst->nFamily = AF_INET;
  auto *pstDest = reinterpret_cast<struct sockaddr_in *>(&pst->stDest);
  pstDest->sin_family = AF_INET;
  pstDest->sin_addr.s_addr = inet_addr("239.46.0.1");
  return g.nOpenResult;
}
int FakeSendMc(tstTZMulticast *, const uint8_t *pby, size_t n) {
  g.astSent.push_back({g.llMono, tBytes(pby, pby + n)});
  return 0;
}
void FakeCloseMc(tstTZMulticast *pst) {
  if (pst->nSocket >= 0)
    g.nCloses++;
  pst->nSocket = -1;
}
int FakeOpenRequest(uint16_t) { return 9; }
int FakeReadRequest(int, tstTZRequest *pst) {
  if (g.aRequests.empty())
    return -1;
  auto [aby, lFrom] = g.aRequests.front();
  g.aRequests.pop_front();
  std::memset(&pst->stFrom, 0, sizeof(pst->stFrom));
  auto *pstFrom = reinterpret_cast<struct sockaddr_in6 *>(&pst->stFrom);
  pstFrom->sin6_family = AF_INET6;
  if (lFrom != 0) {
    pstFrom->sin6_addr.s6_addr[10] = 0xFF;
    pstFrom->sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&pstFrom->sin6_addr.s6_addr[12], &lFrom, 4);
  } else {
    inet_pton(AF_INET6, "fd00:46::1", &pstFrom->sin6_addr);
  }
  return ParseTZRequest(aby.data(), aby.size());
}
int FakeSendReply(int, tstTZRequest *, const uint8_t *pby, size_t n) {
  g.astReplies.push_back({g.llMono, tBytes(pby, pby + n)});
  return 0;
}
void FakeCloseRequest(int) {}

const tstTZSrvOps stFakeOps = {FakeGetTime,   FakeMono,       FakeSleep,       FakeGetConfig,    FakeSeasonEntry,
                               FakeVersion,   FakeOwn,        FakeOpenMc,      FakeSendMc,       FakeCloseMc,
                               FakeOpenRequest, FakeReadRequest, FakeSendReply, FakeCloseRequest};

tstTZSrvConfig Config(uint8_t byMode) {
  tstTZSrvConfig st{};
  st.byMode = byMode;
  std::memset(st.abyEntry, TZ_NO_ENTRY, sizeof(st.abyEntry));
  std::strcpy(st.szMCastIP, "239.46.0.1");
  st.lPort = 65534;
  st.lPoll = 6;
  st.lTTL = 1;
  st.lTOTable = 60;
  st.lTOEntry = 1;
  return st;
}

/* The bytes of a packet for 239.46.0.1 from 192.168.46.46. */
tBytes Packet(uint8_t byEntryNumber, const tBytes &abyEntry, uint32_t lStart1993, uint16_t wVersion,
              const tBytes &abyDest = {239, 46, 0, 1}) {
  tBytes aby = {'K', 'I', 'R', 'O', 0, 2, 0, 0, 0, 40, 0, 3, 0, 0};
  aby.insert(aby.end(), abyDest.begin(), abyDest.end());
  aby.insert(aby.end(), {0, 0, 192, 168, 46, 46});
  aby.insert(aby.end(), {static_cast<uint8_t>(lStart1993 >> 24), static_cast<uint8_t>(lStart1993 >> 16),
                         static_cast<uint8_t>(lStart1993 >> 8), static_cast<uint8_t>(lStart1993)});
  aby.insert(aby.end(), {0, 0, static_cast<uint8_t>(wVersion >> 8), static_cast<uint8_t>(wVersion), 0, byEntryNumber});
  aby.insert(aby.end(), abyEntry.begin(), abyEntry.end());
  return aby;
}
const tBytes EUROPE_BYTES = {0x02, 0x03, 0xFF, 0x00, 0x00, 0x78, 0x3C, 0x0A, 0xFF, 0x00, 0x00, 0xB4, 0x00, 0x3C};
const tBytes UTC_BYTES = {0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class TZSrvTest : public ::testing::Test {
protected:
  void SetUp() override {
    g = tstWorld{};
    nSubSecondMs = 0;
    lZEBState.store(ZEB_STATE_READY);
    lConfigChanged.store(0);
    nSendEmptyTZTable.store(0);
    InitTZSrvThread(&stThread, &stFakeOps);
  }
  void RunFor(int64_t llSeconds) {
    const int64_t llEnd = g.llMono + llSeconds;
    int nGuard = 0;
    while (g.llMono < llEnd) {
      TZSrvStep(&stThread);
      ASSERT_LT(++nGuard, 1000000) << "no time passes";
    }
  }
  uint32_t Start1993() const { return static_cast<uint32_t>(g.llMono + g.llWallOffset - SEASON_EPOCH_1993); }
  tstTZSrvThread stThread{};
};

TEST_F(TZSrvTest, PacketBytes) {
  struct tstCase {
    tstSeasonEntry st;
    tBytes abyEntry;
  } astCases[] = {
      {EuropeEntry(), EUROPE_BYTES},
      {UtcEntry(), UTC_BYTES},
  };
  for (const tstCase &c : astCases) {
    uint8_t aby[TZ_PACKET_SIZE];
    BuildTZPacket(aby, &c.st, 7, inet_addr("239.46.0.1"), inet_addr("192.168.46.46"), 0x2058F1A3u, 0x0102);
    EXPECT_EQ(tBytes(aby, aby + TZ_PACKET_SIZE), Packet(7, c.abyEntry, 0x2058F1A3u, 0x0102));
  }
  /* fixed switch times (low 16 bits of the second counts), a negative
   * offset, a delta of 30 minutes */
  tstSeasonEntry st{};
  st.byType = SNTBLTYP_CTIME;
  st.lStart = 0x0A1B2C3D;
  st.lEnd = 0x0A1C7E5F;
  st.lSummerDelta = 30;
  st.lStdOffset = -300;
  uint8_t aby[TZ_PACKET_SIZE];
  BuildTZPacket(aby, &st, 15, 0, inet_addr("10.0.0.2"), 0, 1);
  EXPECT_EQ(tBytes(aby + 33, aby + 48), (tBytes{15, 0x01, 0, 0, 0, 0x2C, 0x3D, 30, 0, 0, 0, 0x7E, 0x5F, 0xFE, 0xD4}));
  EXPECT_EQ(tBytes(aby + 14, aby + 24), (tBytes{0, 0, 0, 0, 0, 0, 10, 0, 0, 2}));
}

TEST_F(TZSrvTest, Requests) {
  const tBytes abyGood = {'K', 'I', 'R', 'O', 0x20, 2, 0, 0, 0, 40, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  EXPECT_EQ(ParseTZRequest(abyGood.data(), abyGood.size()), 2);
  tBytes aby = abyGood;
  aby[24] = 1;
  EXPECT_EQ(ParseTZRequest(aby.data(), aby.size()), 258);
  struct tstBad {
    int nIndex;
    uint8_t byValue;
  } astBad[] = {{0, 'k'}, {3, 'o'}, {4, 0x01}, {4, 0x28}, {5, 3}, {10, 1}, {11, 3}};
  for (const tstBad &b : astBad) {
    aby = abyGood;
    aby[b.nIndex] = b.byValue;
    EXPECT_EQ(ParseTZRequest(aby.data(), aby.size()), -1) << b.nIndex;
  }
  EXPECT_EQ(ParseTZRequest(abyGood.data(), 25), -1);
}

/* Mode 3 with entries 1 and 3: one empty table first (15 packets of index 0,
 * version 0, one second apart), then every table interval two packets one
 * entry interval apart. */
TEST_F(TZSrvTest, MulticastSchedule) {
  g.stConfig = Config(TZSRV_TZ_MULTICAST);
  g.stConfig.abyEntry[0] = 3;
  g.stConfig.abyEntry[2] = 0;
  g.stConfig.lTOEntry = 2;
  const int64_t llStart = g.llMono;
  RunFor(260);
  ASSERT_GE(g.astSent.size(), 15u + 6u);
  const uint32_t lFirst = static_cast<uint32_t>(llStart + g.llWallOffset - SEASON_EPOCH_1993);
  for (int i = 0; i < 15; i++) {
    EXPECT_EQ(g.astSent[i].llMono, llStart + 1 + i) << i;
    EXPECT_EQ(g.astSent[i].aby, Packet(static_cast<uint8_t>(i + 1), UTC_BYTES, lFirst, 0)) << i;
  }
  /* the first real table one table interval after the empty one */
  int64_t llTable = g.astSent[14].llMono + 60;
  for (size_t i = 15; i + 1 < g.astSent.size(); i += 2) {
    const uint32_t lStart = static_cast<uint32_t>(g.astSent[i].llMono + g.llWallOffset - SEASON_EPOCH_1993);
    EXPECT_EQ(g.astSent[i].llMono, llTable);
    EXPECT_EQ(g.astSent[i].aby, Packet(1, EUROPE_BYTES, lStart, 0x0102));
    EXPECT_EQ(g.astSent[i + 1].llMono, llTable + 2);
    EXPECT_EQ(g.astSent[i + 1].aby, Packet(3, UTC_BYTES, lStart, 0x0102));
    llTable += 2 + 2 + 60; /* the slots after the last entry wait their entry interval too */
  }
}

/* A step of the wall clock an hour back neither stalls nor hurries the
 * schedule; the packets carry the stepped time. */
TEST_F(TZSrvTest, ScheduleRunsOnTheMonotonicClock) {
  g.stConfig = Config(TZSRV_TZ_MULTICAST);
  g.stConfig.abyEntry[0] = 3;
  g.stConfig.lTOTable = 30;
  RunFor(40);
  const size_t nBefore = g.astSent.size();
  g.llWallOffset -= 3600;
  RunFor(95);
  ASSERT_EQ(g.astSent.size(), nBefore + 3);
  for (size_t i = nBefore; i < g.astSent.size(); i++) {
    EXPECT_EQ(g.astSent[i].llMono - g.astSent[i - 1].llMono, i == 15 ? 30 : 31);
    EXPECT_EQ(g.astSent[i].aby, Packet(1, EUROPE_BYTES, Start1993() - static_cast<uint32_t>(g.llMono - g.astSent[i].llMono), 0x0102));
  }
}

/* Mode 0 with the empty-table request: one table of 15 packets with
 * version 0, then the real configuration again (ntpd's too) and silence. */
TEST_F(TZSrvTest, EmptyTableInModeOff) {
  g.stConfig = Config(TZSRV_OFF);
  RunFor(5);
  EXPECT_TRUE(g.astSent.empty());
  nSendEmptyTZTable.store(1);
  RunFor(60);
  ASSERT_EQ(g.astSent.size(), 15u);
  for (int i = 0; i < 15; i++)
    EXPECT_EQ(g.astSent[i].aby[33], i + 1);
  EXPECT_EQ(nSendEmptyTZTable.load(), 0);
  EXPECT_EQ(g.nCloses, g.nOpens);
  EXPECT_NE(lConfigChanged.load() & CFG_CHANGED_NTP, 0u);
  RunFor(120);
  EXPECT_EQ(g.astSent.size(), 15u);
  EXPECT_EQ(stThread.stConfig.byMode, TZSRV_OFF);
}

/* A sender that cannot be opened is retried about once a second; without a
 * usable group an empty table is given up. */
TEST_F(TZSrvTest, OpenFailures) {
  g.stConfig = Config(TZSRV_TZ_MULTICAST);
  g.nOpenResult = -1;
  RunFor(10);
  EXPECT_GE(g.nOpens, 9);
  EXPECT_LE(g.nOpens, 11);
  EXPECT_EQ(g.nCloses, 0); /* nothing was open */
  SetUp();
  g.stConfig = Config(TZSRV_OFF);
  g.nOpenResult = -2;
  nSendEmptyTZTable.store(1);
  RunFor(10);
  EXPECT_EQ(nSendEmptyTZTable.load(), 0);
  EXPECT_TRUE(g.astSent.empty());
  /* a multicast mode without a usable group: retried, logged once */
  SetUp();
  g.stConfig = Config(TZSRV_TZ_MULTICAST);
  g.nOpenResult = -2;
  RunFor(10);
  EXPECT_GE(g.nOpens, 9);
  EXPECT_TRUE(stThread.bGroupReported);
}

/* Request server: a configured entry gets one reply with the requester's
 * address and the generation; others get none; a new configuration counts
 * the generation up. */
TEST_F(TZSrvTest, RequestServer) {
  g.stConfig = Config(TZSRV_REQUEST);
  g.stConfig.abyEntry[1] = 3;
  const tBytes abyAsk2 = {'K', 'I', 'R', 'O', 0, 2, 0, 0, 0, 40, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  tBytes abyAsk4 = abyAsk2;
  abyAsk4[25] = 4;
  tBytes abyWrongType = abyAsk2;
  abyWrongType[11] = 3;
  RunFor(2);
  g.aRequests.push_back({abyAsk2, inet_addr("192.168.46.1")});
  g.aRequests.push_back({abyAsk4, inet_addr("192.168.46.1")});
  g.aRequests.push_back({abyWrongType, inet_addr("192.168.46.1")});
  g.aRequests.push_back({abyAsk2, 0});
  RunFor(2);
  ASSERT_EQ(g.astReplies.size(), 2u);
  EXPECT_EQ(g.astReplies[0].aby, Packet(2, EUROPE_BYTES, TZ_NO_TABLE_START, 1, {192, 168, 46, 1}));
  EXPECT_EQ(g.astReplies[1].aby, Packet(2, EUROPE_BYTES, TZ_NO_TABLE_START, 1, {0, 0, 0, 0}));
  SetStateBits(lConfigChanged, CFG_CHANGED_TZSRV);
  RunFor(3);
  g.aRequests.push_back({abyAsk2, inet_addr("192.168.46.1")});
  RunFor(2);
  ASSERT_EQ(g.astReplies.size(), 3u);
  EXPECT_EQ(g.astReplies[2].aby[30], 0);
  EXPECT_EQ(g.astReplies[2].aby[31], 2);
  EXPECT_TRUE(g.astSent.empty());
}

} // namespace
