/*
 * The alarm message queue: one event (alarm set or cleared) per message, one
 * producer (the supervisor) and one consumer per queue (mail thread, SNMP
 * thread). Push and pop exclude each other through the busy flag.
 */
#ifndef ALARMFIFO_H
#define ALARMFIFO_H

#include <sys/time.h>

#include <atomic>

inline constexpr int ALARM_MSG_NAME_LEN = 64;

struct tAlarmMSG {
  char szName[ALARM_MSG_NAME_LEN]; /* at most 22 characters */
  unsigned char byNumber;
  bool bSet;                       /* true = set, false = cleared */
  struct timeval stTime;
};

struct tAlarmMSGNode {
  tAlarmMSG *pstMsg;
  tAlarmMSGNode *pstNext;
};

struct tAlarmMSGFifo {
  tAlarmMSGNode *pstHead;
  tAlarmMSGNode *pstTail;
  std::atomic_flag byBusy;
};

extern tAlarmMSGFifo stAlarmInfoMail;
extern tAlarmMSGFifo stAlarmInfoTrap;

void InitMsgFifo(tAlarmMSGFifo *pstFifo);
/* Appends the message (the queue owns it from now on). */
void WriteAlarmMSG(tAlarmMSGFifo *pstFifo, tAlarmMSG *pstMsg);
/* Removes and returns the oldest message (the caller owns it), or null. */
tAlarmMSG *ReadAlarmMSG(tAlarmMSGFifo *pstFifo);
bool CheckAlarmMSG(tAlarmMSGFifo *pstFifo);
/* Number of queued messages after the first one. */
int GetAlarmMsgNbr(tAlarmMSGFifo *pstFifo);
/* Removes and frees every queued message. */
void ClearAlarmMSG(tAlarmMSGFifo *pstFifo);
/* Builds a message with the alarm's name and appends it. */
void FillAlarmMsg(tAlarmMSGFifo *pstFifo, unsigned char byNumber, bool bSet, const struct timeval &stTime);

#endif
