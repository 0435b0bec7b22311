/*
 * The configuration file of ntpd, /etc/ntp.conf: lines written by hand above
 * the generated-file marker survive, everything from the marker on is
 * generated from the NTP settings, and the optional file of additional lines
 * is appended. The file is replaced atomically.
 */
#ifndef TIME_NTPCONF_H
#define TIME_NTPCONF_H

#include <cstddef>
#include <string>

#include "configrecords.h"

struct tstNetworkData;

inline constexpr const char *NTP_CONF_FILE = "/etc/ntp.conf";
inline constexpr const char *NTP_ADD_CONF_FILE = "/var/local/zeb/ntpadd.conf";
inline constexpr const char *NTP_KEYS_DIR = "/etc/ntp";
inline constexpr const char *NTP_KEYS_FILE = "/etc/ntp/ntp.keys";
/* The reference clock fed by the time thread. */
inline constexpr const char *NTP_REFCLOCK_ADDRESS = "127.127.250.3";

/* Local source modes. */
inline constexpr int NTP_MODE_SERVERS_ONLY = 0;
inline constexpr int NTP_MODE_DCF77 = 1;
inline constexpr int NTP_MODE_FIXED_STRATUM = 2;

/* Rewrites /etc/ntp.conf for the mode; 0, or -1 when the file does not exist
 * or cannot be written (the old file is then unchanged). */
int SetNTPConfig(int nMode);

/* Cuts the file before the first marker line; 0, or -1 (file unchanged). */
int RemoveOldConfiguration(const char *pszPath);

/* One line each (with line feed) into pszBuffer of nLen bytes. */
void PrepServerEntry(const tstServerEntry *pstEntry, char *pszBuffer, size_t nLen, int nNumber);
void PrepBcastEntry(const tstBcastEntry *pstEntry, char *pszBuffer, size_t nLen, int nNumber);

/* The generated part (from the first marker line on, without the added
 * file) for the settings and the network data of eth0 (null: not readable). */
void BuildNTPConfig(int nMode, const tstNTPConfig *pstNTP, const tstNetworkData *pstNet, std::string *pstrOut);

#endif
