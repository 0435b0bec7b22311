/*
 * Runs the SNMP thread as a state machine: P_SNMP calls SnmpStep in a loop, and each state
 * function does one step, picks the next state in the shared tstSnmpThread and returns how many
 * milliseconds to wait. Configure writes the configuration and starts, reloads or stops the
 * master; MasterCheck confirms the master and starts the subagents; Idle, HandoverFree and
 * Handover publish the masked alarm bits and pass queued trap events one at a time through the
 * OFS_TRAP_* fields of the configuration data. After enough idle passes, Supervise checks the
 * master, each subagent and the host name, one per pass. Recover and HostnameChanged restart
 * everything through Configure.
 */
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "alarms.h"
#include "configdata.h"
#include "dataofs.h"
#include "process.h"
#include "snmp/snmpagent.h"
#include "supervise/alarmfifo.h"
#include "versions.h"
#include "workers.h"
#include "zebconf.h"
#include "zeblog.h"
#include "zebstate.h"

// Each entry holds the start command, the command-line pattern that finds the running agent, and
// its failure text; Supervise indexes the table with SNMP_AGENT_COMMON and SNMP_AGENT_ZEB.
const tstSnmpAgentInfo astSnmpAgents[SNMP_AGENTS] = {
    {"/zebapp/bin/kiro-snmpd-starter.sh KIRO-COMMON", "/zebapp/bin/kiro-snmpd -mKIRO-COMMON",
     "P_SNMP: SNMP common agent failed"},
    {"/zebapp/bin/kiro-snmpd-starter.sh ZEB", "/zebapp/bin/kiro-snmpd -mZEB", "P_SNMP: SNMP ZEB agent failed"},
};

