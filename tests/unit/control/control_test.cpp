// Alarm log lines and file handling, the alarm queues, the alarm scan with
// its queued messages, the relay keep-alive line and the link watch.
#include <gtest/gtest.h>
#include "test_util.h"
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alarms.h"
#include "gpio.h"
#include "langtable.h"
#include "netadmin.h"
#include "supervise/alarmfifo.h"
#include "supervise/alarmlog.h"
#include "supervise/alarmscan.h"
#include "supervise/cyclewait.h"
#include "supervise/linkwatch.h"

namespace {
// Splits at '\n' and drops the newlines; a final newline adds no empty line.
std::vector<std::string> Lines(const std::string &s) {
  std::vector<std::string> v;
  std::stringstream oS(s);
  for (std::string sLine; std::getline(oS, sLine);)
    v.push_back(sLine);
  return v;
}

void LoadNames() {
  // Writes the alarm names that InitMenuTables(0) loads. The Bit5 name is longer than the 22
  // characters the log keeps, so the log tests see it cut.
  std::ofstream("/zebapp/bin/Language0.res") << "[ALARMTEXT]\nBit0=System start\nBit5=A name that is far longer than allowed\n"
                                                 "Bit24=Mail send error\n";
  ASSERT_EQ(InitMenuTables(0), 1);
}

} // namespace

TEST(AlarmLog, LineForms) {
  struct Case {
    int nAlarm;
    bool bSet;
    const char *pszName;
    struct tm stTime;
    const char *pszLine;
  } aCases[] = {
      {0, true, "System start", Tm(2026, 12, 16, 9, 5, 7),
       "Alarm 00 set:   \"System start          \"  09:05:07 16.12.26\n"},
      {24, false, "Mail send error", Tm(2031, 1, 2, 23, 59, 0),
       "Alarm 24 clear: \"Mail send error       \"  23:59:00 02.01.31\n"},
      {63, true, "No menu entry availabl", Tm(1999, 6, 30, 0, 0, 1),
       "Alarm 63 set:   \"No menu entry availabl\"  00:00:01 30.06.99\n"},
  };
  for (const Case &c : aCases) {
    char szLine[ALARM_LOG_LINE_MAX];
    // The returned length is used instead of strlen, so the test also checks the count the
    // formatter reports.
    size_t n = FormatAlarmLogLine(szLine, sizeof szLine, c.nAlarm, c.bSet, c.pszName, c.stTime);
    EXPECT_EQ(std::string(szLine, n), c.pszLine);
    // The fixed parts total 60: a 16-character prefix, 2 quotes, a 22-character name, 2 blanks, 8
    // for the time, 1 blank, 8 for the date and the newline.
    EXPECT_GE(n, 60u);
  }
}

TEST(AlarmLog, FileIsCreatedAppendedRewrittenWhenEmptiedAndRotatedWhenFull) {
  LoadNames();
  unlink(ALARM_LOG_FILE);
  unlink(ALARM_LOG_OLD_FILE);
  // A set followed by a clear of the same alarm gives two lines, each with the name cut to 22
  // characters.
  struct timeval stTime{1797465600, 0}; // 2026-12-17 00:00:00 UTC
  SetAlarmLog(5, true, stTime);
  SetAlarmLog(5, false, stTime);
  std::vector<std::string> v = Lines(ReadFile(ALARM_LOG_FILE));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], "Alarm 05 set:   \"A name that is far lon\"  00:00:00 17.12.26");
  EXPECT_EQ(v[1], "Alarm 05 clear: \"A name that is far lon\"  00:00:00 17.12.26");
  struct stat st;
  ASSERT_EQ(stat(ALARM_LOG_FILE, &st), 0);
  // The log file is created with permissions 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Emptied by an operator: written anew.
  std::ofstream(ALARM_LOG_FILE, std::ios::trunc) << "short\n";
  // The stray "short" line is gone afterwards; the file holds only the new entry.
  SetAlarmLog(0, true, stTime);
  EXPECT_EQ(ReadFile(ALARM_LOG_FILE), "Alarm 00 set:   \"System start          \"  00:00:00 17.12.26\n");

  // Past its bound: kept once as the older copy, begun anew.
  {
    std::ofstream oOut(ALARM_LOG_FILE, std::ios::trunc);
    // A file of exactly ALARM_LOG_MAX_BYTES bytes already counts as full.
    oOut << std::string(ALARM_LOG_MAX_BYTES, 'x');
  }
  SetAlarmLog(24, true, stTime);
  EXPECT_EQ(ReadFile(ALARM_LOG_FILE), "Alarm 24 set:   \"Mail send error       \"  00:00:00 17.12.26\n");
  EXPECT_EQ(ReadFile(ALARM_LOG_OLD_FILE).size(), static_cast<size_t>(ALARM_LOG_MAX_BYTES));
  // Releases the names loaded by LoadNames, so later tests start without them.
  ClearMenuTables();
}

