// The NTP status read: against a scripted control server (fragments, bad
// packets, silence) and against a real ntpd on the loopback address, whose
// figures must equal what ntpq prints for the same daemon.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "configdata.h"
#include "dataofs.h"
#include "fake_mode6_server.h"
#include "langtable.h"
#include "ntpstatus.h"
#include "zebstate.h"

namespace {

/* Answers expected: generous waits (a loaded machine); failures: short ones. */
void TargetPort(unsigned short wPort, int nFirstMs = 5000, int nNextMs = 5000, int nTotalMs = 30000) {
  // The three limits are passed in milliseconds in the order first, next and total.
  tstNTPQueryTarget st = {"127.0.0.1", wPort, nFirstMs, nNextMs, nTotalMs};
  // A global setting read by GetNTPData; tests put back the default with nullptr once done.
  SetNTPQueryTarget(&st);
}

/* Status words with the selection field (bits 8-10) set to a tally. */
constexpr uint16_t STATUS_SYSPEER = 0x9614;   // '*'
constexpr uint16_t STATUS_CANDIDATE = 0x9414; // '+'
constexpr uint16_t STATUS_SELECTED = 0x9214;  // '.'
constexpr uint16_t STATUS_REJECTED = 0x9014;  // ' '
constexpr uint16_t STATUS_FALSETICKER = 0x9114; // 'x'

// Each association becomes four bytes, id then status, both big-endian, the record layout
// Mode6ParseAssocList reads.
std::string AssocList(const std::vector<std::pair<uint16_t, uint16_t>> &ast) {
  std::string str;
  for (const auto &[wId, wStatus] : ast) {
    str += static_cast<char>(wId >> 8);
    str += static_cast<char>(wId & 0xFF);
    str += static_cast<char>(wStatus >> 8);
    str += static_cast<char>(wStatus & 0xFF);
  }
  return str;
}

// leap=01 and stratum=20 test the decoding: the test expects byLeap 1 and a stratum limited to 16,
// and the quotes keep the comma inside the version value.
const std::string SYSTEM_VARS = "version=\"ntpd test, with comma\", leap=01, stratum=20, precision=-24, "
                                "rootdelay=0.000, offset=-0.123, frequency=12.345, sys_jitter=0.001";

// Peer n reports address 10.0.0.n and offset n.5, so each stored entry can be matched to its id
// through an offset of n * 1000 + 500.
std::string PeerVars(int nId) {
  return "srcadr=10.0.0." + std::to_string(nId) + ", srcport=123, stratum=2, reach=0377, offset=" +
         std::to_string(nId) + ".5, jitter=0.250, dispersion=1.0";
}

TEST(NtpStatusFake, SystemAndPeersFromFragmentedAnswers) {
  // Eight associations: one system peer and seven candidates, and one '.'
  // that is not stored. Entry 0 is the system peer, entries 1-5 the first
  // five candidates; the rest are not asked for.
  const std::vector<std::pair<uint16_t, uint16_t>> astAssoc = {
      {1, STATUS_CANDIDATE}, {2, STATUS_SYSPEER},   {3, STATUS_SELECTED},  {4, STATUS_CANDIDATE}, {5, STATUS_CANDIDATE},
      {6, STATUS_CANDIDATE}, {7, STATUS_CANDIDATE}, {8, STATUS_CANDIDATE}, {9, STATUS_CANDIDATE}};
  // The handler runs on the server thread while the test reads setAsked on its own thread, so both
  // sides take this lock.
  std::mutex oLock;
  std::set<uint16_t> setAsked;
  FakeMode6Server oServer([&](const tstFakeRequest &stReq) {
    std::lock_guard<std::mutex> oGuard(oLock);
    // Opcode 1 asks for the association list: nine four-byte records, 36 bytes, in 12-byte
    // fragments make three datagrams.
    if (stReq.byOpcode == 1)
      return FakeFragments(stReq, AssocList(astAssoc), 12);
    if (stReq.wAssoc == 0) {
      // system variables in three fragments, the last one first, plus a
      // stale answer of an earlier sequence number
      auto aaby = FakeFragments(stReq, SYSTEM_VARS, 48);
      tstFakeRequest stOld = stReq;
      stOld.wSequence = static_cast<uint16_t>(stReq.wSequence - 1);
      aaby.insert(aaby.begin(), FakeResponse(stOld, 0, "stratum=1", false));
      // After the insert the order is stale, first, second, third; swapping index 1 with the last
      // sends stale, third, second, first.
      std::swap(aaby[1], aaby.back());
      return aaby;
    }
    setAsked.insert(stReq.wAssoc);
    return FakeFragments(stReq, PeerVars(stReq.wAssoc), 30);
  });
  TargetPort(oServer.Port());
  tstNTPData st;
  ASSERT_EQ(GetNTPData(&st), 1);
  EXPECT_EQ(st.lValid, 1);
  EXPECT_EQ(st.byLeap, 1);
  EXPECT_EQ(st.lStratum, 16) << "20 is limited to 16";
  EXPECT_EQ(st.lOffset, -123);
  EXPECT_EQ(st.lFrequency, 12345);
  // The system peer comes first, then candidates in list order: id 3 is skipped and ids 8 and 9
  // find no slot.
  const int anExpectedIds[NTP_PEER_ENTRIES] = {2, 1, 4, 5, 6, 7};
  for (int n = 0; n < NTP_PEER_ENTRIES; n++) {
    const tstNTPPeer &stPeer = st.astPeer[n];
    const int nId = anExpectedIds[n];
    EXPECT_EQ(stPeer.lTally, n == 0 ? NTP_TALLY_SYSPEER : NTP_TALLY_CANDIDATE) << n;
    EXPECT_EQ(stPeer.lOffset, nId * 1000 + 500) << n;
    EXPECT_EQ(stPeer.lJitter, 250) << n;
    EXPECT_EQ(stPeer.lStratum, 2) << n;
    EXPECT_EQ(stPeer.byReach, 255) << n;
    const uint8_t abyAddr[16] = {10, 0, 0, static_cast<uint8_t>(nId)};
    EXPECT_EQ(std::memcmp(stPeer.abyAddress, abyAddr, 16), 0) << n;
  }
  std::lock_guard<std::mutex> oGuard(oLock);
  // Only associations that get an entry are asked for their variables.
  EXPECT_EQ(setAsked, (std::set<uint16_t>{1, 2, 4, 5, 6, 7}));
}

TEST(NtpStatusFake, TallyKindsAndMissingStratum) {
  FakeMode6Server oServer([&](const tstFakeRequest &stReq) {
    if (stReq.byOpcode == 1)
      return FakeFragments(stReq, AssocList({{11, STATUS_REJECTED}, {12, STATUS_FALSETICKER}}), 100);
    if (stReq.wAssoc == 0)
      return FakeFragments(stReq, "stratum=0x3, leap=0", 100);
    if (stReq.wAssoc == 11)
      return FakeFragments(stReq, "srcadr=2001:db8::7, reach=0x1f, offset=-2.0009", 100);
    return FakeFragments(stReq, "srcadr=10.1.1.1", 100);
  });
  TargetPort(oServer.Port());
  tstNTPData st;
  ASSERT_EQ(GetNTPData(&st), 1);
  EXPECT_EQ(st.lStratum, 3);
  // Without a system peer slot 0 stays empty, and the rejected and falseticker associations still
  // fill slots 1 and 2 in list order.
  EXPECT_EQ(st.astPeer[0].lTally, NTP_TALLY_EMPTY) << "no system peer";
  EXPECT_EQ(st.astPeer[1].lTally, NTP_TALLY_REJECTED);
  EXPECT_EQ(st.astPeer[1].byReach, 0x1f);
  EXPECT_EQ(st.astPeer[1].lOffset, -2000);
  const uint8_t abyV6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  EXPECT_EQ(std::memcmp(st.astPeer[1].abyAddress, abyV6, 16), 0);
  EXPECT_EQ(st.astPeer[2].lTally, NTP_TALLY_FALSETICKER);
  // Peer 12 sends only srcadr, so its stratum falls back to 16.
  EXPECT_EQ(st.astPeer[2].lStratum, 16) << "stratum not reported";
}

TEST(NtpStatusFake, FailuresGiveZeroWithinTheBound) {
  struct {
    const char *pszWhy;
    FakeMode6Server::Handler fn;
    int32_t lValid;
  } const astCases[] = {
      {"silence", [](const tstFakeRequest &) { return std::vector<std::vector<uint8_t>>{}; }, 0},
      {"error answer",
       [](const tstFakeRequest &stReq) { return std::vector<std::vector<uint8_t>>{FakeResponse(stReq, 0, "", false, 0, true)}; },
       0},
      {"count beyond the datagram, then nothing",
       [](const tstFakeRequest &stReq) {
         auto aby = FakeResponse(stReq, 0, "stratum=2", false);
         // A count of 0xF0 reaches past the datagram, so the header is refused and the read times
         // out with nothing else to come.
         aby[11] = 0xF0;
         return std::vector<std::vector<uint8_t>>{aby};
       },
       0},
      {"a fragment missing",
       [](const tstFakeRequest &stReq) {
         auto aaby = FakeFragments(stReq, SYSTEM_VARS, 40);
         // Dropping the second fragment leaves a gap that never fills, so the system read cannot
         // complete.
         aaby.erase(aaby.begin() + 1);
         return aaby;
       },
       0},
      {"an association that does not answer",
       [](const tstFakeRequest &stReq) {
         if (stReq.byOpcode == 1)
           return FakeFragments(stReq, AssocList({{1, STATUS_SYSPEER}}), 100);
         if (stReq.wAssoc == 0)
           return FakeFragments(stReq, SYSTEM_VARS, 100);
         return std::vector<std::vector<uint8_t>>{};
       },
       1},
      {"an association with an empty answer",
       [](const tstFakeRequest &stReq) {
         if (stReq.byOpcode == 1)
           return FakeFragments(stReq, AssocList({{1, STATUS_SYSPEER}}), 100);
         if (stReq.wAssoc == 0)
           return FakeFragments(stReq, SYSTEM_VARS, 100);
         return FakeFragments(stReq, "", 100);
       },
       1},
  };
  for (const auto &stCase : astCases) {
    FakeMode6Server oServer(stCase.fn);
    // Short limits (1.5 s, 1 s, 4 s) keep each failing case brief.
    TargetPort(oServer.Port(), 1500, 1000, 4000);
    tstNTPData st;
    // Filling with 0x5A shows which fields GetNTPData sets even on failure: lValid and slot 0's
    // tally are checked.
    std::memset(&st, 0x5A, sizeof(st));
    EXPECT_EQ(GetNTPData(&st), 0) << stCase.pszWhy;
    // lValid 1 with a 0 return means the system part was read and only the peer part failed; 0
    // means the system read itself failed.
    EXPECT_EQ(st.lValid, stCase.lValid) << stCase.pszWhy;
    if (stCase.lValid == 1) {
      EXPECT_EQ(st.lOffset, -123) << "the system part stays: " << stCase.pszWhy;
    }
    EXPECT_EQ(st.astPeer[0].lTally, NTP_TALLY_EMPTY) << stCase.pszWhy;
  }
  // Nobody on the port at all.
  int nPort = 0;
  {
    // The server closes its socket at the end of this scope, so the port is no longer bound by it.
    FakeMode6Server oGone([](const tstFakeRequest &) { return std::vector<std::vector<uint8_t>>{}; });
    nPort = oGone.Port();
  }
  TargetPort(static_cast<unsigned short>(nPort), 1500, 1000, 4000);
  tstNTPData st;
  EXPECT_EQ(GetNTPData(&st), 0);
  // Back to the default target for the tests that follow.
  SetNTPQueryTarget(nullptr);
}

TEST(NtpStatusPublish, SourceTextsAndSharedFields) {
  // Loads the language texts the source texts come from ("Antenna", "Local", "Unknown", "No
  // source").
  ASSERT_EQ(InitMenuTables(0), 1) << "language file of the twin root";
  tstNTPData st = {};
  st.lValid = 1;
  st.lFrequency = -40500;
  // Field order, by the checks further down: tally, offset, jitter, reach, stratum, address.
  st.astPeer[0] = {NTP_TALLY_SYSPEER, -250, 75, 0xFF, 1, {127, 127, 250, 3}};
  struct {
    int nLocalType;
    int nFixStratum;
    bool bLocal;
    const char *pszText;
  } const astCases[] = {
      {1, 0, false, "Antenna"}, {1, 0, true, "Local"},   {1, 5, false, "Antenna"},
      {0, 0, false, "Unknown"}, {0, 3, false, "Local"},  {2, 0, true, "Local"},
  };
  char szText[64];
  // Each row gives the text for this system peer under a local type, fix stratum and local flag;
  // the table is the rule, e.g. type 0 gives "Unknown" at fix stratum 0 but "Local" at 3.
  for (const auto &stCase : astCases) {
    MakeNTPSourceText(&st, stCase.nLocalType, stCase.nFixStratum, stCase.bLocal, szText, sizeof(szText));
    EXPECT_STREQ(szText, stCase.pszText) << stCase.nLocalType << stCase.nFixStratum << stCase.bLocal;
  }
  tstNTPData stV4 = st;
  const uint8_t abyV4[16] = {192, 168, 1, 10};
  std::memcpy(stV4.astPeer[0].abyAddress, abyV4, 16);
  MakeNTPSourceText(&stV4, 1, 0, false, szText, sizeof(szText));
  // An IPv4 source is padded with spaces to a fixed width, while the IPv6 text below is not.
  EXPECT_STREQ(szText, "192.168.1.10                 ");
  tstNTPData stV6 = st;
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", stV6.astPeer[0].abyAddress), 1);
  MakeNTPSourceText(&stV6, 1, 0, false, szText, sizeof(szText));
  EXPECT_STREQ(szText, "2001:db8::1");
  tstNTPData stNone = st;
  // With no system peer in slot 0 the text is "No source".
  stNone.astPeer[0].lTally = NTP_TALLY_CANDIDATE;
  MakeNTPSourceText(&stNone, 1, 0, false, szText, sizeof(szText));
  EXPECT_STREQ(szText, "No source");

  // Into the shared buffer.
  CConfigData *poOwner = new CConfigData();
  ASSERT_TRUE(poOwner->CreateConfigDataBuffer(true));
  // FillNTPState writes through the global poConfigData, so the test's buffer is installed there
  // and detached again before it is deleted.
  poConfigData = poOwner;
  FillNTPState(&stV4);
  unsigned char abySource[64];
  poOwner->GetConfigData(OFS_TINFO_NTP_SOURCE, abySource, sizeof(abySource), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(abySource), "192.168.1.10                 ");
  // Reads back a long and takes it as signed, so negative offsets and frequencies compare.
  auto Long = [&](int nOfs) {
    unsigned long l = 0;
    poOwner->GetConfigLong(nOfs, &l, 0);
    return static_cast<int32_t>(l);
  };
  EXPECT_EQ(Long(OFS_TINFO_NTP_OFFSET), -250);
  EXPECT_EQ(Long(OFS_TINFO_NTP_JITTER), 75);
  EXPECT_EQ(Long(OFS_TINFO_NTP_FREQ), -40500);
  EXPECT_EQ(Long(OFS_TINFO_NTP_STRATUM), 1);
  EXPECT_EQ(Long(OFS_TINFO_NTP_REACH), 255);
  // With no source all five numbers are written as 0, not left over from the fill before.
  FillNTPState(&stNone);
  poOwner->GetConfigData(OFS_TINFO_NTP_SOURCE, abySource, sizeof(abySource), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(abySource), "No source");
  for (int nOfs : {OFS_TINFO_NTP_OFFSET, OFS_TINFO_NTP_JITTER, OFS_TINFO_NTP_FREQ, OFS_TINFO_NTP_STRATUM,
                   OFS_TINFO_NTP_REACH})
    EXPECT_EQ(Long(nOfs), 0) << nOfs;
  poConfigData = nullptr;
  delete poOwner;
  ClearMenuTables();
}

/* ---- against a real ntpd ---- */

std::string RunCapture(const std::string &strCommand) {
  std::string strOut;
  FILE *pPipe = popen(strCommand.c_str(), "r");
  if (pPipe == nullptr)
    return strOut;
  char acBuf[4096];
  size_t n = 0;
  while ((n = fread(acBuf, 1, sizeof(acBuf), pPipe)) > 0)
    strOut.append(acBuf, n);
  pclose(pPipe);
  return strOut;
}

/* name=value pairs of ntpq's output (values without quotes). */
std::map<std::string, std::string> NtpqVars(const std::string &strOut) {
  std::map<std::string, std::string> mapVars;
  size_t nAt = 0;
  while (nAt < strOut.size()) {
    size_t nEq = strOut.find('=', nAt);
    if (nEq == std::string::npos)
      break;
    size_t nNameStart = strOut.find_last_of(" ,\n", nEq);
    nNameStart = nNameStart == std::string::npos || nNameStart < nAt ? nAt : nNameStart + 1;
    size_t nEnd = strOut.find_first_of(",\n", nEq);
    if (nEnd == std::string::npos)
      nEnd = strOut.size();
    mapVars[strOut.substr(nNameStart, nEq - nNameStart)] = strOut.substr(nEq + 1, nEnd - nEq - 1);
    nAt = nEnd + 1;
  }
  return mapVars;
}

// The same truncation toward zero as the decoder: "-0.1239" gives -123.9 and so -123.
int32_t MilliText(const std::string &str) { return static_cast<int32_t>(std::trunc(std::stod(str) * 1000.0)); }

class RealNtpd : public ::testing::Test {
protected:
  void SetUp() override {
    // Both binaries must exist, or the test is skipped, not failed.
    if (access(NTPD, X_OK) != 0 || access(NTPQ, X_OK) != 0)
      GTEST_SKIP() << "no ntpd/ntpq on this machine";
    mkdir("/tmp/ntptest", 0700);
    // The local clock driver at stratum 3 is the preferred source, and ::1 is a second server
    // polled every 2^4 = 16 s.
    std::ofstream("/tmp/ntptest/ntp.conf") << "server 127.127.1.0 prefer\n"
                                              "fudge 127.127.1.0 stratum 3\n"
                                              "server ::1 minpoll 4 maxpoll 4\n"
                                              "restrict 127.0.0.1\n"
                                              "driftfile /tmp/ntptest/ntp.drift\n";
    m_nPid = fork();
    if (m_nPid == 0) {
      // -n keeps ntpd in the foreground, so m_nPid is the daemon itself and TearDown's signal
      // reaches it.
      execl(NTPD, NTPD, "-n", "-c", "/tmp/ntptest/ntp.conf", "-l", "/tmp/ntptest/ntp.log", static_cast<char *>(nullptr));
      _exit(127);
    }
    ASSERT_GT(m_nPid, 0);
    // Port 123, where the daemon answers control queries.
    TargetPort(123);
  }
  void TearDown() override {
    if (m_nPid > 0) {
      kill(m_nPid, SIGTERM);
      waitpid(m_nPid, nullptr, 0);
    }
    SetNTPQueryTarget(nullptr);
  }
  static constexpr const char *NTPD = "/usr/sbin/ntpd";
  static constexpr const char *NTPQ = "/usr/bin/ntpq";
  pid_t m_nPid = -1;
};

TEST_F(RealNtpd, FiguresEqualWhatNtpqPrints) {
  // Wait (generously) until ntpd has chosen its system peer.
  tstNTPData st = {};
  bool bSynced = false;
  // Up to 300 tries 500 ms apart, about 150 s.
  for (int n = 0; n < 300 && !bSynced; n++) {
    bSynced = GetNTPData(&st) == 1 && st.astPeer[0].lTally == NTP_TALLY_SYSPEER;
    if (!bSynced)
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(bSynced) << RunCapture(std::string(NTPQ) + " -np 127.0.0.1 2>&1");

  // The figures move only when ntpd updates its clock; compare a read that
  // ntpq brackets with equal output.
  bool bEqualBracket = false;
  std::map<std::string, std::string> mapSys;
  for (int nTry = 0; nTry < 10 && !bEqualBracket; nTry++) {
    const std::string strCmd = std::string(NTPQ) + " -c 'rv 0 stratum,offset,frequency,leap' 127.0.0.1";
    const std::string strBefore = RunCapture(strCmd);
    ASSERT_EQ(GetNTPData(&st), 1);
    // Equal ntpq output before and after means the daemon's figures did not move during the read.
    bEqualBracket = RunCapture(strCmd) == strBefore;
    mapSys = NtpqVars(strBefore);
  }
  ASSERT_TRUE(bEqualBracket);
  ASSERT_EQ(mapSys.count("stratum"), 1u) << "ntpq printed no stratum";
  EXPECT_EQ(st.lStratum, std::stoi(mapSys["stratum"]));
  EXPECT_EQ(st.lStratum, 4) << "the local clock at 3 makes ntpd 4";
  EXPECT_EQ(st.lOffset, MilliText(mapSys["offset"]));
  EXPECT_EQ(st.lFrequency, MilliText(mapSys["frequency"]));
  // ntpq shows the leap indicator as two binary digits.
  EXPECT_EQ(st.byLeap, std::stoi(mapSys["leap"], nullptr, 2));
  const std::string strStratumOnly = RunCapture(std::string(NTPQ) + " -c 'rv 0 stratum' 127.0.0.1");
  // The single-variable output is checked byte for byte, newline included.
  EXPECT_EQ(strStratumOnly, "stratum=" + std::to_string(st.lStratum) + "\n");

  // The system peer is the local clock; the ::1 association is a second
  // entry. Their variables as ntpq prints them raw.
  const std::string strAssoc = RunCapture(std::string(NTPQ) + " -c as 127.0.0.1");
  EXPECT_NE(strAssoc.find(" 1 "), std::string::npos) << strAssoc;
  const uint8_t abyLocal[16] = {127, 127, 1, 0};
  EXPECT_EQ(std::memcmp(st.astPeer[0].abyAddress, abyLocal, 16), 0);
  // raw makes ntpq print values as the daemon sends them, so the text compares directly with the
  // decoded numbers.
  const std::string strPeer = RunCapture(std::string(NTPQ) + " -c raw -c 'rv &1 srcadr,stratum,offset,jitter,reach' 127.0.0.1");
  std::map<std::string, std::string> mapPeer = NtpqVars(strPeer);
  ASSERT_EQ(mapPeer["srcadr"], "127.127.1.0") << strPeer;
  EXPECT_EQ(st.astPeer[0].lStratum, std::stoi(mapPeer["stratum"]));
  EXPECT_EQ(st.astPeer[0].lOffset, MilliText(mapPeer["offset"]));
  EXPECT_EQ(st.astPeer[0].lJitter, MilliText(mapPeer["jitter"]));
  // Bit 0 of reach is the most recent poll.
  EXPECT_EQ(st.astPeer[0].byReach & 1, 1) << "the last poll reached it";
  bool bSecond = false;
  for (int n = 1; n < NTP_PEER_ENTRIES; n++) {
    // ::1 in 16 bytes: all zero except the last byte.
    uint8_t abyLoop6[16] = {};
    abyLoop6[15] = 1;
    if (std::memcmp(st.astPeer[n].abyAddress, abyLoop6, 16) == 0) {
      bSecond = true;
      EXPECT_NE(st.astPeer[n].lTally, NTP_TALLY_SYSPEER);
    }
  }
  EXPECT_TRUE(bSecond) << "the ::1 association has an entry";
}

} // namespace
