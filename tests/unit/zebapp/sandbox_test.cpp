// Daemon pieces that write the appliance's own paths: run inside a throwaway
// twin root only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../krversion/elf_fixture.h"
#include "configdata.h"
#include "configure_thread.h"
#include "zebconf.h"
#include "daemon.h"
#include "gpio.h"
#include "process.h"
#include "proddata.h"
#include "versions.h"
#include "watchdog.h"
#include "workers.h"
#include "zebglobals.h"
#include "zeblog.h"
#include "zebstate.h"

namespace {

// P_Mail plays the hung thread in this test program.
const int nFreezeSet = setenv("ZEB_TEST_FREEZE_WORKER", "P_Mail", 1);

std::string ReadFile(const std::string &sPath) {
  std::ifstream oIn(sPath);
  return std::string((std::istreambuf_iterator<char>(oIn)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string &s) {
  std::vector<std::string> a;
  size_t nAt = 0;
  while (nAt < s.size()) {
    size_t nEnd = s.find('\n', nAt);
    if (nEnd == std::string::npos)
      nEnd = s.size();
    a.push_back(s.substr(nAt, nEnd - nAt));
    nAt = nEnd + 1;
  }
  return a;
}

/* The texts of the log lines written since the log was cleared. */
std::vector<std::string> LogTexts() {
  std::vector<std::string> a;
  for (const std::string &s : Lines(ReadFile(ZEB_LOG_FILE))) {
    size_t nAt = s.find(": ", 26);
    a.push_back(nAt == std::string::npos ? s : s.substr(25));
  }
  return a;
}

void ClearLog() { std::remove(ZEB_LOG_FILE); }

void WriteBytes(const std::string &sPath, const tBytes &aby) {
  std::ofstream oOut(sPath, std::ios::binary);
  oOut.write(reinterpret_cast<const char *>(aby.data()), static_cast<std::streamsize>(aby.size()));
}

} // namespace

TEST(DaemonLog, AppendsOneLinePerMessage) {
  ASSERT_EQ(nFreezeSet, 0);
  ClearLog();
  testing::internal::CaptureStdout();
  PrintLogMsg(LOG_LEVEL_ERROR, "first");
  PrintLogMsg(LOG_LEVEL_INFO, std::string(100, 'q').c_str());
  std::string sOut = testing::internal::GetCapturedStdout();
  std::string sLog = ReadFile(ZEB_LOG_FILE);
  EXPECT_EQ(sOut, sLog);
  std::vector<std::string> a = Lines(sLog);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].substr(25), " ERROR: first");
  EXPECT_EQ(a[1].substr(25), " INFO:  " + std::string(64, 'q'));
  struct stat st;
  ASSERT_EQ(stat(ZEB_LOG_FILE, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~static_cast<unsigned>(umask(022)));
}

/* The operator's menu appends to the daemon's log: the file gets the
 * operator group and is group-writable, whoever's umask created it. */
TEST(DaemonLog, LogFileIsWritableForTheOperatorGroup) {
  const struct group *pstGroup = nullptr;
  for (const char *psz : {"users", "adm", "daemon", "root"})
    if ((pstGroup = getgrnam(psz)) != nullptr)
      break;
  ASSERT_NE(pstGroup, nullptr);
  const std::string sGroup = pstGroup->gr_name;
  const gid_t nGid = pstGroup->gr_gid;
  const mode_t nOldMask = umask(022);
  auto ModeAndGroup = [](mode_t *pnMode, gid_t *pnGid) {
    struct stat st;
    if (stat(ZEB_LOG_FILE, &st) != 0)
      return false;
    *pnMode = st.st_mode & 07777;
    *pnGid = st.st_gid;
    return true;
  };
  mode_t nMode = 0;
  gid_t nFileGid = 0;

  // created at start: group and mode set in spite of the umask
  ClearLog();
  InitLogFile(ZEB_LOG_FILE, sGroup.c_str());
  ASSERT_TRUE(ModeAndGroup(&nMode, &nFileGid));
  EXPECT_EQ(nMode, 0664u);
  EXPECT_EQ(nFileGid, nGid);

  // a file of an earlier start with the daemon's own mode is mended
  ASSERT_EQ(chmod(ZEB_LOG_FILE, 0644), 0);
  InitLogFile(ZEB_LOG_FILE, sGroup.c_str());
  ASSERT_TRUE(ModeAndGroup(&nMode, &nFileGid));
  EXPECT_EQ(nMode, 0664u);

  // removed while running: the next line creates it the same way
  ClearLog();
  PrintLogMsg(LOG_LEVEL_INFO, "again");
  ASSERT_TRUE(ModeAndGroup(&nMode, &nFileGid));
  EXPECT_EQ(nMode, 0664u);
  EXPECT_EQ(nFileGid, nGid);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{" INFO:  again"});

