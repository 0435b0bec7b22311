/*
 * Runs the alarm mail thread as a state machine. P_Mail calls MailStep in a loop and sleeps for
 * the time each pass returns. MailStep waits for the ready state, reads the mail settings, takes
 * events from the mail queue and filters them by the mail mask. Each event goes to
 * PrepAndSendMail, which writes the text and starts the client. CheckMailSent then reads the
 * client's log to decide success, and MailStep waits and retries before raising ALARM_MAIL. The
 * one client record, stClient, is shared by these functions and polled on every pass, so a
 * finished client is collected and an overdue one is killed.
 */
#include "notify/mail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "alarms.h"
#include "langtable.h"
#include "netadmin.h"
#include "notify/mailtext.h"
#include "supervise/alarmlog.h"
#include "workers.h"
#include "zebconf.h"
#include "zeblog.h"
#include "zebstate.h"

namespace {
/* The client of the current attempt; used by the mail thread only. */
tstMailClient stClient{0, 0};

// These are the pauses MailStep returns: the short one while a message is in hand, the long one
// when idle or after a full round of failed attempts.
constexpr int PASS_MS = 100;
constexpr int LONG_PASS_MS = 1000;

/* The IPv4 address for the mail's host name line. */
std::string MailIPv4() {
  char szDHCP[8];
  // DHCP counts as on when the setting cannot be read or does not start with '0'. Only a static
  // setup uses the configured address, which becomes empty if it cannot be read.
  const bool bDHCP = !ReadConfigFileText("NETWORK", "DHCP", szDHCP, sizeof szDHCP) || szDHCP[0] != '0';
  if (!bDHCP) {
    char szIP[64];
    if (!ReadConfigFileText("NETWORK", "IPAddress_V4", szIP, sizeof szIP))
      szIP[0] = '\0';
    return szIP;
  }
  tstNetworkData stData{};
  if (GetNetworkData("eth0", &stData) == -1)
    return "0.0.0.0";
  return stData.szIPAddress;
}

/* Writes the text into a new file (an old one or a link in its place is
 * removed first, never followed); false after the message. */
bool WriteMailText(const std::string &sText) {
  if (unlink(MAIL_TEXT_FILE) != 0 && errno != ENOENT) {
    std::perror("PrepAndSendMail fopen MAIL_TEXT_FILE");
    return false;
  }
  int nFd = open(MAIL_TEXT_FILE, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (nFd == -1) {
    std::perror("PrepAndSendMail fopen MAIL_TEXT_FILE");
    return false;
  }
  // A short write counts as a failure, the same as an error.
  bool bOk = write(nFd, sText.data(), sText.size()) == static_cast<ssize_t>(sText.size());
  if (!bOk)
    std::perror("PrepAndSendMail write MAIL_TEXT_FILE");
  close(nFd);
  return bOk;
}

void FreeMessage(tstMailThread *pstThread) {
  delete pstThread->pstMsg;
  pstThread->pstMsg = nullptr;
}

bool InMailmask(const tstMailConfig &stMail, int nAlarm) {
  // Tests bit nAlarm % 8 of byte nAlarm / 8, so alarm 24 is bit 0 of byte 3. Numbers outside 0 to
  // ALARM_BIT_COUNT - 1 are never mailed.
  return nAlarm >= 0 && nAlarm < ALARM_BIT_COUNT && (stMail.abyMailmask[nAlarm / 8] & (1u << (nAlarm % 8))) != 0;
}
} // namespace

int PrepAndSendMail(tstMailConfig *pstMail, unsigned char byNumber, unsigned char bySet, char *pszName,
                    struct timeval stTime) {
  struct tm stLocal{};
  AlarmLocalTime(stTime.tv_sec, &stLocal);
  // A bySet of 1 gives the set text; any other value gives the clear text.
  std::string sText = BuildMailText(byNumber, bySet == 1, pszName, stLocal, pstMail->szHostname, MailIPv4().c_str());
  if (!WriteMailText(sText))
    return -1;
  const char *pszError = nullptr;
  std::vector<std::string> vArgs = BuildMailArgs(*pstMail, sText, &pszError);
  if (pszError != nullptr) {
    PrintLogMsg(LOG_LEVEL_ERROR, pszError);
    return -1;
  }
  // The old log is removed so that CheckMailSent reads only the log of this attempt.
  if (unlink(MAILSEND_OUTPUT_FILE) != 0 && errno != ENOENT)
    std::perror("PrepAndSendMail unlink MAILSEND_OUTPUT_FILE");
  // The password is handed over only when an authentication mode is set; an empty one adds nothing
  // to the client's environment. A return of 0 means the client started, not that the mail was
  // delivered.
  if (StartMailClient(&stClient, MAILSEND_PROGRAM, vArgs, pstMail->byAuthMode != 0 ? pstMail->szPassword : "") != 0)
    return -1;
  return 0;
}

int CheckMailSent() {
  // Polls first, so a finished client is collected and an overdue one killed before the log is
  // read.
  PollMailClient(&stClient);
  struct stat stInfo;
  // No log yet counts as not sent, and the caller keeps waiting.
  if (lstat(MAILSEND_OUTPUT_FILE, &stInfo) != 0)
    return 0;
  int nFd = open(MAILSEND_OUTPUT_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (nFd == -1) {
    std::perror("CheckMailSent fopen MAILSEND_OUTPUT_FILE");
    return 0;
  }
  std::string sLog;
  char abyBuf[4096];
  ssize_t n;
  // Reading stops once 64 KiB are collected, so the text can exceed that by less than one buffer.
  while ((n = read(nFd, abyBuf, sizeof abyBuf)) > 0 && sLog.size() < 65536)
    sLog.append(abyBuf, static_cast<size_t>(n));
  close(nFd);
  tstMailLogResult stResult = ParseMailLog(sLog);
  for (const std::string &sLine : stResult.vErrorLines) {
    // Each error line is logged cut to fit 100 bytes together with its prefix.
    char szText[100];
    std::snprintf(szText, sizeof szText, "P_Mail: %s", sLine.c_str());
    PrintLogMsg(LOG_LEVEL_ERROR, szText);
  }
  // A finished log, successful or failed, is renamed so that the next check starts from no log.
  if (stResult.bSuccess || stResult.bError) {
    if (rename(MAILSEND_OUTPUT_FILE, MAILSEND_DONE_FILE) != 0)
      std::perror("CheckMailSent rename");
  }
  return stResult.bSuccess ? 1 : 0;
}

void InitMailThread(tstMailThread *pstThread) {
  pstThread->nState = MAIL_WAIT_READY;
  pstThread->pstMsg = nullptr;
  pstThread->byAttempt = 0;
  pstThread->nWait = 0;
  std::memset(&pstThread->stMail, 0, sizeof pstThread->stMail);
}

void EndMailThread(tstMailThread *pstThread) {
  FreeMessage(pstThread);
  StopMailClient(&stClient);
}

int MailStep(tstMailThread *pstThread) {
  PollMailClient(&stClient);
  switch (pstThread->nState) {
  case MAIL_WAIT_READY:
    // Polls every 500 ms until the ready state is set.
    if (!TestStateBits(lZEBState, ZEB_STATE_READY))
      return 500;
    GetMAILConfig(&pstThread->stMail);
    pstThread->nState = MAIL_IDLE_CHECK;
    return PASS_MS;
  case MAIL_IDLE_CHECK:
    // A settings change rereads the settings, clears ALARM_MAIL and checks the state again at
    // once.
    if (TestStateBits(lConfigChanged, CFG_CHANGED_MAIL)) {
      ClearStateBits(lConfigChanged, CFG_CHANGED_MAIL);
      GetMAILConfig(&pstThread->stMail);
      ClearAlarm(ALARM_MAIL);
      return 0;
    }
    // Mode 1 enables mailing. With any other mode, ClearAlarmMSG and ClearAlarm run on each
    // one-second pass.
    if (pstThread->stMail.byMode == 1) {
      pstThread->nState = MAIL_TAKE;
      return PASS_MS;
    }
    ClearAlarmMSG(&stAlarmInfoMail);
    ClearAlarm(ALARM_MAIL);
    return LONG_PASS_MS;
  case MAIL_TAKE:
    if (CheckAlarmMSG(&stAlarmInfoMail)) {
      FreeMessage(pstThread);
      pstThread->pstMsg = ReadAlarmMSG(&stAlarmInfoMail);
      pstThread->byAttempt = 0;
      // A read that yields no message stays in MAIL_TAKE.
      pstThread->nState = pstThread->pstMsg != nullptr ? MAIL_SEND : MAIL_TAKE;
      return PASS_MS;
    }
    if (!TestAlarm(ALARM_MAIL)) {
      pstThread->nState = MAIL_IDLE_CHECK;
      return PASS_MS;
    }
    // While ALARM_MAIL is set and the queue is empty, a message about ALARM_MAIL itself is made.
    // With no wait and no attempts counted, MAIL_RESULT sends it at once, and its delivery clears
    // the alarm.
    FreeMessage(pstThread);
    pstThread->pstMsg = new (std::nothrow) tAlarmMSG{};
    if (pstThread->pstMsg == nullptr)
      return PASS_MS;
    {
      char szName[ALARM_NAME_LEN + 1];
      GetAlarmName(ALARM_MAIL, szName);
      // The message is zero-initialised, so its last byte stays the terminator.
      std::strncpy(pstThread->pstMsg->szName, szName, sizeof pstThread->pstMsg->szName - 1);
    }
    pstThread->pstMsg->byNumber = ALARM_MAIL;
    pstThread->pstMsg->bSet = true;
    gettimeofday(&pstThread->pstMsg->stTime, nullptr);
    pstThread->nWait = 0;
    pstThread->byAttempt = 0;
    pstThread->nState = MAIL_RESULT;
    return 0;
  case MAIL_SEND:
    if (pstThread->pstMsg == nullptr) {
      pstThread->nState = MAIL_TAKE;
      return PASS_MS;
    }
    // Events outside the mask are dropped without any attempt.
    if (!InMailmask(pstThread->stMail, pstThread->pstMsg->byNumber)) {
      FreeMessage(pstThread);
      pstThread->nState = MAIL_TAKE;
      return PASS_MS;
    }
    ++pstThread->byAttempt;
    // The result is not checked. A client that did not start leaves no success log, so MAIL_RESULT
    // waits and retries as after a failed delivery.
    PrepAndSendMail(&pstThread->stMail, pstThread->pstMsg->byNumber, pstThread->pstMsg->bSet ? 1 : 0,
                    pstThread->pstMsg->szName, pstThread->pstMsg->stTime);
    pstThread->nState = MAIL_ARM;
    return PASS_MS;
  case MAIL_ARM:
    // Waits 600 passes of at least 100 ms before the next attempt, or 6000 while ALARM_MAIL is
    // already set.
    pstThread->nWait = TestAlarm(ALARM_MAIL) ? MAIL_WAIT_PASSES_ALARM : MAIL_WAIT_PASSES;
    pstThread->nState = MAIL_RESULT;
    return 0;
  case MAIL_RESULT:
    if (TestStateBits(lConfigChanged, CFG_CHANGED_MAIL)) {
      FreeMessage(pstThread);
      pstThread->nState = MAIL_IDLE_CHECK;
      return LONG_PASS_MS;
    }
    // Above 50 queued events the oldest is dropped on each pass, with no pause, until 50 remain.
    if (GetAlarmMsgNbr(&stAlarmInfoMail) > MAIL_QUEUE_LIMIT) {
      PrintLogMsg(LOG_LEVEL_ERROR, "P_Mail: Too much alarm messages");
      delete ReadAlarmMSG(&stAlarmInfoMail);
      return 0;
    }
    if (CheckMailSent() == 1) {
      FreeMessage(pstThread);
      ClearAlarm(ALARM_MAIL);
      pstThread->nState = MAIL_TAKE;
      return PASS_MS;
    }
    if (pstThread->nWait > 0) {
      --pstThread->nWait;
      return PASS_MS;
    }
    // Attempts 1 to 9 each lead back to MAIL_SEND. After the tenth, ALARM_MAIL is set, the count
    // restarts and the same message is tried again after one second, now with the longer waits.
    if (pstThread->byAttempt < MAIL_ATTEMPTS) {
      pstThread->nState = MAIL_SEND;
      return PASS_MS;
    }
    SetAlarm(ALARM_MAIL);
    pstThread->byAttempt = 0;
    pstThread->nState = MAIL_SEND;
    return LONG_PASS_MS;
  default:
    pstThread->nState = MAIL_WAIT_READY;
    return 0;
  }
}

void *P_Mail(void *) {
  tstMailThread stThread;
  InitMailThread(&stThread);
  while (WorkerRunning(WRK_MAIL)) {
    int nWaitMs = MailStep(&stThread);
    // The watchdog counter is reset on every pass unless the worker is frozen.
    if (!WorkerFrozen(WRK_MAIL))
      nP_MailWD.store(0);
    if (nWaitMs > 0)
      WorkerSleep(WRK_MAIL, nWaitMs);
  }
  // When the worker ends, the message is freed and any client still running is killed.
  EndMailThread(&stThread);
  return nullptr;
}
