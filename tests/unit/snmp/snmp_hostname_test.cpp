// The supervision's host name check in a throwaway twin root: stand-ins for
// the master and both subagents (a sleeping program under their command
// lines) and an init script that only records its actions. An unchanged name
// leaves everything running; a changed one restarts the master, ends both
// subagents, restarts the master again and starts the configuration over.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "snmp/snmpagent.h"
#include "zebstate.h"

extern char **environ;

namespace {
constexpr const char *INIT_CALLS = "/tmp/snmp-init.calls";
constexpr const char *SLEEP_PROGRAM = "/usr/bin/sleep";

std::string Read(const char *pszPath) {
  std::ifstream f(pszPath);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

size_t Count(const std::string &s, const std::string &sPart) {
  size_t n = 0;
  for (size_t nAt = s.find(sPart); nAt != std::string::npos; nAt = s.find(sPart, nAt + 1))
    ++n;
  return n;
}

/* A sleeping process whose command line begins with the given text. */
pid_t StartStandIn(const char *pszCommandLine) {
  std::string sName = pszCommandLine;
  std::string sSeconds = "600";
  char *apszArgv[] = {sName.data(), sSeconds.data(), nullptr};
  pid_t nPid = 0;
  if (posix_spawn(&nPid, SLEEP_PROGRAM, nullptr, nullptr, apszArgv, environ) != 0)
    return 0;
  // Until the exec is done the child still shows this test's command line,
  // and the supervision would not find it.
  const std::string sProc = "/proc/" + std::to_string(nPid) + "/cmdline";
  for (int n = 0; n < 1000 && Read(sProc.c_str()).rfind(sName, 0) != 0; ++n)
    usleep(10000);
  return nPid;
}

/* The signal that ended the process, 0 while it runs (waits up to 30 s). */
int EndSignal(pid_t nPid) {
  for (int n = 0; n < 3000; ++n) {
    int nStatus = 0;
    const pid_t nDone = waitpid(nPid, &nStatus, WNOHANG);
    if (nDone == nPid)
      return WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : -1;
    if (nDone != 0)
      return -1;
    usleep(10000);
  }
  return 0;
}

bool Running(pid_t nPid) {
  int nStatus = 0;
  return waitpid(nPid, &nStatus, WNOHANG) == 0;
}

class SnmpHostname : public ::testing::Test {
protected:
  void SetUp() override {
    // The init script only records its action; the stand-ins are the
    // processes it would manage.
    unlink(SNMP_INIT_SCRIPT);
    std::ofstream(SNMP_INIT_SCRIPT) << "#!/bin/sh\necho \"$1\" >> " << INIT_CALLS << "\n";
    ASSERT_EQ(chmod(SNMP_INIT_SCRIPT, 0755), 0);
    unlink(INIT_CALLS);
    ClearStateBits(lConfigChanged, CFG_CHANGED_SNMP);
    nMaster = StartStandIn("/usr/sbin/snmpd -f -Lf /var/log/snmpd.log");
    nCommon = StartStandIn("/zebapp/bin/kiro-snmpd -mKIRO-COMMON");
    nZeb = StartStandIn("/zebapp/bin/kiro-snmpd -mZEB");
    ASSERT_NE(nMaster, 0);
    ASSERT_NE(nCommon, 0);
    ASSERT_NE(nZeb, 0);
  }
  void TearDown() override {
    for (pid_t nPid : {nMaster, nCommon, nZeb}) {
      if (nPid != 0 && Running(nPid)) {
        kill(nPid, SIGKILL);
        waitpid(nPid, nullptr, 0);
      }
    }
  }
  pid_t nMaster = 0, nCommon = 0, nZeb = 0;
};

TEST_F(SnmpHostname, ChangedNameRestartsTheMasterAndTheSubagents) {
  struct {
    bool bChanged;
    int nState;      // state after the supervision
    const char *pszCalls; // the init script's actions
    int nAgentSignal; // how the subagents ended (0: running)
  } astCases[] = {
      {false, SNMP_IDLE, "", 0},
      {true, SNMP_CONFIGURE, "restart\nrestart\n", SIGTERM},
  };
  for (const auto &stCase : astCases) {
    SCOPED_TRACE(stCase.bChanged ? "changed" : "unchanged");
    const size_t nLogged = Count(Read("/var/log/zeb.log"), "P_SNMP: Hostname changed");
    static tstSnmpThread stThread;
    InitSnmpThread(&stThread);
    const std::string sNow = stThread.szHostname;
    ASSERT_FALSE(sNow.empty());
    if (stCase.bChanged)
      std::strcpy(stThread.szHostname, "ZEBOLDNAME");
    stThread.stConfig.bySnmpMode = 1;
    stThread.nState = SNMP_IDLE;
    stThread.nSuperviseCount = 31; // the next pass supervises
    int nWait = 0;
    for (int n = 0; n < 10; ++n) {
      nWait = SnmpStep(&stThread);
      if (n > 0 && stThread.nState != SNMP_SUPERVISE)
        break;
    }
    EXPECT_EQ(stThread.nState, stCase.nState);
    EXPECT_EQ(stThread.szHostname, sNow);
    EXPECT_EQ(Read(INIT_CALLS), stCase.pszCalls);
    EXPECT_EQ(Count(Read("/var/log/zeb.log"), "P_SNMP: Hostname changed") - nLogged, stCase.bChanged ? 1u : 0u);
    if (stCase.bChanged) {
      EXPECT_EQ(nWait, 5000);
      EXPECT_EQ(stThread.nMasterPid, 0);
      EXPECT_EQ(stThread.anAgentPid[SNMP_AGENT_COMMON], 0);
      EXPECT_EQ(stThread.anAgentPid[SNMP_AGENT_ZEB], 0);
      EXPECT_EQ(EndSignal(nCommon), stCase.nAgentSignal);
      EXPECT_EQ(EndSignal(nZeb), stCase.nAgentSignal);
      nCommon = nZeb = 0;
    } else {
      EXPECT_EQ(stThread.nSuperviseCount, 0);
      EXPECT_EQ(stThread.nMasterPid, nMaster);
      EXPECT_EQ(stThread.anAgentPid[SNMP_AGENT_COMMON], nCommon);
      EXPECT_EQ(stThread.anAgentPid[SNMP_AGENT_ZEB], nZeb);
      EXPECT_TRUE(Running(nCommon));
      EXPECT_TRUE(Running(nZeb));
    }
    // The master is the init script's to restart, never signalled here.
    EXPECT_TRUE(Running(nMaster));
    unlink(INIT_CALLS);
  }
}
} // namespace