namespace {
constexpr int PASS_MS = 100;
constexpr int HANDOVER_MS = 10;
constexpr int CHECK_MS = 999;
constexpr int READY_MS = 500;
constexpr int RESTART_MS = 5000;
constexpr int KILL_WAIT_MS = 200;
constexpr int SUPERVISE_PASSES = 30;
constexpr int TRAP_MESSAGE_LEN = 60;

// Supervise steps from CHECK_COMMON to CHECK_ZEB to CHECK_HOSTNAME by incrementing, so this order
// must stay.
enum teSuperviseCheck { CHECK_MASTER, CHECK_COMMON, CHECK_ZEB, CHECK_HOSTNAME };

void Log(int nLevel, const char *pszText) { PrintLogMsg(nLevel, pszText); }

bool AgentInstalled() { return access(SNMP_SUBAGENT_PROGRAM, X_OK) == 0; }

/* Alarm 25 stands as long as the subagents are needed and their program is
 * not installed: no restart can bring them. */
void ClearSnmpAlarm(const tstSnmpThread *pst) {
  // With SNMP on and no subagent program, the alarm is left standing.
  if (pst->stConfig.bySnmpMode != 0 && !AgentInstalled())
    return;
  ClearAlarm(ALARM_SNMP);
}

/* Events beyond the bound are dropped, oldest first, and counted in the log. */
void BoundTrapQueue() {
  int nDropped = 0;
  // GetAlarmMsgNbr counts the messages after the first, so adding 1 gives the queue length: with 5
  // queued it returns 4, and 4 + 1 is compared with the limit.
  while (GetAlarmMsgNbr(&stAlarmInfoTrap) + 1 > SNMP_TRAP_QUEUE_LIMIT) {
    delete ReadAlarmMSG(&stAlarmInfoTrap);
    ++nDropped;
  }
  if (nDropped > 0) {
    char szText[80];
    std::snprintf(szText, sizeof szText, "P_SNMP: trap queue full, %d alarm events dropped", nDropped);
    Log(LOG_LEVEL_ERROR, szText);
  }
}

void PublishTrapAlarms(tstSnmpThread *pst) {
  unsigned char abyAlarms[ALARM_MASK_LEN];
  // The 64-bit alarm word is split into 8 bytes and masked with the trap mask; the result is
  // stored in the configuration data at OFS_ALSTATE_SNMP.
  AlarmWordBytes(stAlarm.load(), abyAlarms);
  CalcAlarm(pst->stConfig.abyTrapMask, abyAlarms, pst->abyTrapAlarms);
  if (poConfigData != nullptr)
    poConfigData->SetConfigData(OFS_ALSTATE_SNMP, pst->abyTrapAlarms, ALARM_MASK_LEN, 0);
}

void StopAgents(tstSnmpThread *pst) {
  for (int n = 0; n < SNMP_AGENTS; ++n) {
    StopAppl(astSnmpAgents[n].pszPattern, SIGTERM);
    // A zeroed PID makes Supervise look the agent up anew by its pattern.
    pst->anAgentPid[n] = 0;
  }
}

void ReadHostname(char *pszOut) {
  // gethostname need not terminate a truncated name, so the last byte is set explicitly; the
  // buffer must hold SNMP_HOSTNAME_LEN + 1 bytes.
  std::memset(pszOut, 0, SNMP_HOSTNAME_LEN + 1);
  if (gethostname(pszOut, SNMP_HOSTNAME_LEN) != 0)
    pszOut[0] = '\0';
  pszOut[SNMP_HOSTNAME_LEN] = '\0';
}

bool UsersChanged(const tstSnmpThread *pst, const tstSnmpUserPW &stPW) {
  // True on the first run and whenever a user password differs from the copy kept after the last
  // successful write, so a write that failed is tried again by the next Configure.
  return !pst->bUsersWritten ||
         std::strncmp(pst->stConfig.szUserPW1, pst->szUserPW1, TXT_SNMP) != 0 ||
         std::strncmp(pst->stConfig.szUserPW2, pst->szUserPW2, TXT_SNMP) != 0 ||
         std::memcmp(&stPW, &pst->stInternalPW, sizeof stPW) != 0;
}

int Configure(tstSnmpThread *pst) {
  // Nothing is configured before ZEB_STATE_READY; the check repeats every READY_MS.
  if (!TestStateBits(lZEBState, ZEB_STATE_READY))
    return READY_MS;
  // The change bit is cleared before the settings are read, so a change that arrives during the
  // read sets it again and leads back here.
  ClearStateBits(lConfigChanged, CFG_CHANGED_SNMP);
  GetSNMPConfig(&pst->stConfig);
  tstSnmpUserPW stPW{};
  GetSnmpInternalPasswords(&stPW);
  if (UsersChanged(pst, stPW)) {
    // The master ends without saving its users (SIGKILL) before the
    // persistent file is replaced; it reads the new users when it starts.
    if (const pid_t nPid = GetApplPID(SNMPD_PATTERN); nPid != 0) {
      kill(nPid, SIGKILL);
      // Gives the killed master time to end before its persistent file is replaced.
      usleep(KILL_WAIT_MS * 1000);
    }
    // Zeroed so MasterCheck looks up the newly started master.
    pst->nMasterPid = 0;
    // The kept passwords are updated only when both files were written.
    if (WriteSNMPConf(pst->stConfig, true) == 1) {
      std::memcpy(pst->szUserPW1, pst->stConfig.szUserPW1, TXT_SNMP);
      std::memcpy(pst->szUserPW2, pst->stConfig.szUserPW2, TXT_SNMP);
      pst->stInternalPW = stPW;
      pst->bUsersWritten = true;
    }
    if (pst->stConfig.bySnmpMode != 0)
      RunSnmpInit("start");
  } else {
    // Without user changes, a running master is told to reload (SNMP on) or is stopped (SNMP off),
    // and an absent master is started if SNMP is on.
    WriteSNMPConf(pst->stConfig, false);
    const pid_t nPid = GetApplPID(SNMPD_PATTERN);
    pst->nMasterPid = 0;
    if (nPid != 0 && pst->stConfig.bySnmpMode != 0) {
      kill(nPid, SIGHUP); // re-reads its configuration
      pst->nMasterPid = nPid;
    } else if (nPid != 0) {
      RunSnmpInit("stop");
    } else if (pst->stConfig.bySnmpMode != 0) {
      RunSnmpInit("start"); // SNMP switched on
    }
  }
  // Wipes the stack copy of the internal passwords.
  std::memset(&stPW, 0, sizeof stPW);
  pst->nState = SNMP_MASTER_CHECK;
  // The wait gives a starting master time to come up before MasterCheck looks for it.
  return RESTART_MS;
}

int MasterCheck(tstSnmpThread *pst) {
  if (TestStateBits(lConfigChanged, CFG_CHANGED_SNMP)) {
    pst->nState = SNMP_CONFIGURE;
    return PASS_MS;
  }
  // With SNMP off this state repeats every CHECK_MS and the trap queue is emptied each time, so
  // events do not pile up.
  if (pst->stConfig.bySnmpMode == 0) {
    // No SNMP service: the master does not run, trap events are not sent.
    if (GetApplPID(SNMPD_PATTERN) != 0)
      RunSnmpInit("stop");
    pst->nMasterPid = 0;
    ClearSnmpAlarm(pst);
    ClearAlarmMSG(&stAlarmInfoTrap);
    return CHECK_MS;
  }
  // The master has to be found twice: first looked up by pattern here, then on the next pass
  // confirmed through /proc before the subagents are started.
  if (pst->nMasterPid == 0) {
    pst->nMasterPid = GetApplPID(SNMPD_PATTERN);
    if (pst->nMasterPid == 0) {
      SetAlarm(ALARM_SNMP);
      Log(LOG_LEVEL_ERROR, "P_SNMP: SNMPD failed");
      RunSnmpInit("restart");
      pst->nState = SNMP_CONFIGURE;
      return RESTART_MS;
    }
    // Events raised while the master was away stay queued for the subagent.
    ClearSnmpAlarm(pst);
    if (!pst->bVersionsShown) {
      FillVersionsData(); // the master's version file is written by its start
      pst->bVersionsShown = true;
    }
    return CHECK_MS;
  }
  // The remembered process is gone: the PID is dropped and the next pass, right away, looks it up
  // again.
  if (!SnmpProcRunning(pst->nMasterPid, SNMPD_PATTERN)) {
    pst->nMasterPid = 0;
    return 0;
  }
  // The WorkerSleep wait runs before the subagents are started.
  WorkerSleep(WRK_SNMP, CHECK_MS);
  for (const tstSnmpAgentInfo &stAgent : astSnmpAgents)
    StartAppl(stAgent.pszStart);
  PublishTrapAlarms(pst);
  ClearSnmpAlarm(pst);
  // Idle counts passes from zero again, and supervision starts with the master.
  pst->nSuperviseCount = 0;
  pst->nSuperviseCheck = CHECK_MASTER;
  pst->nState = SNMP_IDLE;
  return READY_MS;
}

int Idle(tstSnmpThread *pst) {
  if (TestStateBits(lConfigChanged, CFG_CHANGED_SNMP)) {
    StopAgents(pst);
    pst->nState = SNMP_CONFIGURE;
    return PASS_MS;
  }
  // Supervision begins after more than SUPERVISE_PASSES counted passes; with traps off each pass
  // waits PASS_MS, so at least about 3.1 s.
  if (pst->nSuperviseCount > SUPERVISE_PASSES) {
    ReadHostname(pst->szHostnameNow);
    pst->nSuperviseCheck = CHECK_MASTER;
    pst->nState = SNMP_SUPERVISE;
    return 0;
  }
  PublishTrapAlarms(pst);
  if (pst->stConfig.byTrapMode == 0) {
    ClearAlarmMSG(&stAlarmInfoTrap);
    ++pst->nSuperviseCount;
    return PASS_MS;
  }
  // With traps on, each idle pass tries to hand over one queued event.
  pst->nState = SNMP_HANDOVER_FREE;
  return 0;
}

int HandoverFree(tstSnmpThread *pst) {
  unsigned long lTrapState = 0;
  if (poConfigData != nullptr)
    poConfigData->GetConfigLong(OFS_TRAP_STATE, &lTrapState, 0);
  // A nonzero trap state means the previous event has not been taken yet; this counts as an idle
  // pass.
  if (lTrapState != 0) {
    ++pst->nSuperviseCount;
    pst->nState = SNMP_IDLE;
    return PASS_MS;
  }
  pst->nState = SNMP_HANDOVER;
  return 0;
}

int Handover(tstSnmpThread *pst) {
  tAlarmMSG *pstMsg = ReadAlarmMSG(&stAlarmInfoTrap);
  // An empty queue ends the handover and counts as a pass.
  if (pstMsg == nullptr) {
    ++pst->nSuperviseCount;
    pst->nState = SNMP_IDLE;
    return PASS_MS;
  }
  const int nAlarm = pstMsg->byNumber;
  // Events of alarms outside the trap mask, or past ALARM_BIT_COUNT, are dropped and the next one
  // is taken at once; alarm 25, for example, is bit 1 of mask byte 3.
  if (nAlarm >= ALARM_BIT_COUNT || (pst->stConfig.abyTrapMask[nAlarm / 8] & (1u << (nAlarm % 8))) == 0) {
    delete pstMsg;
    return 0;
  }
  if (poConfigData != nullptr) {
    unsigned char abyMessage[TRAP_MESSAGE_LEN] = {};
    // At most 59 name bytes are copied into the zeroed 60-byte field, so the message always ends
    // with a zero byte.
    std::memcpy(abyMessage, pstMsg->szName, strnlen(pstMsg->szName, TRAP_MESSAGE_LEN - 1));
    poConfigData->SetConfigLong(OFS_TRAP_ERRORNBR, static_cast<unsigned long>(nAlarm), 0);
    poConfigData->SetConfigLong(OFS_TRAP_ERRORSTATE, pstMsg->bSet ? 1 : 0, 0);
    poConfigData->SetConfigLong(OFS_TRAP_ERRORTIME, static_cast<unsigned long>(pstMsg->stTime.tv_sec), 0);
    poConfigData->SetConfigData(OFS_TRAP_MESSAGE, abyMessage, TRAP_MESSAGE_LEN, 0);
    // The trap state is set last, after every field of the event is written.
    poConfigData->SetConfigLong(OFS_TRAP_STATE, 1, 0);
  }
  delete pstMsg;
  pst->nState = SNMP_IDLE;
  return HANDOVER_MS;
}

/* Restart of the master after the host name changed: the new name goes
 * into its configuration. The master restarts, the subagents end, the
 * master restarts again; state 0 writes the new name and state 1 starts
 * the subagents again. */
int HostnameChanged(tstSnmpThread *pst) {
  Log(LOG_LEVEL_INFO, "P_SNMP: Hostname changed");
  // The new name becomes the remembered one, so the change leads to one restart only.
  std::memcpy(pst->szHostname, pst->szHostnameNow, sizeof pst->szHostname);
  RunSnmpInit("restart");
  StopAgents(pst);
  RunSnmpInit("restart");
  pst->nMasterPid = 0;
  pst->nState = SNMP_CONFIGURE;
  return RESTART_MS;
}

/* One check per pass: the master, each subagent, then the host name. */
int Supervise(tstSnmpThread *pst) {
  if (pst->nSuperviseCheck == CHECK_MASTER) {
    // A remembered master that no longer matches is dropped; the next pass looks it up by pattern.
    if (pst->nMasterPid != 0 && !SnmpProcRunning(pst->nMasterPid, SNMPD_PATTERN)) {
      pst->nMasterPid = 0;
      return 0;
    }
    if (pst->nMasterPid == 0)
      pst->nMasterPid = GetApplPID(SNMPD_PATTERN);
    // Without a master the state machine goes to Recover.
    if (pst->nMasterPid == 0) {
      Log(LOG_LEVEL_ERROR, "P_SNMP: SNMPD failed 1");
      pst->nState = SNMP_RECOVER;
      return 0;
    }
    pst->nSuperviseCheck = CHECK_COMMON;
    return 0;
  }
  if (pst->nSuperviseCheck == CHECK_COMMON || pst->nSuperviseCheck == CHECK_ZEB) {
    const int nAgent = pst->nSuperviseCheck == CHECK_COMMON ? SNMP_AGENT_COMMON : SNMP_AGENT_ZEB;
    pid_t &nPid = pst->anAgentPid[nAgent];
    // Same scheme as the master: a dead remembered PID is dropped and looked up again on the next
    // pass.
    if (nPid != 0 && !SnmpProcRunning(nPid, astSnmpAgents[nAgent].pszPattern)) {
      nPid = 0;
      return 0;
    }
    if (nPid == 0)
      nPid = GetApplPID(astSnmpAgents[nAgent].pszPattern);
    if (nPid == 0) {
      // With the program installed, a missing agent leads to Recover.
      if (AgentInstalled()) {
        Log(LOG_LEVEL_ERROR, astSnmpAgents[nAgent].pszFailed);
        pst->nState = SNMP_RECOVER;
        return 0;
      }
      // Without its program a restart cannot help: the alarm stands and the
      // master keeps serving.
      if (!pst->abAgentAbsent[nAgent]) {
        Log(LOG_LEVEL_ERROR, astSnmpAgents[nAgent].pszFailed);
        pst->abAgentAbsent[nAgent] = true;
      }
      SetAlarm(ALARM_SNMP);
    } else {
      pst->abAgentAbsent[nAgent] = false;
    }
    ++pst->nSuperviseCheck;
    return 0;
  }
  // szHostnameNow was read by Idle when supervision began.
  if (std::strncmp(pst->szHostname, pst->szHostnameNow, SNMP_HOSTNAME_LEN) != 0)
    return HostnameChanged(pst);
  // A full round ends here and Idle counts passes from zero.
  pst->nSuperviseCount = 0;
  pst->nState = SNMP_IDLE;
  return 0;
}

int Recover(tstSnmpThread *pst) {
  SetAlarm(ALARM_SNMP);
  RunSnmpInit("restart");
  StopAgents(pst);
  pst->nMasterPid = 0;
  pst->nState = SNMP_CONFIGURE;
  return RESTART_MS;
}
} // namespace

