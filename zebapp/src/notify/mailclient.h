/*
 * The mail client as a child process: started without a shell, its
 * password in its environment only, polled without blocking and killed
 * when it runs past its time bound.
 */
#ifndef MAILCLIENT_H
#define MAILCLIENT_H

#include <sys/types.h>

#include <string>
#include <vector>

/* Longest run of one client (its SMTP time-outs fit inside). */
inline constexpr int MAIL_CLIENT_MAX_SECONDS = 50;

struct tstMailClient {
  pid_t nPid;       /* 0 = none running */
  long lStartMs;    /* monotonic start time */
};

/* Starts the program (found through PATH) with the arguments; the password,
 * when not empty, is in MAILSEND_PASSWORD of its environment. 0, or -1 when
 * it cannot be started. A client still running is ended first. */
int StartMailClient(tstMailClient *pstClient, const char *pszProgram, const std::vector<std::string> &vArgs,
                    const char *pszPassword);
/* Collects an ended client and kills one past its bound; true while one
 * runs. Never blocks longer than the kill of an overdue client. */
bool PollMailClient(tstMailClient *pstClient);
/* Kills and collects a running client. */
void StopMailClient(tstMailClient *pstClient);

#endif
