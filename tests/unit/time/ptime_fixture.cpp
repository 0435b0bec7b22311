#include "ptime_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "alarms.h"
#include "configdata.h"
#include "devio.h"
#include "zebstate.h"

// Shared by the fake operations, which get no context pointer, and by the tests. SetUp replaces it
// wholesale, so nothing carries over from one test to the next.
tstFakeWorld g_stWorld;

namespace {
// The wall clock moves only through Advance, FakeSetTime, the time-device handler and the tests'
// own SetClock.
void FakeGetTime(struct timeval *pst) { *pst = g_stWorld.stNow; }
int64_t FakeMono() { return g_stWorld.llMonoUs; }
// Each set is recorded so tests can count them, for example the single reset after too many ntpd
// failures. The fake clock then jumps to the new value, and the call always reports success.
int FakeSetTime(const struct timeval *pst) {
  g_stWorld.astSetTime.push_back(*pst);
  g_stWorld.stNow = *pst;
  return 0;
}
// Moves the monotonic and wall clocks together, carrying whole seconds out of the microseconds.
// For example, tv_usec 990000 plus 20000 gives 1010000, so tv_sec rises by 1 and tv_usec becomes
// 10000.
void Advance(int64_t llUs) {
  g_stWorld.llMonoUs += llUs;
  int64_t llUsec = g_stWorld.stNow.tv_usec + llUs;
  g_stWorld.stNow.tv_sec += llUsec / 1000000;
  g_stWorld.stNow.tv_usec = llUsec % 1000000;
}
// A sleep costs no real time: it advances both clocks by nMs × 1000 µs. The widening to int64_t
// happens before the multiplication.
void FakeSleep(int nMs) { Advance(static_cast<int64_t>(nMs) * 1000); }
void FakeAlive() {}
void FakeTimeParam(tstTimeConfig *pst) { *pst = g_stWorld.stTime; }
void FakeNTPParam(tstNTPConfig *pst) { *pst = g_stWorld.stNTP; }
// The zone index and time arguments are ignored. The call fails with -1 when a test sets
// bSeasonFails; otherwise it returns lZone, which is 3600 after SetUp.
int FakeSeason(int, time_t, long *pl) {
  if (g_stWorld.bSeasonFails)
    return -1;
  *pl = g_stWorld.lZone;
  return 0;
}
// The chip time is written even when the chosen result is an error, so a test controls the value
// and the status separately.
int FakeRtcRead(time_t *pt) {
  *pt = g_stWorld.tRtcChip;
  return g_stWorld.nRtcReadResult;
}
// Only counts calls and reports RTC_OK; both arguments are ignored.
int FakeInitRtc(time_t, bool *) {
  ++g_stWorld.nInitRtcCalls;
  return RTC_OK;
}
// A stored offset of zero seconds and zero microseconds counts as no offset file and gives
// RTC_ERROR. Tests store {100, 0} to make the offset readable and the RTC path usable.
int FakeReadDiff(struct timeval *pst) {
  *pst = g_stWorld.stRtcStored;
  return (pst->tv_sec == 0 && pst->tv_usec == 0) ? RTC_ERROR : RTC_OK;
}
int FakeSaveDiff(const struct timeval *pst) {
  g_stWorld.stRtcStored = *pst;
  return RTC_OK;
}
// Counts calls and zeroes the output. When nSetRtcResult is RTC_ERROR nothing is stored, so a zero
// stored offset keeps failing FakeReadDiff. Otherwise a fixed non-zero offset is stored, and later
// reads succeed.
int FakeSetRtcTimeDiff(int64_t *pll) {
  ++g_stWorld.nSetRtcCalls;
  *pll = 0;
  if (g_stWorld.nSetRtcResult == RTC_ERROR)
    return RTC_ERROR;
  g_stWorld.stRtcStored = {12, 345678};
  return RTC_OK;
}
// The input time is ignored: the thread always gets stStartupCorrection ({5, 250000} after SetUp)
// with the configured result. The RTC start-up test expects exactly this correction as the one
// clock step.
int FakeStartup(const struct timeval *, struct timeval *pst) {
  *pst = g_stWorld.stStartupCorrection;
  return g_stWorld.nStartupResult;
}
// Counts drift-learning calls; the drift record and interval are ignored.
int FakeLearn(tstRtcDrift *, uint32_t) {
  ++g_stWorld.nTrimLearnCalls;
  return 0;
}
// Keeps every requested ntpd configuration mode in call order, so tests can check both the count
// and the last mode.
int FakeSetNTPConfig(int nMode) {
  g_stWorld.anNtpConfModes.push_back(nMode);
  return 0;
}
// SetUp sets the result to 0; tests set 1 together with stNtpData when status data should be
// available.
int FakeGetNTPData(tstNTPData *pst) {
  *pst = g_stWorld.stNtpData;
  return g_stWorld.nNtpDataResult;
}
// Counts the calls and keeps the last data passed on, including an lValid of 0 after a failed
// read.
void FakeFill(const tstNTPData *pst) {
  ++g_stWorld.nFillCalls;
  g_stWorld.stLastFill = *pst;
}

// The second field, which carries EPERM in the failed DCF read below, is 0 here.
tstFakeReply Reply(int32_t l, std::vector<uint8_t> aby = {}) { return tstFakeReply{l, 0, std::move(aby)}; }

// Reads four bytes at nAt in host byte order through memcpy, so the buffer needs no alignment. The
// buffer must hold at least nAt + 4 bytes.
uint32_t BodyU32(const std::vector<uint8_t> &aby, size_t nAt) {
  uint32_t l = 0;
  std::memcpy(&l, aby.data() + nAt, 4);
  return l;
}
} // namespace