TEST(AlarmFifo, OrderCountsAndClear) {
  // The two pointers start null with the atomic flag clear; InitMsgFifo must run before any other
  // fifo call.
  tAlarmMSGFifo stFifo{nullptr, nullptr, ATOMIC_FLAG_INIT};
  InitMsgFifo(&stFifo);
  EXPECT_FALSE(CheckAlarmMSG(&stFifo));
  EXPECT_EQ(GetAlarmMsgNbr(&stFifo), 0);
  EXPECT_EQ(ReadAlarmMSG(&stFifo), nullptr);
  for (int n = 0; n < 4; ++n) {
    // Messages are allocated with new, and the test deletes each one it reads, so a read message
    // belongs to the reader.
    auto *pst = new tAlarmMSG{};
    pst->byNumber = static_cast<unsigned char>(n);
    WriteAlarmMSG(&stFifo, pst);
  }
  EXPECT_TRUE(CheckAlarmMSG(&stFifo));
  // After four writes the count reads 3.
  EXPECT_EQ(GetAlarmMsgNbr(&stFifo), 3);
  for (int n = 0; n < 3; ++n) {
    tAlarmMSG *pst = ReadAlarmMSG(&stFifo);
    ASSERT_NE(pst, nullptr);
    EXPECT_EQ(pst->byNumber, n);
    delete pst;
  }
  // After three reads the count is 0 while CheckAlarmMSG still reports a queued message.
  EXPECT_EQ(GetAlarmMsgNbr(&stFifo), 0); // one left
  EXPECT_TRUE(CheckAlarmMSG(&stFifo));
  ClearAlarmMSG(&stFifo);
  EXPECT_FALSE(CheckAlarmMSG(&stFifo));
  // Usable again after being emptied.
  WriteAlarmMSG(&stFifo, new tAlarmMSG{});
  EXPECT_TRUE(CheckAlarmMSG(&stFifo));
  ClearAlarmMSG(&stFifo);
}

TEST(AlarmFifo, OneProducerOneConsumerLoseNothing) {
  tAlarmMSGFifo stFifo{nullptr, nullptr, ATOMIC_FLAG_INIT};
  InitMsgFifo(&stFifo);
  constexpr int COUNT = 20000;
  std::thread oProducer([&] {
    for (int n = 0; n < COUNT; ++n) {
      auto *pst = new tAlarmMSG{};
      // tv_sec carries the sequence number, so the reader can check that nothing is lost or
      // reordered.
      pst->stTime.tv_sec = n;
      WriteAlarmMSG(&stFifo, pst);
    }
  });
  int nNext = 0;
  while (nNext < COUNT) {
    tAlarmMSG *pst = ReadAlarmMSG(&stFifo);
    // An empty queue gives nullptr while the producer is still writing; the reader polls again.
    if (pst == nullptr)
      continue;
    ASSERT_EQ(pst->stTime.tv_sec, nNext);
    ++nNext;
    delete pst;
  }
  oProducer.join();
  // Once all messages are read and the producer has finished, the fifo reports empty.
  EXPECT_FALSE(CheckAlarmMSG(&stFifo));
}

