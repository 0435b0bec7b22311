/*
 * The command line of the mail client: the options the alarm mail uses,
 * read into one record. The SMTP password is never an option: it comes from
 * the environment variable MAILSEND_PASSWORD.
 */
#ifndef MAILSEND_ARGS_H
#define MAILSEND_ARGS_H

#include <string>
#include <vector>

inline constexpr const char *MAILSEND_PASSWORD_VAR = "MAILSEND_PASSWORD";
/* A trust anchor for the server's certificate besides the system's. */
inline constexpr const char *MAILSEND_CA_FILE = "/etc/ssl/mailsend-ca.pem";

enum teAuth { AUTH_NONE, AUTH_ANY, AUTH_PLAIN, AUTH_LOGIN, AUTH_CRAM_MD5 };

struct tstMailsendArgs {
  std::string sServer;
  int nPort;                        /* 25 unless given */
  std::vector<std::string> vTo;     /* the comma-separated receivers */
  std::string sFrom;
  std::string sReplyTo;
  std::string sSubject;
  std::string sName;                /* the sender's name */
  bool bStartTLS;
  teAuth eAuth;
  std::string sUser;
  std::string sMessage;             /* the body, as given */
  std::string sLogFile;
};

/* Reads the options (argv without the program name); empty on success,
 * else the reason. Texts that would go into a header or an SMTP command
 * may not hold a line break. */
std::string ParseMailsendArgs(const std::vector<std::string> &vArgs, tstMailsendArgs *pstArgs);

/* The message as sent: header lines, a blank line, the body; CR LF line
 * ends throughout. tDate is the Date header's time. */
std::string BuildMessage(const tstMailsendArgs &stArgs, long tDate);

/* "smtp://host:port" (an IPv6 literal in brackets). */
std::string SmtpUrl(const tstMailsendArgs &stArgs);

#endif
