/*
 * The notifications of a module: definitions read from its NOTIFICATION-TYPE
 * objects (the REFERENCE clause names the kind and the shared-data fields to
 * watch), the checks run at every pass of the main loop and the sending
 * through the master agent.
 */
#ifndef KIROSNMPD_NOTIFY_H
#define KIROSNMPD_NOTIFY_H

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>
#include <vector>

enum teNotifyKind : int {
  NOTIFY_STARTUP = 0,
  NOTIFY_SHUTDOWN,
  NOTIFY_STATUS,
  NOTIFY_ALIVE,
  NOTIFY_ALARM,
  NOTIFY_CFGCHANGE,
  NOTIFY_KIND_COUNT
};

inline constexpr int NOTIFY_MAX_OBJECTS = 256;
inline constexpr int NOTIFY_MAX_WATCHED = 30;
inline constexpr int NOTIFY_MAX_NAME = 255;

struct tstNotifyWatch {
  int nLength;
  int nOffset;
  unsigned char *pbyCopy;
  char szName[NOTIFY_MAX_NAME + 1];
};

/* The identifiers are held at their own length: a definition costs what its
 * OBJECTS clause names, not the room of the longest possible one. */
struct tstNotifyDef {
  std::vector<oid> vOid;                  /* empty: not defined */
  std::vector<std::vector<oid>> vObjects; /* the OBJECTS, in their order */
  tstNotifyWatch *pastWatch;              /* the kind's watched entries */
  int nWatched;
};

/* Hands a finished varbind list to the agent library; replaceable by tests.
 * The list is freed by the caller afterwards. */
extern void (*pfnNotifySend)(netsnmp_variable_list *pstVars);
/* The agent's uptime in hundredths of seconds; replaceable by tests. */
extern long (*pfnNotifyUptime)();

/* Forgets all definitions (start of the module initialisation). */
void ClearNotifyDefs();
/* Reads the definition of a NOTIFICATION-TYPE node (LoadOIDs hook). */
void ReadNotifyDef(struct tree *pstNode, void *pUser);
/* Reads a definition from its parts: identifier, OBJECTS labels, clause. */
void ReadNotifyDefParts(const oid *aOid, size_t nOidLen, const char *const *apszObjects, int nObjects,
                        const char *pszReference);
const tstNotifyDef *GetNotifyDef(int nKind);

void SendStartupNotification();
void SendShutdownNotification();
/* The checks of one main-loop pass: status, alive, alarm, configuration. */
void RunNotifyChecks();
void CheckStatusNotification();
void CheckAliveNotification();
void CheckAlarmNotification();
void CheckCfgChangeNotification();

/* Releases the remembered copies. */
void shutdown_notify();

#endif