TEST(AlarmScan, EveryChangeIsLoggedAndQueuedOnce) {
  LoadNames();
  unlink(ALARM_LOG_FILE);
  ResetAlarmScan();
  uint64_t lWord = AlarmMask(5) | AlarmMask(24);
  int nChanges = 0;
  for (int n = 0; n < 64; ++n)
    nChanges += ScanAlarmBit(n, lWord) ? 1 : 0;
  EXPECT_EQ(nChanges, 2);
  for (int n = 0; n < 64; ++n) // nothing new
    EXPECT_FALSE(ScanAlarmBit(n, lWord));
  // Alarm n is bit n % 8 of byte n / 8: alarm 5 gives 0x20 in byte 0, and alarm 24 gives 0x01 in
  // byte 3.
  EXPECT_EQ(abyAlarmReported[0], 0x20);
  EXPECT_EQ(abyAlarmReported[3], 0x01);
  // Scanning bit 5 against a word holding only bit 24 reports the clear of alarm 5.
  EXPECT_TRUE(ScanAlarmBit(5, AlarmMask(24)));

  std::vector<std::string> v = Lines(ReadFile(ALARM_LOG_FILE));
  ASSERT_EQ(v.size(), 3u);
  // 42 characters cover the prefix, the quoted name and the two blanks, leaving out the time,
  // which depends on when the scan ran.
  EXPECT_EQ(v[0].substr(0, 42), "Alarm 05 set:   \"A name that is far lon\"  ");
  EXPECT_EQ(v[1].substr(0, 42), "Alarm 24 set:   \"Mail send error       \"  ");
  EXPECT_EQ(v[2].substr(0, 42), "Alarm 05 clear: \"A name that is far lon\"  ");

  // Each change goes into both the mail and the trap queue in scan order. The queued names are cut
  // like the log names but not padded.
  for (tAlarmMSGFifo *pstFifo : {&stAlarmInfoMail, &stAlarmInfoTrap}) {
    struct Expect {
      int nAlarm;
      bool bSet;
      const char *pszName;
    } aExpect[] = {{5, true, "A name that is far lon"}, {24, true, "Mail send error"}, {5, false, "A name that is far lon"}};
    for (const Expect &e : aExpect) {
      tAlarmMSG *pst = ReadAlarmMSG(pstFifo);
      ASSERT_NE(pst, nullptr);
      EXPECT_EQ(pst->byNumber, e.nAlarm);
      EXPECT_EQ(pst->bSet, e.bSet);
      EXPECT_STREQ(pst->szName, e.pszName);
      EXPECT_GT(pst->stTime.tv_sec, 0);
      delete pst;
    }
    EXPECT_FALSE(CheckAlarmMSG(pstFifo));
  }
  ClearMenuTables();
}

