/*
 * The password of the system user "zeb" in /etc/passwd.
 */
#ifndef DISC_PASSWD_H
#define DISC_PASSWD_H

#include <string>

/* Below this size /etc/passwd counts as damaged and is recovered from
 * /etc/passwd.default. */
inline constexpr long PASSWD_MIN_SIZE = 500;

/* Log texts of SetZEBPasswd. */
inline constexpr const char *PASSWD_TXT_MISSING = "SetZEBPasswd: no passwd file -> recover";
inline constexpr const char *PASSWD_TXT_EMPTY = "SetZEBPasswd: passwd file empty -> recover";
inline constexpr const char *PASSWD_TXT_NO_DEFAULT = "SetZEBPasswd: no passwd.default file -> copy";
inline constexpr const char *PASSWD_TXT_STILL = "SetZEBPasswd: passwd.zeb still available";
inline constexpr const char *PASSWD_TXT_WRITE = "SetZEBPasswd putpwent";

/* Copies the passwd text with the password field of every "user:" line
 * replaced by a hash of the password (method kept when already strong).
 * Every other byte stays as it was. Returns the number of entries changed;
 * an entry whose hash cannot be made stays unchanged. */
int RewritePasswdEntry(const std::string &strIn, const char *pszUser, const char *pszPassword, std::string *pstrOut);

/* Lines beginning with the prefix (the shell users' copy of the entry). */
std::string PasswdLinesWithPrefix(const std::string &strIn, const char *pszPrefix);

#endif
