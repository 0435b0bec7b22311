/*
 * The mail thread P_Mail: takes the alarm events from the mail queue, sends
 * those selected by the mail mask through the mail client, retries failed
 * deliveries and raises alarm 24 after ten failed attempts.
 */
#ifndef MAIL_H
#define MAIL_H

#include <sys/time.h>

#include "configrecords.h"
#include "notify/mailclient.h"
#include "supervise/alarmfifo.h"

inline constexpr int MAIL_ATTEMPTS = 10;
inline constexpr int MAIL_WAIT_PASSES = 600;        /* about one minute */
inline constexpr int MAIL_WAIT_PASSES_ALARM = 6000; /* about ten minutes */
inline constexpr int MAIL_QUEUE_LIMIT = 50;

enum teMailState { MAIL_WAIT_READY = 0, MAIL_IDLE_CHECK = 1, MAIL_TAKE = 2, MAIL_SEND = 3, MAIL_ARM = 4,
                   MAIL_RESULT = 5 };

struct tstMailThread {
  int nState;
  tAlarmMSG *pstMsg;      /* the message being delivered, owned here */
  unsigned char byAttempt;
  int nWait;              /* passes left before the next attempt */
  tstMailConfig stMail;
};

/* Writes the mail text and starts the client once; 0, or -1 when nothing
 * was started. */
int PrepAndSendMail(tstMailConfig *pstMail, unsigned char byNumber, unsigned char bySet, char *pszName,
                    struct timeval stTime);
/* 1 when the client's log reports success; an ended log is moved aside. */
int CheckMailSent();

void InitMailThread(tstMailThread *pstThread);
/* One pass of the thread; the time to wait after it in milliseconds. */
int MailStep(tstMailThread *pstThread);
/* Releases the current message and ends a running client. */
void EndMailThread(tstMailThread *pstThread);

#endif