  // without the group nothing is widened
  ClearLog();
  InitLogFile(ZEB_LOG_FILE, "no-such-group-here");
  ASSERT_TRUE(ModeAndGroup(&nMode, &nFileGid));
  EXPECT_EQ(nMode, 0644u);
  ClearLog();
  umask(nOldMask);
}

TEST(Workers, DeadThreadsAreReportedAfter151Cycles) {
  for (const tstWorker &st : astWorkers)
    st.pnWD->store(0);
  ASSERT_TRUE(StartWorker(WRK_CONFIGURE));
  StopWorker(WRK_CONFIGURE);
  JoinWorker(WRK_CONFIGURE, true);
  ClearLog();
  for (int n = 0; n < 150; ++n)
    ASSERT_TRUE(CheckThreadsRunning()) << n;
  EXPECT_FALSE(CheckThreadsRunning());
  // Every dead thread of one call is logged, in this order.
  std::vector<std::string> a = LogTexts();
  std::vector<std::string> aExpected = {
      " ERROR: CheckThreadsRunning: P_Time dead",     " ERROR: CheckThreadsRunning: P_Configure dead",
      " ERROR: CheckThreadsRunning: P_Mail dead",     " ERROR: CheckThreadsRunning: P_SNMP dead",
      " ERROR: CheckThreadsRunning: P_DCF_OUT dead",  " ERROR: CheckThreadsRunning: P_TZServer dead"};
  EXPECT_EQ(a, aExpected);
  for (const tstWorker &st : astWorkers)
    st.pnWD->store(0);
}

TEST(Workers, AHungWorkerIsFoundWhileTheOthersLive) {
  // The time thread waits for the daemon's ready bit: it only passes.
  lZEBState = 0;
  for (const tstWorker &st : astWorkers)
    st.pnWD->store(0);
  for (int nWorker : {WRK_TIME, WRK_DCF_OUT, WRK_SNMP, WRK_MAIL, WRK_TZSERVER})
    ASSERT_TRUE(StartWorker(nWorker));
  nP_ConfigureWD.store(-100000); // not started here: keep it out of the way
  ClearLog();
  int nCycles = 0;
  // Supervisor pace: about 30 ms per cycle.
  while (CheckThreadsRunning() && nCycles < 400) {
    ++nCycles;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_EQ(nCycles, 150);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{" ERROR: CheckThreadsRunning: P_Mail dead"});
  // P_Mail is not stopped by the check; the others are all still running.
  for (int nWorker : {WRK_TIME, WRK_DCF_OUT, WRK_SNMP, WRK_MAIL, WRK_TZSERVER})
    EXPECT_TRUE(WorkerRunning(nWorker));
  for (int nWorker : {WRK_TZSERVER, WRK_MAIL, WRK_SNMP, WRK_DCF_OUT, WRK_TIME}) {
    EXPECT_TRUE(StopWorker(nWorker));
    JoinWorker(nWorker, true);
    EXPECT_FALSE(StopWorker(nWorker)); // a second stop finds the flag clear
  }
}

