/*
 * One poll pass of the configuration thread over the change fields of the
 * configuration groups: a group whose _CHANGED byte is 1 is saved into
 * /etc/zeb.conf and announced to the worker threads, one with 2 is refilled
 * from the file (its edits are thrown away).
 */
#ifndef CONFIGCHANGE_H
#define CONFIGCHANGE_H

#include <cstdint>

#include "configkeys.h"

/* The groups in the order the thread looks at them. */
enum teChangeStep : unsigned char {
  CHG_TIME,
  CHG_DCF,
  CHG_TZSERVER,
  CHG_NTP,
  CHG_GEN,
  CHG_AL,
  CHG_MAIL,
  CHG_SNMP,
  CHG_NW,
  CHG_SERVICE,
  CHG_STEP_COUNT
};

struct tstChangeStep {
  teChangeStep eStep;
  teConfigGroup eGroup;                /* saved on apply, filled on discard */
  const tstChangeFields *pstOwnFields; /* a page's own change fields; null: the group's */
  const char *pszApplyLog;             /* info line of an apply */
  uint32_t lBits;                      /* lConfigChanged bits set by an apply */
};

extern const tstChangeStep astChangeSteps[CHG_STEP_COUNT];

/* The change fields a step reads and completes: its own, else its group's. */
const tstChangeFields &StepFields(const tstChangeStep &stStep);

/* What an apply sets off elsewhere in the daemon; unset entries are skipped. */
struct tstChangeHooks {
  /* The time-zone server sends one empty table (nSendEmptyTZTable = 1). */
  void (*pfnSendEmptyTZTable)();
  /* After a general apply: reload the language table and refill versions. */
  void (*pfnGeneralApplied)();
  /* Ask the DHCP client to renew its lease. */
  void (*pfnRenewDHCP)();
  /* After a network apply: re-read the network record, reset the interface,
   * wait, apply the network configuration, re-evaluate the initial one. */
  void (*pfnNetworkApplied)();
  /* After a services apply: re-read the services record and apply it. */
  void (*pfnServicesApplied)();
};

void SetChangeHooks(const tstChangeHooks *pstHooks);

/* The network set-up again after a restore (the network apply hook). */
void ReapplyNetwork();

/* Looks at one group; true when it applied or discarded something. */
bool ProcessChangeStep(teChangeStep eStep);
/* One pass over all groups in order; the number of groups acted on. */
int ProcessConfigChanges();

#endif
