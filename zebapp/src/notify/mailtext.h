/*
 * The alarm mail's pure parts: the mail text, the argument list of the
 * mail client and the reading of the client's log.
 */
#ifndef MAILTEXT_H
#define MAILTEXT_H

#include <ctime>
#include <string>
#include <vector>

#include "configrecords.h"

inline constexpr const char *MAIL_SUBJECT = "ZEB Alarm";
inline constexpr const char *MAIL_TEXT_FILE = "/ram/mail.txt";
inline constexpr const char *MAILSEND_OUTPUT_FILE = "/ram/mailsend.txt";
inline constexpr const char *MAILSEND_DONE_FILE = "/ram/mailsend.err";
inline constexpr const char *MAILSEND_PROGRAM = "mailsend";
/* The client takes the SMTP password from this environment variable, never
 * from its command line. */
inline constexpr const char *MAILSEND_PASSWORD_ENV = "MAILSEND_PASSWORD";
inline constexpr const char *MAIL_OK_MARK = "Mail sent successfully";
inline constexpr const char *MAIL_ERROR_MARK = "Error:";

/* The three lines of the mail for an event at the broken-down local time,
 * each ended by CR LF. */
std::string BuildMailText(int nAlarm, bool bSet, const char *pszName, const struct tm &stLocal,
                          const char *pszHostname, const char *pszIPv4);

/* The client's arguments (without the program name) for the settings and
 * the mail text. Empty, with the error text in *ppszError, when a required
 * field is missing or a field would carry a line break into a header. */
std::vector<std::string> BuildMailArgs(const tstMailConfig &stMail, const std::string &sText, const char **ppszError);

/* True when the text holds a carriage return or a line feed. */
bool HasLineBreak(const char *pszText);

/* What the client's log says. */
struct tstMailLogResult {
  bool bSuccess;
  bool bError;
  std::vector<std::string> vErrorLines; /* each line holding "Error:" */
};
tstMailLogResult ParseMailLog(const std::string &sLog);

#endif