TEST(Workers, ConfigureThreadOwnsTheBufferAndPublishesTheLayout) {
  std::remove(DATAOFS_FILE);
  lZEBState = 0;
  ASSERT_TRUE(StartConfigure());
  for (int n = 0; n < 3000 && !TestStateBits(lZEBState, ZEB_STATE_READY); ++n)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(TestStateBits(lZEBState, ZEB_STATE_READY));
  int nShm = shmget(CONFIG_SHM_KEY, 0, 0);
  ASSERT_NE(nShm, -1);
  struct shmid_ds stShm {};
  ASSERT_EQ(shmctl(nShm, IPC_STAT, &stShm), 0);
  EXPECT_EQ(stShm.shm_segsz, static_cast<size_t>(CONFIG_BUFFER_SIZE));
  EXPECT_EQ(Lines(ReadFile(DATAOFS_FILE)).size(), 253u);
  ASSERT_NE(poConfigData, nullptr);
  char szName[61] = {};
  poConfigData->GetConfigData(OFS_PROD_HW_NAME, reinterpret_cast<unsigned char *>(szName), 60, 0);
  EXPECT_STREQ(szName, "Network timeserver - ZEB");
  ASSERT_TRUE(StopConfigure());
  JoinWorker(WRK_CONFIGURE, true);
  EXPECT_EQ(poConfigData, nullptr);
  EXPECT_EQ(shmget(CONFIG_SHM_KEY, 0, 0), -1);
}

// The running thread applies a front end's NTP change in its next pass and
// tells the time thread through lConfigChanged bit 3.
TEST(Workers, ConfigureThreadAppliesAFrontEndChange) {
  ASSERT_EQ(std::system("cp /etc/zeb.conf.init /etc/zeb.conf && mkdir -p /tmp/zebhome/etc"), 0);
  ASSERT_EQ(OpenConfigFile(ZEB_CONFIG_FILE), 0);
  lZEBState = 0;
  lConfigChanged = 0;
  ASSERT_TRUE(StartConfigure());
  for (int n = 0; n < 1000 && !TestStateBits(lZEBState, ZEB_STATE_READY); ++n)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(TestStateBits(lZEBState, ZEB_STATE_READY));

  CConfigData oFrontEnd;
  ASSERT_TRUE(oFrontEnd.CreateConfigDataBuffer(false));
  unsigned char abyServer[64] = "ntp7.example.org";
  oFrontEnd.SetConfigData(OFS_NTP_SERVER1, abyServer, sizeof abyServer, 0);
  oFrontEnd.SetConfigByte(OFS_NTP_CHANGED, 1, 0);
  // The apply is done when _UPDATE shows it.
  unsigned char byUpdate = 0;
  for (int n = 0; n < 3000 && byUpdate != 3; ++n) { // generous bound
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    oFrontEnd.GetConfigByte(OFS_NTP_UPDATE, &byUpdate, 0);
  }
  EXPECT_EQ(byUpdate, 3);
  unsigned char byChanged = 1;
  oFrontEnd.GetConfigByte(OFS_NTP_CHANGED, &byChanged, 0);
  EXPECT_EQ(byChanged, 0);
  EXPECT_TRUE(lConfigChanged.load() & CFG_CHANGED_NTP);
  EXPECT_NE(ReadFile(ZEB_CONFIG_FILE).find("server=ntp7.example.org\n"), std::string::npos);

  ASSERT_TRUE(StopConfigure());
  JoinWorker(WRK_CONFIGURE, true);
  CloseConfigFile();
}