// Passed to InitTimeThread, so every clock, configuration, RTC and ntpd operation of the thread
// lands in the fakes above and in g_stWorld.
const tstTimeOps stFakeOps = {
    .pfnGetTime = FakeGetTime,
    .pfnGetMonotonicUs = FakeMono,
    .pfnSetTime = FakeSetTime,
    .pfnSleepMs = FakeSleep,
    .pfnAlive = FakeAlive,
    .pfnGetTimeParam = FakeTimeParam,
    .pfnGetNTPParam = FakeNTPParam,
    .pfnGetSeasonOffset = FakeSeason,
    .pfnRTCReadTime = FakeRtcRead,
    .pfnInitRTC = FakeInitRtc,
    .pfnReadRTCDiff = FakeReadDiff,
    .pfnSaveRTCDiff = FakeSaveDiff,
    .pfnSetRTCTimeDiff = FakeSetRtcTimeDiff,
    .pfnRTCStartupCorrection = FakeStartup,
    .pfnRtcDriftLearnFile = FakeLearn,
    .pfnSetNTPConfig = FakeSetNTPConfig,
    .pfnGetNTPData = FakeGetNTPData,
    .pfnFillNTPState = FakeFill,
};

void PTimeTest::SetUp() {
  // Value-initialisation clears counters, vectors, flags and stored offsets left by an earlier
  // test.
  g_stWorld = tstFakeWorld{};
  g_stWorld.stNow = {1790000000, 100000};
  g_stWorld.llMonoUs = 1000000000;
  g_stWorld.stTime.byErrorStratum = 16;
  g_stWorld.stTime.lTOStratum = 24;
  g_stWorld.lZone = 3600;
  // The RTC path succeeds by default, so a test only sets what it breaks. stRtcStored stays zero,
  // though, so FakeReadDiff fails until a test stores an offset.
  g_stWorld.nRtcReadResult = RTC_OK;
  g_stWorld.tRtcChip = 1700000000;
  g_stWorld.nSetRtcResult = RTC_OK;
  g_stWorld.nStartupResult = RTC_OK;
  g_stWorld.stStartupCorrection = {5, 250000};
  g_stWorld.nNtpDataResult = 0;
  // Globals of the code under test are reset here because they otherwise keep their values across
  // tests.
  stAlarm = 0;
  lZEBState = ZEB_STATE_READY;
  lConfigChanged = 0;

  // The configuration buffer is created once in the process and reused by every later test.
  if (poConfigData == nullptr) {
    poConfigData = new CConfigData;
    ASSERT_TRUE(poConfigData->CreateConfigDataBuffer(true));
  }
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
  // pointer to a literal.
  char szDir[] = "/tmp/ptime-test-XXXXXX";
  ASSERT_NE(mkdtemp(szDir), nullptr);
  strDir = szDir;
  strNtpd = strDir + "/ntpd";
  strNtpdCmd = strNtpd + " -n -c/etc/ntp.conf &";
  strNtpdate = strDir + "/ntpdate";
  strNtpdateLog = strDir + "/ntpdate.calls";
  strDrift = strDir + "/ntp.drift";
  strNtpLog = strDir + "/ntp.log";
  // ntpd: a long sleeper whose command line starts with the program.
  WriteScript(strNtpd, "#!/bin/bash\nexec -a " + strNtpd + " sleep 600\n");
  // A program whose name begins like ntpd's: must never be taken for it.
  WriteScript(strNtpd + "ate-like", "#!/bin/bash\nexec -a " + strNtpd + "q sleep 600\n");
  WriteScript(strNtpdate, "#!/bin/bash\nfor a in \"$@\"; do printf '%s|' \"$a\" >> " + strNtpdateLog +
                              "; done\necho >> " + strNtpdateLog + "\n");
  // These pointers refer to fixture member strings and remain valid while those strings are left
  // unchanged. pszTimeDevice is filled in once the time device exists.
  stProg = {.pszNtpdProgram = strNtpd.c_str(),
            .pszNtpdCommand = strNtpdCmd.c_str(),
            .pszNtpdateProgram = strNtpdate.c_str(),
            .pszDriftFile = strDrift.c_str(),
            .pszNtpLog = strNtpLog.c_str(),
            .pszTimeDevice = nullptr};

  // READ takes the oldest queued telegram under mtxDcf, the lock QueueDcf also takes. An empty
  // queue answers -1 with EPERM, so a read fails until a test queues a telegram.
  auto pfnDcf = [this](const tstFakeRequest &stReq) -> tstFakeReply {
    if (stReq.byOp == DEVOP_READ) {
      std::lock_guard<std::mutex> oLock(mtxDcf);
      if (astDcfQueue.empty())
        return tstFakeReply{-1, EPERM, {}};
      tstDCFTime st = astDcfQueue.front();
      astDcfQueue.pop_front();
      std::vector<uint8_t> aby(sizeof st);
      std::memcpy(aby.data(), &st, sizeof st);
      return Reply(sizeof st, aby);
    }
    // IOCTL echoes the first body word as the result and returns lSecondCounter (17) as the body.
    // This is the value later published as the DCF second count.
    if (stReq.byOp == DEVOP_IOCTL) {
      std::vector<uint8_t> aby(4);
      std::memcpy(aby.data(), &lSecondCounter, 4);
      return Reply(static_cast<int32_t>(BodyU32(stReq.abyBody, 0)), aby);
    }
    if (stReq.byOp == DEVOP_WRITE)
      return Reply(static_cast<int32_t>(stReq.abyBody.size()));
    return Reply(0);
  };
  // Every write is reported as 12 bytes, the record size that Samples decodes.
  auto pfnRef = [](const tstFakeRequest &stReq) -> tstFakeReply {
    if (stReq.byOp == DEVOP_WRITE)
      return Reply(12);
    return Reply(0);
  };
  // A write of at least 8 bytes is a relative step of seconds plus microseconds, added to the fake
  // clock through a combined microsecond sum. For example, 1790000000.100000 plus {5, 250000}
  // gives 1790000005.350000, and {-3600, -500000} moves the clock back 3600.5 s.
  auto pfnTime = [](const tstFakeRequest &stReq) -> tstFakeReply {
    if (stReq.byOp == DEVOP_WRITE && stReq.abyBody.size() >= 8) {
      int32_t lSec = static_cast<int32_t>(BodyU32(stReq.abyBody, 0));
      int32_t lUsec = static_cast<int32_t>(BodyU32(stReq.abyBody, 4));
      int64_t llUs = static_cast<int64_t>(g_stWorld.stNow.tv_sec) * 1000000 + g_stWorld.stNow.tv_usec +
                     static_cast<int64_t>(lSec) * 1000000 + lUsec;
      g_stWorld.stNow.tv_sec = llUs / 1000000;
      g_stWorld.stNow.tv_usec = llUs % 1000000;
      return Reply(8);
    }
    return Reply(0);
  };
  // Each server must be running before its path is opened; the time-device path exists only after
  // FakeDevStart.
  ASSERT_TRUE(FakeDevStart(&stDcfDev, pfnDcf));
  ASSERT_TRUE(FakeDevStart(&stRefDev, pfnRef));
  ASSERT_TRUE(FakeDevStart(&stTimeDev, pfnTime));
  stProg.pszTimeDevice = stTimeDev.strPath.c_str();
  // The DCF device needs read and ioctl access, while the reference clock only receives writes.
  int nDcf = DevOpen(stDcfDev.strPath.c_str(), O_RDWR);
  int nRef = DevOpen(stRefDev.strPath.c_str(), O_WRONLY);
  ASSERT_GE(nDcf, 0);
  ASSERT_GE(nRef, 0);
  // The thread owns the two descriptors from here on, and TearDown closes them through stThread.
  InitTimeThread(&stThread, &stFakeOps, &stProg, nDcf, nRef);
}

