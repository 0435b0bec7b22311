/*
 * The SNMP thread P_SNMP: keeps the master agent snmpd configured, running
 * and supervised, starts and supervises the two subagent instances, and
 * hands the alarm events selected for traps one at a time to the subagent.
 */
#ifndef SNMPAGENT_H
#define SNMPAGENT_H

#include <sys/types.h>

#include "configrecords.h"
#include "snmp/snmpconf.h"

inline constexpr const char *SNMPD_PATTERN = "/usr/sbin/snmpd";
inline constexpr const char *SNMP_INIT_SCRIPT = "/etc/init.d/snmp";
inline constexpr const char *SNMP_SUBAGENT_PROGRAM = "/zebapp/bin/kiro-snmpd";
/* Events waiting in the trap queue beyond this are dropped, oldest first. */
inline constexpr int SNMP_TRAP_QUEUE_LIMIT = 64;

enum teSnmpAgent { SNMP_AGENT_COMMON, SNMP_AGENT_ZEB, SNMP_AGENTS };

struct tstSnmpAgentInfo {
  const char *pszStart;   /* start command */
  const char *pszPattern; /* process pattern */
  const char *pszFailed;  /* supervision message */
};
extern const tstSnmpAgentInfo astSnmpAgents[SNMP_AGENTS];

enum teSnmpState { SNMP_CONFIGURE = 0, SNMP_MASTER_CHECK = 1, SNMP_IDLE = 2, SNMP_SUPERVISE = 3, SNMP_RECOVER = 4,
                   SNMP_HANDOVER_FREE = 5, SNMP_HANDOVER = 6 };

struct tstSnmpThread {
  int nState;
  pid_t nMasterPid;
  pid_t anAgentPid[SNMP_AGENTS];
  int nSuperviseCount;
  int nSuperviseCheck;             /* next check of state 3: master, agents, host name */
  bool bUsersWritten;              /* the persistent file was written by this thread */
  char szUserPW1[TXT_SNMP];        /* passwords last written */
  char szUserPW2[TXT_SNMP];
  tstSnmpUserPW stInternalPW;
  char szHostname[SNMP_HOSTNAME_LEN + 1];
  char szHostnameNow[SNMP_HOSTNAME_LEN + 1];
  unsigned char abyTrapAlarms[ALARM_MASK_LEN];
  bool abAgentAbsent[SNMP_AGENTS]; /* logged as missing while its program is not installed */
  bool bVersionsShown;
  tstSNMPConfig stConfig;
};

/* Runs the init script with its action ("start", "restart", "stop") and
 * waits for it in short slices that keep the thread alive. 0, or -1. */
int RunSnmpInit(const char *pszAction);
/* True while the process exists and its command line still begins with
 * the pattern (less its last character, as GetApplPID compares). */
bool SnmpProcRunning(pid_t nPid, const char *pszPattern);
/* Zeroes the thread's liveness counter. */
void SnmpAlive();

void InitSnmpThread(tstSnmpThread *pst);
/* One pass of the thread; the time to wait after it in milliseconds. */
int SnmpStep(tstSnmpThread *pst);
/* Stops the subagents and the master. */
void EndSnmpThread(tstSnmpThread *pst);

#endif
