/*
 * Tests the process helpers on real processes: detached `sleep` programs are started through the
 * shell, found by command line, checked for session, descriptors and working directory, then
 * stopped, and /proc is scanned directly. PrintLogMsg is defined here to collect every log line in
 * aLogLines, which SetUp empties so a test can check the first or last line. TearDown kills
 * whatever test sleeps remain, even after an early failed assertion.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

static std::vector<std::string> aLogLines;
// Each line is the level, a blank, then the text, so an expected line reads like "6 StopAppl:
// ...".
void PrintLogMsg(int nLevel, const char *pszText) { aLogLines.push_back(std::to_string(nLevel) + " " + pszText); }

namespace {

/* Waits until the pattern finds (or no longer finds) a process. */
pid_t WaitForPID(const char *pszName, bool bPresent) {
  // 3000 polls of 10 ms give about 30 seconds; after that the last lookup is returned for the
  // caller's assertion to judge.
  for (int n = 0; n < 3000; ++n) { // generous bound
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    } // reap the shells and stopped programs we started
    pid_t nPid = GetApplPID(pszName);
    if ((nPid != 0) == bPresent)
      return nPid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return GetApplPID(pszName);
}

class ProcessTest : public ::testing::Test {
protected:
  void SetUp() override { aLogLines.clear(); }
  void TearDown() override {
    // The trailing "x" stands in for the uncompared last character. The loop repeats while
    // StopAppl returns 0 (an instance was signalled), so every instance of each name goes.
    for (const char *psz : {"sleep 101x", "sleep 102x", "sleep 103x"})
      while (StopAppl(psz, SIGKILL) == 0)
        WaitForPID(psz, false);
  }
};

} // namespace

TEST_F(ProcessTest, StartFindAndStopByCommandLine) {
  ASSERT_EQ(StartDisconnectedAppl("exec sleep 101"), 0);
  // The last character of the name is not compared.
  pid_t nPid = WaitForPID("sleep 101&", true);
  ASSERT_NE(nPid, 0);
  EXPECT_EQ(CheckPIDrunning(nPid), 1);
  // "sleep 10Z" matches "sleep 101" because only the final character differs; "sleep 1Z1" differs
  // earlier and finds nothing.
  EXPECT_EQ(GetApplPID("sleep 10Z"), nPid) << "a name is compared without its last character";
  EXPECT_EQ(GetApplPID("sleep 1Z1"), 0);

  ASSERT_EQ(StopAppl("sleep 101x", SIGTERM), 0);
  EXPECT_EQ(aLogLines.back(), "6 StopAppl: sleep 101x Pid: " + std::to_string(nPid));
  EXPECT_EQ(WaitForPID("sleep 101x", false), 0);
  // With no matching process left, StopAppl returns 1.
  EXPECT_EQ(StopAppl("sleep 101x", SIGTERM), 1);
}

TEST_F(ProcessTest, DetachedProgramHasItsOwnSessionAndNullDescriptors) {
  ASSERT_EQ(StartDisconnectedAppl("exec sleep 102"), 0);
  pid_t nPid = WaitForPID("sleep 102x", true);
  ASSERT_NE(nPid, 0);
  // A session ID equal to the child's own PID shows that the child leads a new session.
  EXPECT_EQ(getsid(nPid), nPid);
  EXPECT_NE(getsid(nPid), getsid(0));
  for (int nFd : {0, 1, 2}) {
    char szLink[256] = {};
    std::string sPath = "/proc/" + std::to_string(nPid) + "/fd/" + std::to_string(nFd);
    // readlink writes no terminator; the zeroed buffer and the size minus one keep the string
    // ended.
    ASSERT_GT(readlink(sPath.c_str(), szLink, sizeof szLink - 1), 0);
    EXPECT_STREQ(szLink, "/dev/null");
  }
  // No descriptor of ours leaks into the child.
  std::string sFd3 = "/proc/" + std::to_string(nPid) + "/fd/3";
  EXPECT_NE(access(sFd3.c_str(), F_OK), 0);
  char szCwd[256] = {};
  ASSERT_GT(readlink(("/proc/" + std::to_string(nPid) + "/cwd").c_str(), szCwd, sizeof szCwd - 1), 0);
  EXPECT_STREQ(szCwd, "/");
}

TEST_F(ProcessTest, StartApplReplacesARunningInstance) {
  ASSERT_EQ(StartDisconnectedAppl("exec sleep 103"), 0);
  pid_t nOld = WaitForPID("sleep 103x", true);
  ASSERT_NE(nOld, 0);
  // The program name is "sleep"; its instance (found as "slee") is stopped.
  ASSERT_EQ(StartAppl("sleep 103"), 0);
  EXPECT_EQ(aLogLines.front(), "6 StartAppl: sleep 103");
  // This polls for up to about 30 seconds until the old instance has ended, reaping as it goes.
  for (int n = 0; n < 3000 && CheckPIDrunning(nOld); ++n) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(CheckPIDrunning(nOld), 0);
  pid_t nNew = WaitForPID("sleep 103x", true);
  EXPECT_NE(nNew, 0);
  EXPECT_NE(nNew, nOld);
}

TEST_F(ProcessTest, ScanGivesEveryProcessWithItsCommandLine) {
  DIR *pstDir = opendir("/proc");
  ASSERT_NE(pstDir, nullptr);
  tstProcRecord stRec{};
  bool bSelf = false;
  int nCount = 0;
  std::string sExpected;
  {
    std::ifstream oIn("/proc/self/cmdline", std::ios::binary);
    // Reading up to the first NUL gives argv[0], which must open the scanned command line (checked
    // with rfind at 0).
    std::getline(oIn, sExpected, '\0');
  }
  // The one record is refilled on each call and released once, after the scan ends.
  while (proc_ps_scan(true, &stRec, pstDir) != nullptr) {
    ++nCount;
    if (stRec.nPid == getpid()) {
      bSelf = true;
      ASSERT_NE(stRec.pszCmdLine, nullptr);
      // Arguments are joined by blanks; no control byte survives.
      std::string sLine = stRec.pszCmdLine;
      EXPECT_EQ(sLine.rfind(sExpected, 0), 0u);
      for (char c : sLine)
        EXPECT_GE(static_cast<unsigned char>(c), ' ');
    }
  }
  ProcRecordFree(&stRec);
  closedir(pstDir);
  EXPECT_TRUE(bSelf);
  EXPECT_GE(nCount, 1);
}

TEST_F(ProcessTest, NamesOfOneCharacterOrNone) {
  // One character compares nothing: the first process with a command line.
  EXPECT_NE(GetApplPID("x"), 0);
  EXPECT_EQ(GetApplPID(""), 0);
  EXPECT_EQ(GetApplPID("/no/such/program-at-all "), 0);
}

TEST_F(ProcessTest, CheckPIDrunningOfAnEndedProcess) {
  // The child exits at once and is reaped, so its /proc entry is gone and CheckPIDrunning prints
  // its failure to stdout.
  pid_t nPid = fork();
  if (nPid == 0)
    _exit(0);
  ASSERT_GT(nPid, 0);
  waitpid(nPid, nullptr, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckPIDrunning(nPid), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CheckPIDrunning: can't open /proc/" + std::to_string(nPid) + "\n");
  EXPECT_EQ(CheckPIDrunning(getpid()), 1);
}