void PTimeTest::TearDown() {
  StopNtpd(&stThread);
  PTimeEnd(&stThread);
  DevClose(stThread.nDcfFd);
  DevClose(stThread.nRefclockFd);
  FakeDevStop(&stDcfDev);
  FakeDevStop(&stRefDev);
  FakeDevStop(&stTimeDev);
  // The result of system is deliberately discarded; (void)! silences an unused-result warning.
  std::string strCmd = "rm -rf " + strDir;
  (void)!system(strCmd.c_str());
}

// The state is checked before each pass, so nothing runs if the thread is already there. At most
// nMaxSteps passes run, followed by one final check.
bool PTimeTest::RunUntilState(int nState, int nMaxSteps) {
  for (int n = 0; n < nMaxSteps; ++n) {
    if (stThread.nTimeState == nState)
      return true;
    PTimeStep(&stThread);
  }
  return stThread.nTimeState == nState;
}

// Forces the state and runs exactly one pass; the state afterwards is whatever that pass chose.
void PTimeTest::StepFrom(int nState) {
  stThread.nTimeState = nState;
  PTimeStep(&stThread);
}

// Only the wall clock moves and the monotonic clock stays put, so the thread sees the change as a
// step.
void PTimeTest::SetClock(time_t tSec, suseconds_t tUsec) { g_stWorld.stNow = {tSec, tUsec}; }

