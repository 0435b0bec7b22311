/*
 * Initial network set-up of zebapp: the discovery responder a set-up tool
 * talks to while the device has its factory network settings, the check of
 * those settings, the default host name, the password of the system user
 * "zeb" and the web server's user file.
 */
#ifndef DISCOVERY_H
#define DISCOVERY_H

#include "configrecords.h"

/* The factory address of a new or reset device. */
inline constexpr const char *DISC_FACTORY_IPV4 = "192.168.46.46";
inline constexpr const char *NETCONFIG_SCRIPT = "/zebapp/bin/netconfig.sh";
inline constexpr const char *NETCONFIG_START_CMD = "/zebapp/bin/netconfig.sh 192.168.46.46 &";
/* How the running script shows in the process list. */
inline constexpr const char *NETCONFIG_PROC_NAME = "/bin/sh /zebapp/bin/netconfig.sh";
inline constexpr const char *ZEB_FACTORY_CONFIG = "/etc/zeb.conf.kiro";
inline constexpr const char *PASSWD_FILE = "/etc/passwd";
inline constexpr const char *PASSWD_DEFAULT_FILE = "/etc/passwd.default";
inline constexpr const char *PASSWD_NEW_FILE = "/etc/passwd.zeb";
inline constexpr const char *PASSWD_HOME_COPY = "/tmp/zebhome/etc/passwd";
inline constexpr const char *HTTP_USER_PW_FILE = "/etc/webuser";
inline constexpr const char *ZEB_SYSTEM_USER = "zeb";

/* Handles at most one datagram on the (non-blocking) discovery socket; 0
 * after a handled command, -1 otherwise. May set or clear *pbSession. */
int ReadKIROSearchv6v4(int nSocket, bool *pbSession);

/* True when the record is the factory network set-up (DHCP off, address
 * 192.168.46.46); starts netconfig.sh then, else stops it. */
bool CheckNetInitialConf(tstNWConfig stNW);

/* The same test without side effects. */
bool IsNetInitialConf(const tstNWConfig &stNW);

/* Writes the default host name "ZEB" + last three MAC bytes of eth0 into the
 * factory configuration. */
void InitHostname();

/* Sets the password of the system user "zeb" in /etc/passwd. */
void SetZEBPasswd(char *pszPassword);

/* Writes /etc/webuser: "user:hash", no line end. 0, or -1. */
int InitHTTP_PWFile(const char *pszUser, char *pszPassword);

/* The general group's password applied to the system: the login of "zeb"
 * and the web user file (the configuration's password hook). */
void ApplyZEBPassword(const char *pszPassword);

#endif