void InitSnmpThread(tstSnmpThread *pst) {
  // Zeroing leaves bUsersWritten false, so the first Configure always writes the users.
  std::memset(pst, 0, sizeof *pst);
  pst->nState = SNMP_CONFIGURE;
  ReadHostname(pst->szHostname);
}

int SnmpStep(tstSnmpThread *pst) {
  // The trap queue is bounded on every step, whatever the state.
  BoundTrapQueue();
  switch (pst->nState) {
  case SNMP_CONFIGURE:
    return Configure(pst);
  case SNMP_MASTER_CHECK:
    return MasterCheck(pst);
  case SNMP_IDLE:
    return Idle(pst);
  case SNMP_HANDOVER_FREE:
    return HandoverFree(pst);
  case SNMP_HANDOVER:
    return Handover(pst);
  case SNMP_SUPERVISE:
    return Supervise(pst);
  case SNMP_RECOVER:
    return Recover(pst);
  default:
    // An unknown state starts again with Configure.
    pst->nState = SNMP_CONFIGURE;
    return 0;
  }
}

void EndSnmpThread(tstSnmpThread *pst) {
  StopAgents(pst);
  RunSnmpInit("stop");
  pst->nMasterPid = 0;
  // The remembered passwords are wiped when the thread ends.
  std::memset(pst->szUserPW1, 0, sizeof pst->szUserPW1);
  std::memset(pst->szUserPW2, 0, sizeof pst->szUserPW2);
  std::memset(&pst->stInternalPW, 0, sizeof pst->stInternalPW);
}

void *P_SNMP(void *) {
  // Static, so the thread state does not live on the thread's stack.
  static tstSnmpThread stThread;
  InitSnmpThread(&stThread);
  while (WorkerRunning(WRK_SNMP)) {
    int nWaitMs = SnmpStep(&stThread);
    // Long waits in slices: the liveness counter stays far below its limit.
    for (;;) {
      SnmpAlive();
      if (nWaitMs <= 0 || !WorkerRunning(WRK_SNMP))
        break;
      // For example, 5000 ms becomes ten waits of 500 ms, with SnmpAlive before each; a return of
      // 0 means no wait, only one SnmpAlive.
      const int nSlice = nWaitMs < READY_MS ? nWaitMs : READY_MS;
      WorkerSleep(WRK_SNMP, nSlice);
      nWaitMs -= nSlice;
    }
  }
  EndSnmpThread(&stThread);
  return nullptr;
}