namespace {
// Keeps every write whose body has at least nSize bytes and skips shorter ones, copying the first
// nSize bytes into a value-initialised T.
template <typename T> std::vector<T> Records(tstFakeDevServer *pst, size_t nSize) {
  std::vector<T> ast;
  for (const tstFakeRequest &st : FakeDevSeen(pst))
    if (st.byOp == DEVOP_WRITE && st.abyBody.size() >= nSize) {
      T stRec{};
      std::memcpy(&stRec, st.abyBody.data(), nSize);
      ast.push_back(stRec);
    }
  return ast;
}
} // namespace

std::vector<tstRefclockSample> PTimeTest::Samples() { return Records<tstRefclockSample>(&stRefDev, 12); }

// Eight bytes: seconds then microseconds, the same layout the time-device handler applies to the
// clock.
std::vector<tstClockStep> PTimeTest::Steps() { return Records<tstClockStep>(&stTimeDev, 8); }

// Telegrams are handed to DCF reads in first-in, first-out order.
void PTimeTest::QueueDcf(const tstDCFTime &st) {
  std::lock_guard<std::mutex> oLock(mtxDcf);
  astDcfQueue.push_back(st);
}

// The temporary stream is flushed and closed at the end of the statement, before chmod makes the
// script executable.
void PTimeTest::WriteScript(const std::string &strPath, const std::string &strBody) {
  std::ofstream(strPath) << strBody;
  chmod(strPath.c_str(), 0755);
}

// One entry per ntpdate run; a missing log gives an empty list.
std::vector<std::string> PTimeTest::NtpdateCalls() {
  std::vector<std::string> astr;
  std::ifstream oIn(strNtpdateLog);
  std::string str;
  while (std::getline(oIn, str))
    astr.push_back(str);
  return astr;
}

// The value is truncated to 32 bits and reinterpreted as signed. A stored 0xFFFFFFF9 therefore
// reads as -7, and 0x80000000 reads as the most negative int32_t.
int32_t PTimeTest::ShmLong(int nOffset) {
  unsigned long l = 0;
  poConfigData->GetConfigLong(nOffset, &l, 0);
  return static_cast<int32_t>(static_cast<uint32_t>(l));
}

uint8_t PTimeTest::ShmByte(int nOffset) {
  unsigned char by = 0;
  poConfigData->GetConfigByte(nOffset, &by, 0);
  return by;
}
