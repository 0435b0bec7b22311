// The check of ntpd's log for names it could not resolve.
#include <ctime>
#include <fstream>

#include "ptime_fixture.h"

namespace {
// %e pads single-digit days with a space, which is stripped so the line starts with the day. Times
// are in local time, followed by the fixed process tag and the text.
std::string LogLine(time_t t, const char *pszText) {
  struct tm stTm{};
  localtime_r(&t, &stTm);
  char szLine[128];
  strftime(szLine, sizeof szLine, "%e %b %H:%M:%S", &stTm);
  return std::string(szLine[0] == ' ' ? szLine + 1 : szLine) + " ntpd[42]: " + pszText + "\n";
}
} // namespace

// With window 600 and delay 300, an unresolved-name line aged 301 or 400 s gives 0. Ages up to 300
// and from 600 on give 1. The line aged 1000 s and the unrelated kernel line are present in every
// case without changing the result.
TEST_F(PTimeTest, PeerCheckFlagsOnlyEntriesBetweenDelayAndWindow) {
  const time_t tNow = 1790000000;
  struct tstCase {
    int nAge;
    int nResult;
  } astCases[] = {{400, 0}, {301, 0}, {200, 1}, {300, 1}, {700, 1}, {600, 1}};
  for (const tstCase &st : astCases) {
    std::ofstream(strNtpLog) << LogLine(tNow - 1000, "couldn't resolve `old.example'")
                             << LogLine(tNow - st.nAge, "couldn't resolve `ntp.example'")
                             << LogLine(tNow - 10, "kernel reports TIME_ERROR");
    EXPECT_EQ(CheckNTPPeers(&stProg, tNow, 600, 300), st.nResult) << st.nAge;
  }
  // A line aged 400 s that mentions no unresolved name leaves the result at 1.
  std::ofstream(strNtpLog) << LogLine(tNow - 400, "synchronized to 192.168.46.1");
  EXPECT_EQ(CheckNTPPeers(&stProg, tNow, 600, 300), 1);
  // A line with no readable time gives -1.
  std::ofstream(strNtpLog) << "garbage couldn't resolve\n";
  EXPECT_EQ(CheckNTPPeers(&stProg, tNow, 600, 300), -1);
  // A missing log counts like a log with nothing to report.
  std::remove(strNtpLog.c_str());
  EXPECT_EQ(CheckNTPPeers(&stProg, tNow, 600, 300), 1);
}

TEST_F(PTimeTest, PeerErrorRestartsNtpdWithANewConfiguration) {
  std::ofstream(strNtpLog) << LogLine(g_stWorld.stNow.tv_sec - 400, "couldn't resolve `ntp.example'");
  ASSERT_EQ(StartNtpd(&stThread), 0);
  pid_t nPid = 0;
  for (int n = 0; n < 500 && nPid == 0; ++n) {
    usleep(10000);
    nPid = FindNtpdPid(strNtpd.c_str());
  }
  ASSERT_NE(nPid, 0);
  stThread.nNtpdPid = nPid;
  stThread.lNtpPollTimer = 10;
  stThread.lPeerCheckTimer = 0;
  StepFrom(TS_SUPERVISE);
  EXPECT_EQ(stThread.nTimeState, TS_START_NTPD);
  EXPECT_EQ(stThread.lPeerCheckTimer, PEER_CHECK_DONE);
}