TEST(Relay, StateFollowsTheMaskByteByByte) {
  const unsigned char abyAll[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const unsigned char abyOnly24[8] = {0, 0, 0, 0x01, 0, 0, 0, 0};
  const unsigned char abyNone[8] = {};
  // CalcAlarmState masks the alarm word byte by byte. With no alarm set the result is 0 even with
  // a full mask.
  EXPECT_EQ(CalcAlarmState(abyAll, 0), 0);
  EXPECT_EQ(CalcAlarmState(abyAll, AlarmMask(63)), 1);
  EXPECT_EQ(CalcAlarmState(abyOnly24, AlarmMask(24)), 1);
  // Alarm 25 is bit 1 of byte 3 and alarm 16 is bit 0 of byte 2; the mask allows neither, so the
  // result is 0.
  EXPECT_EQ(CalcAlarmState(abyOnly24, AlarmMask(25) | AlarmMask(16)), 0);
  EXPECT_EQ(CalcAlarmState(abyNone, ~uint64_t{0}), 0);
}

TEST(Relay, LineTogglesWithoutAlarmAndHoldsWithOne) {
  ASSERT_EQ(InitGPIOPin(GPIO_ALARM_RELAY, GPIO_DIR_OUT, 1), 0);
  // The value file is preset to 1, so the first toggle reads 0.
  std::ofstream("/sys/class/gpio/gpio122/value") << "1\n";
  std::vector<int> vSeen;
  for (int n = 0; n < 4; ++n) {
    SetAlarmOut(0);
    vSeen.push_back(GetGPIOPinState(GPIO_ALARM_RELAY));
  }
  // Each SetAlarmOut(0) inverts the line.
  EXPECT_EQ(vSeen, (std::vector<int>{0, 1, 0, 1}));
  for (int n = 0; n < 3; ++n) {
    // With an alarm the line is held at 1 instead of toggling.
    SetAlarmOut(1);
    EXPECT_EQ(GetGPIOPinState(GPIO_ALARM_RELAY), 1);
  }
}

namespace {
std::atomic<int> nLinkCode{0};
std::atomic<int> nRestarts{0};
// The hooks read and count through atomics, so the test can change the link code between steps and
// read the restart count.
int FakeLinkCode() { return nLinkCode.load(); }
void FakeRestart() { ++nRestarts; }

int CountInLog(const std::string &sText) {
  std::string s = ReadFile("/var/log/zeb.log");
  int n = 0;
  // The search resumes one character after each match, so overlapping matches are counted too.
  for (size_t nPos = s.find(sText); nPos != std::string::npos; nPos = s.find(sText, nPos + 1))
    ++n;
  return n;
}

/* Runs the watch until it has taken nSamples samples. */
void RunSamples(tstLinkWatch *pst, int nSamples) {
  // A sample is taken every LINK_SAMPLE_CYCLES + 1 steps; for example, 3 samples take 3 *
  // (LINK_SAMPLE_CYCLES + 1) steps.
  for (int n = 0; n < nSamples * (LINK_SAMPLE_CYCLES + 1); ++n)
    LinkWatchStep(pst);
}
} // namespace

TEST(LinkWatch, OneLineAndOneIPv6RestartPerChangeNoneAtTheFirstSample) {
  // All lines from astGPIOInit are set up first, so the link lamp line can be read at the end.
  for (const tstGPIOInit &st : astGPIOInit)
    InitGPIOPin(st.byLine, st.nDirection, st.nLevel);
  tstLinkWatchHooks stHooks{FakeLinkCode, FakeRestart};
  SetLinkWatchHooks(&stHooks);
  // Removing the log lets CountInLog count from zero.
  unlink("/var/log/zeb.log");
  tstLinkWatch stWatch;
  InitLinkWatch(&stWatch);
  nLinkCode = LINK_UP | LINK_100MBIT;
  RunSamples(&stWatch, 3);
  EXPECT_EQ(CountInLog("P_Control: Link ok"), 1);
  EXPECT_EQ(nRestarts.load(), 0) << "the interface was just configured";
  nLinkCode = 0;
  RunSamples(&stWatch, 4);
  EXPECT_EQ(CountInLog("P_Control: Link nok"), 1);
  // A code of -1 leaves the watch in the down state with no log line, so the next up sample is
  // still a change.
  nLinkCode = -1; // unreadable: nothing changes
  RunSamples(&stWatch, 2);
  nLinkCode = LINK_UP;
  RunSamples(&stWatch, 3);
  EXPECT_EQ(CountInLog("P_Control: Link ok"), 2);
  EXPECT_EQ(CountInLog("P_Control: Link nok"), 1);
  // Only the down-to-up change restarts IPv6; the first sample does not.
  EXPECT_EQ(nRestarts.load(), 1);
  // With the link up the lamp line reads 0.
  EXPECT_EQ(GetGPIOPinState(GPIO_LINK_LED), 0);
  // The hooks are reset so later tests do not call the fakes.
  SetLinkWatchHooks(nullptr);
}

TEST(LinkWatch, LampBlinksWhileTheLinkIsDown) {
  InitGPIOPin(GPIO_LINK_LED, GPIO_DIR_OUT, 0);
  tstLinkWatchHooks stHooks{FakeLinkCode, FakeRestart};
  SetLinkWatchHooks(&stHooks);
  tstLinkWatch stWatch;
  InitLinkWatch(&stWatch);
  nLinkCode = 0;
  // One down sample is taken first, so the recording starts just after it.
  RunSamples(&stWatch, 1);
  std::vector<int> vLamp;
  for (int n = 0; n < LINK_SAMPLE_CYCLES + 1; ++n) {
    LinkWatchStep(&stWatch);
    vLamp.push_back(GetGPIOPinState(GPIO_LINK_LED));
  }
  // Lit at each sample, dark again 11 cycles later.
  EXPECT_EQ(vLamp, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  SetLinkWatchHooks(nullptr);
}

std::string CommandOutput(const char *pszCommand) {
  std::string s;
  // Collects the command's standard output; if popen fails, the result is an empty string.
  FILE *pf = popen(pszCommand, "r");
  char sz[512];
  while (pf != nullptr && fgets(sz, sizeof sz, pf) != nullptr)
    s += sz;
  if (pf != nullptr)
    pclose(pf);
  return s;
}

TEST(LinkWatch, IPv6RestartKeepsStaticAddressesAndRoutes) {
  // A veth pair gives a real eth0 to work on. Without the permission to create one, the test is
  // skipped rather than failed.
  if (std::system("ip link add eth0 type veth peer name lan0 2>/dev/null && ip link set eth0 up && ip link set lan0 up && "
                  "ip -6 addr add 2001:db8::46/64 dev eth0 nodad && ip -6 addr add fd00:1::7/48 dev eth0 nodad") != 0)
    GTEST_SKIP() << "no interface can be made here";
  // a default route as the network scripts set it, and one set by hand
  ASSERT_EQ(std::system("ip -6 route add default via 2001:db8::1 dev eth0 metric 1024 && "
                        "ip -6 route add fd00:99::/64 via fd00:1::1 dev eth0 metric 42"), 0);
  std::vector<tstIPv6Addr> vBefore;
  ASSERT_TRUE(ReadStaticIPv6("eth0", &vBefore));
  EXPECT_EQ(vBefore.size(), 2u);
  // the prefix routes of the addresses, multicast and link-local are the kernel's
  std::vector<tstIPv6Route> vRoutes;
  // Only the two added routes count as static. The addresses' prefix routes, multicast and
  // link-local routes belong to the kernel and are left out.
  ASSERT_TRUE(ReadStaticIPv6Routes("eth0", &vRoutes));
  EXPECT_EQ(vRoutes.size(), 2u);
  // The restart must bring back both addresses and both routes with their metrics.
  RestartIPv6();
  std::string sAddr = CommandOutput("ip -6 addr show dev eth0 scope global");
  EXPECT_NE(sAddr.find("2001:db8::46/64"), std::string::npos) << sAddr;
  EXPECT_NE(sAddr.find("fd00:1::7/48"), std::string::npos) << sAddr;
  std::string sRoutes = CommandOutput("ip -6 route show dev eth0");
  EXPECT_NE(sRoutes.find("default via 2001:db8::1 metric 1024"), std::string::npos) << sRoutes;
  EXPECT_NE(sRoutes.find("fd00:99::/64 via fd00:1::1 metric 42"), std::string::npos) << sRoutes;
  // The IPv6 disable control must end at "0\n", so IPv6 is on again after the restart.
  EXPECT_EQ(ReadFile(LINK_DISABLE_IPV6), "0\n");
  // Deleting one end of the veth pair removes its peer as well.
  std::system("ip link del eth0 2>/dev/null");
}

TEST(LanguageFiles, EveryAlarmHasANameInBothLanguages) {
  for (const char *pszFile : {ZEB_SOURCE_DIR "/rootfs/zebapp/bin/Language0.res",
                              ZEB_SOURCE_DIR "/rootfs/zebapp/bin/Language1.res"}) {
    std::string s = ReadFile(pszFile);
    size_t nStart = s.find("[ALARMTEXT]\n");
    ASSERT_NE(nStart, std::string::npos) << pszFile;
    // The section ends at the next line starting with '['; if there is none, find gives npos and
    // substr takes the rest of the file.
    size_t nEnd = s.find("\n[", nStart + 1);
    std::string sSection = s.substr(nStart, nEnd - nStart);
    for (int n = 0; n < 64; ++n) {
      // The leading newline and the trailing '=' stop "Bit1" from matching "Bit10" or a longer
      // key; the section starts with "[ALARMTEXT]\n", so Bit0's newline is included.
      std::string sKey = "\nBit" + std::to_string(n) + "=";
      size_t nPos = sSection.find(sKey);
      ASSERT_NE(nPos, std::string::npos) << pszFile << " " << n;
      // The character after '=' must not be a newline, so each alarm name is non-empty.
      EXPECT_NE(sSection[nPos + sKey.size()], '\n') << pszFile << " " << n;
    }
  }
}

// The three waits of a supervisor cycle: while the relay line toggles they
// space its toggles 10 ms apart; while it is held the cycle's 30 ms are slept
// at once after the liveness check. Either way a cycle sleeps 30 ms.
TEST(CycleWait, TogglingCyclesWaitAfterEachStepHeldCyclesOnceAtTheEnd) {
  const struct {
    const char *pszCase;
    unsigned char abyRelay[3]; /* the relay state of three cycles */
    int anWant[9];             /* the sleeps of their nine waits, ms */
  } astCases[] = {
      {"toggling", {0, 0, 0}, {10, 10, 10, 10, 10, 10, 10, 10, 10}},
      {"held", {1, 1, 1}, {0, 0, 30, 0, 0, 30, 0, 0, 30}},
      {"alarm comes", {0, 1, 1}, {10, 10, 10, 0, 0, 30, 0, 0, 30}},
      {"alarm goes", {1, 0, 1}, {0, 0, 30, 10, 10, 10, 0, 0, 30}},
  };
  for (const auto &st : astCases) {
    // nOwed is carried from one wait to the next and across cycles; it holds the time a held cycle
    // saves up for its last wait.
    int nOwed = 0;
    std::vector<int> vGot;
    for (unsigned char byRelay : st.abyRelay) {
      int nCycle = 0;
      for (int nWait : {CYCLE_WAIT_STOP_CHECK, CYCLE_WAIT_SCAN, CYCLE_WAIT_LIVENESS}) {
        // While held, the first two waits return 0 and the liveness wait returns 30. While
        // toggling, each wait returns 10.
        vGot.push_back(CycleWaitMs(nWait, byRelay, &nOwed));
        nCycle += vGot.back();
      }
      // Each cycle's waits add up to 30 ms whatever the relay state.
      EXPECT_EQ(nCycle, 30) << st.pszCase;
      // No owed time may be carried past the end of a cycle, so a change of relay state starts
      // from zero.
      EXPECT_EQ(nOwed, 0) << st.pszCase;
    }
    EXPECT_EQ(vGot, std::vector<int>(std::begin(st.anWant), std::end(st.anWant))) << st.pszCase;
  }
}