// The discovery socket is open while the factory set-up holds or a session
// runs, and closed otherwise.
TEST(Workers, DiscoverySocketFollowsInitialSetupAndSession) {
  tstDiscoveryState stDisc = {-1, false};
  struct {
    bool bInitial;
    bool bSession;
    bool bOpenAfter;
  } astCases[] = {
      {false, false, false}, {true, false, true}, {true, false, true},
      {false, true, true},   {false, false, false}, {false, false, false},
  };
  for (const auto &st : astCases) {
    SCOPED_TRACE(testing::Message() << st.bInitial << st.bSession);
    stDisc.bSession = st.bSession;
    const int nBefore = stDisc.nSocket;
    EXPECT_EQ(DiscoveryStep(&stDisc, st.bInitial), -1); // nothing arrived
    EXPECT_EQ(stDisc.nSocket != -1, st.bOpenAfter);
    if (nBefore != -1 && st.bOpenAfter) {
      EXPECT_EQ(stDisc.nSocket, nBefore) << "an open socket is kept";
    }
  }
}

TEST(SignalHandler, StopsTheCycleOnlyWhileRunning) {
  struct {
    unsigned nSignal;
    bool bRunningBefore;
    bool bTerminateAfter;
    const char *pszLog; // nullptr: nothing logged
  } astCases[] = {
      {SIGTERM, true, true, " INFO:  ZEBSigHandler: Term-Signal detected"},
      {SIGINT, true, true, " INFO:  ZEBSigHandler: Quit-Signal detected"},
      {SIGQUIT, true, true, " INFO:  ZEBSigHandler: Quit-Signal detected"},
      {SIGTERM, false, false, nullptr},
      {SIGINT, false, false, nullptr},
      {SIGPIPE, true, false, " INFO:  ZEBSigHandler: Signal Network trouble"},
      {SIGUSR1, true, false, " INFO:  ZEBSigHandler: Quit-Signal detected"},
      {SIGCHLD, true, false, nullptr},
  };
  for (const auto &st : astCases) {
    SCOPED_TRACE(st.nSignal);
    ClearLog();
    bRunning = st.bRunningBefore;
    bTerminate = false;
    ZEBSigHandler(st.nSignal);
    EXPECT_EQ(bTerminate.load(), st.bTerminateAfter);
    EXPECT_EQ(bRunning.load(), st.bRunningBefore && !st.bTerminateAfter);
    std::vector<std::string> a = LogTexts();
    if (st.pszLog == nullptr)
      EXPECT_TRUE(a.empty());
    else
      EXPECT_EQ(a, std::vector<std::string>{st.pszLog});
  }
  testing::internal::CaptureStdout();
  ZEBSigHandler(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZEBSigHandler: 0\n");
  bRunning = false;
  bTerminate = false;
}

namespace {
/* Waits until the child has ended and can be collected (without collecting
 * it). Asked of waitpid itself: /proc shows a process as a zombie as soon as
 * its main thread has ended, before the rest of its threads (qemu-arm's own
 * ones in the board's build) have, and before it can be collected. */
bool WaitZombie(pid_t nPid) {
  for (int n = 0; n < 500; ++n) {
    siginfo_t stInfo{};
    if (waitid(P_PID, static_cast<id_t>(nPid), &stInfo, WEXITED | WNOHANG | WNOWAIT) == 0 && stInfo.si_pid == nPid)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

pid_t ForkExit(int nStatus) {
  pid_t nPid = fork();
  if (nPid == 0)
    _exit(nStatus);
  return nPid;
}
} // namespace

TEST(SignalHandler, CollectsOnlyChildrenStartedDetached) {
  // A child some thread waits for (system(), a waited program): the handler
  // leaves it and its exit status alone.
  const pid_t nWaited = ForkExit(7);
  ASSERT_TRUE(WaitZombie(nWaited));
  ZEBSigHandler(SIGCHLD);
  int nStatus = 0;
  ASSERT_EQ(waitpid(nWaited, &nStatus, WNOHANG), nWaited) << "the handler took another thread's child";
  EXPECT_TRUE(WIFEXITED(nStatus));
  EXPECT_EQ(WEXITSTATUS(nStatus), 7);

  // A detached child is collected by the handler, without blocking while it
  // still runs.
  ASSERT_EQ(DetachedChildCount(), 0);
  ASSERT_EQ(StartDisconnectedAppl("read x < /dev/null; sleep 0.2"), 0);
  ASSERT_EQ(DetachedChildCount(), 1);
  ZEBSigHandler(SIGCHLD); // still running: returns at once
  EXPECT_EQ(DetachedChildCount(), 1);
  for (int n = 0; n < 2000 && DetachedChildCount() != 0; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ZEBSigHandler(SIGCHLD);
  }
  EXPECT_EQ(DetachedChildCount(), 0);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child is left behind";
  EXPECT_EQ(errno, ECHILD);
}

TEST(SignalHandler, WaitedChildKeepsItsStatusBesideDetachedOnes) {
  // The real handler installed, detached children ending all the time, and
  // system() in another thread: every system() sees its command's status.
  InstallSignalHandlers();
  std::atomic<bool> bStop{false};
  std::thread oStarter([&bStop] {
    while (!bStop.load()) {
      StartDisconnectedAppl("exit 0");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  int nWrong = 0;
  for (int n = 0; n < 40; ++n) {
    const int nStatus = std::system("exit 3");
    if (nStatus == -1 || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 3)
      ++nWrong;
  }
  bStop = true;
  oStarter.join();
  EXPECT_EQ(nWrong, 0);
  for (int n = 0; n < 2000 && DetachedChildCount() != 0; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ZEBSigHandler(SIGCHLD);
  }
  EXPECT_EQ(DetachedChildCount(), 0);
  signal(SIGCHLD, SIG_DFL);
}

// A child that ended before it was registered (its SIGCHLD came too early)
// is collected by the registration itself.
TEST(SignalHandler, ChildEndedBeforeRegistrationIsCollected) {
  const pid_t nPid = ForkExit(0);
  ASSERT_TRUE(WaitZombie(nPid));
  ASSERT_EQ(RegisterDetachedChild(nPid), 0);
  EXPECT_EQ(DetachedChildCount(), 0);
  errno = 0;
  EXPECT_EQ(waitpid(nPid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Gpio, LinesThroughTheSysfsFiles) {
  ASSERT_EQ(InitGPIOPin(GPIO_STATUS_LED, GPIO_DIR_OUT, 1), 0);
  EXPECT_EQ(ReadFile("/sys/class/gpio/gpio66/direction"), "high");
  ASSERT_EQ(InitGPIOPin(GPIO_LINK_LED, GPIO_DIR_OUT, 0), 0);
  EXPECT_EQ(ReadFile("/sys/class/gpio/gpio69/direction"), "low");
  ASSERT_EQ(InitGPIOPin(GPIO_RESET_BUTTON, GPIO_DIR_IN, 1), 0);
  EXPECT_EQ(ReadFile("/sys/class/gpio/gpio119/direction"), "in");
  EXPECT_EQ(ReadFile("/sys/class/gpio/export").substr(0, 3), "119");

  std::ofstream("/sys/class/gpio/gpio122/value") << "0\n";
  EXPECT_EQ(GetGPIOPinState(GPIO_ALARM_RELAY), 0);
  ASSERT_EQ(SetGPIOPin(GPIO_ALARM_RELAY), 0);
  EXPECT_EQ(GetGPIOPinState(GPIO_ALARM_RELAY), 1);
  ASSERT_EQ(ClearGPIOPin(GPIO_ALARM_RELAY), 0);
  EXPECT_EQ(GetGPIOPinState(GPIO_ALARM_RELAY), 0);

  testing::internal::CaptureStdout();
  EXPECT_EQ(GetGPIOPinState(200), -1);
  EXPECT_EQ(SetGPIOPin(200), -1);
  EXPECT_EQ(ClearGPIOPin(200), -1);
  EXPECT_EQ(InitGPIOPin(200, GPIO_DIR_OUT, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "GetGPIOPinState: Cannot open value file. 200\n"
            "SetGPIOPin: Cannot open value file. 200\n"
            "ClearGPIOPin: Cannot open value file. 200\n"
            "InitGPIOPin: Cannot open direction file. 200\n");
}

// The start-up order and levels of the board's lines, written down from the
// hardware description: the export file is a pipe here, so everything
// written to it is seen in order.
TEST(Gpio, InitHardwareSetsEveryLineInOrder) {
  const char *pszExport = "/sys/class/gpio/export";
  std::remove(pszExport);
  ASSERT_EQ(mkfifo(pszExport, 0600), 0);
  // Held open for reading (and writing, so that it never sees an end of
  // file between two writers) for the whole start-up.
  int nFd = open(pszExport, O_RDWR | O_NONBLOCK);
  ASSERT_GE(nFd, 0);
  InitHardware();
  std::string strExported;
  char sz[256];
  for (ssize_t n; (n = read(nFd, sz, sizeof(sz))) > 0;) strExported.append(sz, static_cast<size_t>(n));
  close(nFd);
  std::remove(pszExport);
  std::ofstream(pszExport).close();

  // Each line number in decimal, nothing else, in the board's order.
  EXPECT_EQ(strExported, std::string("116") + "122" + "66" + "84" + "80" + "119" + "69" + "71");
  const struct {
    int nLine;
    const char *pszDirection;
  } astWant[] = {{66, "high"}, {69, "low"}, {71, "high"}, {80, "in"},
                 {84, "high"}, {116, "low"}, {119, "in"}, {122, "high"}};
  for (const auto &st : astWant)
    EXPECT_EQ(ReadFile("/sys/class/gpio/gpio" + std::to_string(st.nLine) + "/direction"), st.pszDirection)
        << st.nLine;
}

TEST(ProductData, FactoryFileIsConvertedIntoTheWorkingCopy) {
  std::ofstream("/tmp/factory.txt") << "87654321 ART1 HW2 5.0.0.1.0.0.0.0 X\n";
  ASSERT_EQ(WriteProductData("/tmp/factory.txt"), 0);
  EXPECT_EQ(ReadFile(PRODDATA_FILE), "87654321 ART1 HW2 5.0.0.1.0.0.0.0 X\n");
  std::ofstream("/tmp/factory.txt") << "broken\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteProductData("/tmp/factory.txt"), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(PRODDATA_FILE), "87654321 ART1 HW2 5.0.0.1.0.0.0.0 X\n") << "a bad file loses nothing";
}

TEST(Watchdog, MissingDeviceIsReported) {
  ClearLog();
  EXPECT_EQ(StartWD(0, WD_START_TIMEOUT), -1);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{" ERROR: StartWD: Can't open watchdog"});
  testing::internal::CaptureStdout();
  StopWD(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "StopWD: WDHandle is NULL\n");
  ClearWD(0); // nothing to do
}

TEST(Versions, FillFromTheInstalledComponents) {
  // Module record (identifier 1) in a 32-bit ELF object, file system build,
  // snmpd version; no kernel partition, subagent or ntpd.
  tBytes abyRec = Record(1, "ZEB Timedriver");
  std::memcpy(abyRec.data() + 24, "1.00.0000", 10);
  std::memcpy(abyRec.data() + 36, "01.02.2026", 11);
  std::memcpy(abyRec.data() + 48, "710021", 7);
  mkdir("/lib/modules", 0755);
  WriteBytes("/lib/modules/zeb_time.ko", Elf32({{".text", tBytes(40, 1)}, {".krversion", abyRec}}, false));
  mkdir("/boot", 0755);
  std::ofstream("/boot/build.ver") << "abcdef123456";
  std::ofstream("/ram/snmpd.ver") << "5.9.3 extra\n";
  for (const char *psz : {"/zebapp/bin/kiro-snmpd", "/zebapp/bin/ntpd"})
    std::remove(psz);
  std::strcpy(stActProdData.szProdNr, "ZEB-100");
  std::memcpy(stActProdData.szArtNr, "12345678", 9);
  std::strcpy(stActProdData.szHWVer, "HW 2");
  const uint8_t abyCode[8] = {5, 0, 0, 1, 0, 0, 0, 0};
  std::memcpy(stActProdData.abyHWCode, abyCode, 8);
  byZEBType = ZEB_TYPE_ZEB_IT;

  poConfigData = new CConfigData;
  ASSERT_TRUE(poConfigData->CreateConfigDataBuffer(true));
  testing::internal::CaptureStderr();
  FillVersionsData();
  std::string sErr = testing::internal::GetCapturedStderr();
  EXPECT_NE(sErr.find("fopen Kernel"), std::string::npos);
  EXPECT_NE(sErr.find("fopen SNMP_SUB_AGENT_FILE"), std::string::npos);
  EXPECT_NE(sErr.find("fopen NTPD_FILE"), std::string::npos);

  std::vector<std::string> a = Lines(ReadFile(VERSIONS_LOG_FILE));
  std::vector<std::string> aExpected = {
      "HW name:     Network timeserver IT - ZEB IT",
      "Prod nbr:    ZEB-100",
      "HW code:     5.0.0.1.0.0.0.0",
      "Art. nbr:    12345678",
      "HW. nbr:     HW 2",
      "Kernel:      no info",
      "File system: abcdef123456  ",
      "busybox:     no info",
      "Time module: V1.00.0000    SWNbr 710021    Date 01.02.2026",
      "snmpd:       V5.9.3        SWNbr 710024   ",
      "kiro-snmpd:  no info",
      "ntpd:        no info",
      "zebapp:      V1.04.0000    SWNbr 710020    Date " + std::string(pstKRVersion->szReleaseDate),
      "language:    No menu entry available",
      "season:      KIRO V0000   user V0000  ",
      "firmware:    00123456.01.000006",
  };
  EXPECT_EQ(a, aExpected);
  unsigned char abyArt[9] = {};
  poConfigData->GetConfigData(OFS_PROD_ART_NR, abyArt, 8, 0);
  EXPECT_STREQ(reinterpret_cast<char *>(abyArt), "12345678"); // the whole field, no NUL inside
  delete poConfigData;
  poConfigData = nullptr;
  byZEBType = ZEB_TYPE_ZEB;
}

#include "langtable.h"

TEST(LanguageTable, TextsAndFallBacks) {
  {
    std::ofstream oOut("/zebapp/bin/Language1.res");
    oOut << "[VERSION]\nVersion=Lang EN 2.03 built for the twin with a long tail\n"
         << "[ALARMTEXT]\nBit8=DCF77 output disturbed by something long\nBit0=Start\n";
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitMenuTables(7), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "InitMenuTables: no Language file\n");
  char sz[64];
  GetMenuString("VERSION", "Version", sz, 60); // nothing loaded
  EXPECT_STREQ(sz, "No menu entry available");

  ASSERT_EQ(InitMenuTables(1), 1);
  GetMenuString("version", "VERSION", sz, 60);
  EXPECT_STREQ(sz, "Lang EN 2.03 built for the twin with a long tail");
  GetMenuString("VERSION", "Version", sz, 7);
  EXPECT_STREQ(sz, "Lang EN");
  GetMenuString("VERSION", "Missing", sz, 23);
  EXPECT_STREQ(sz, "No menu entry available");
  GetMenuString("VERSION", "Missing", sz, 22);
  EXPECT_STREQ(sz, "");
  GetAlarmName(8, sz);
  EXPECT_STREQ(sz, "DCF77 output disturbed");
  GetAlarmName(0, sz);
  EXPECT_STREQ(sz, "Start");
  GetAlarmName(17, sz);
  EXPECT_STREQ(sz, "No menu entry availabl");
  ClearMenuTables();
  ClearMenuTables(); // twice is harmless
  GetAlarmName(8, sz);
  EXPECT_STREQ(sz, "No menu entry availabl");
}
