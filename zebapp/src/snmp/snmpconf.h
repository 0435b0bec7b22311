/*
 * The master agent's configuration: the generated part of snmpd.conf (from
 * the [SNMP] and [TRAP] settings) and the SNMPv3 users of its persistent
 * file. Every setting text is checked before it reaches a file: no text can
 * add a line or a directive.
 */
#ifndef SNMPCONF_H
#define SNMPCONF_H

#include <string>

#include "configrecords.h"

inline constexpr const char *SNMPD_CONF_FILE = "/etc/snmp/snmpd.conf";
inline constexpr const char *SNMPD_PERSIST_FILE = "/var/snmp/snmpd.conf";
inline constexpr const char *SNMPD_CONF_MARKER = "#  *    ZEB generated config file      *";
inline constexpr const char *SNMP_ENTERPRISE_OID = ".1.3.6.1.4.1.32473";
inline constexpr const char *SNMP_PRODUCT_OID = ".1.3.6.1.4.1.32473.5.5000";
inline constexpr int SNMP_HOSTNAME_LEN = 100;

/* The three internal SNMPv3 users; their passwords are settings of [SNMP]
 * (an empty password: the user is not created). */
enum teSnmpInternalUser { SNMP_USER_ADMIN, SNMP_USER_MASTER, SNMP_USER_INFO, SNMP_INTERNAL_USERS };

struct tstSnmpInternalUser {
  const char *pszUser;
  const char *pszKey;     /* key in [SNMP] of the configuration file */
  const char *pszDefault; /* password when the key is missing */
};
extern const tstSnmpInternalUser astSnmpInternalUsers[SNMP_INTERNAL_USERS];

struct tstSnmpUserPW {
  char aszPW[SNMP_INTERNAL_USERS][TXT_SNMP];
};

/* The internal users' passwords from the configuration file. */
void GetSnmpInternalPasswords(tstSnmpUserPW *pstPW);

/* Text checks. A word (community, view, level, user password, host) has no
 * blank, no quote, no backslash and no control character; a free text
 * (location, contact, host name) has no control character. */
bool SnmpWordSafe(const char *pszText);
bool SnmpTextSafe(const char *pszText);

/* The generated part of snmpd.conf, from the marker line to the closing
 * empty line. A line whose setting text is refused is left out and the
 * setting's name is appended to *psRefused (blank-separated), if given. */
std::string BuildSNMPConfText(const tstSNMPConfig &stConfig, const char *pszHostname, std::string *psRefused);
/* The user creation lines of the persistent file. */
std::string BuildSNMPUserText(const tstSNMPConfig &stConfig, const tstSnmpUserPW &stPW, std::string *psRefused);

/* Cuts the generated part out of snmpd.conf: 0, or -1 (file missing, not
 * readable, or without the marker: left as it was). */
int RemoveOldSNMPConf();
/* Writes snmpd.conf (hand-written text above the marker kept) and with
 * bWriteUsers the persistent file with exactly the users that have a
 * password. 1 done, 0 a file could not be written. */
int WriteSNMPConf(tstSNMPConfig stConfig, bool bWriteUsers);

/* out[i] = alarms[i] AND mask[i], 8 bytes. */
void CalcAlarm(const unsigned char *pbyMask, const unsigned char *pbyAlarms, unsigned char *pbyOut);

#endif
