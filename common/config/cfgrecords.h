/*
 * The configuration records: typed in-memory forms of the sections of
 * /etc/zeb.conf, read by the daemon's getters and handed to the code shared
 * by the programs (network and services administration). Text fields hold at
 * most their width minus one characters.
 */
#ifndef CFGRECORDS_H
#define CFGRECORDS_H

#include <cstdint>

/* Length of every alarm mask array below (abyRelaymask, abyTrapMask, abySnmpMask, abyMailmask), so
   changing it changes the size and layout of all four records that embed one. */
inline constexpr int ALARM_MASK_LEN = 8;
/* Sizes tstNTPConfig::astServer. NTP_BCAST_COUNT sizes astBcast, which does not include
   stSlaveClock, so one tstNTPConfig holds three tstBcastEntry in all. */
inline constexpr int NTP_SERVER_COUNT = 4;
inline constexpr int NTP_BCAST_COUNT = 2;
/* Number of bytes in tstTZSrvConfig::abyEntry, one unsigned char per entry. */
inline constexpr int TZSRV_ENTRY_COUNT = 15;

/* Text widths (bytes including the terminating NUL). */
inline constexpr int TXT_PASSWORD = 16;
/* Shared width of the server and address text fields (NTP and broadcast servers, the time-zone
   multicast address, both SNMP trap servers), so each holds up to 63 characters. */
inline constexpr int TXT_SERVER = 64;
inline constexpr int TXT_TRUSTED_KEYS = 50;
inline constexpr int TXT_AUTOKEY_PW = 16;
inline constexpr int TXT_SNMP = 40;
inline constexpr int TXT_MAIL = 64;
/* Both szHostname fields, in the mail and the network record, use this width, so a host name has
   at most 11 characters before the NUL. */
inline constexpr int TXT_HOSTNAME = 12;
inline constexpr int TXT_NW = 64;
/* Rows of tstSNMPConfig::aszView. Each row is TXT_SNMP wide, giving 12 * 40 = 480 bytes of view
   text. */
inline constexpr int SNMP_VIEW_COUNT = 12;
/* The leap second date as UTC text in the shared buffer. */
inline constexpr int TXT_LEAP_DATE = 20;

struct tstGenConfig {
  unsigned char byLanguage;
  unsigned char byInternalSeason;
  unsigned char abyRelaymask[ALARM_MASK_LEN];
  char szPassword[TXT_PASSWORD];
};

struct tstNWServices {
  unsigned char byTelnetMode;
  unsigned char bySSHMode;
  unsigned char byFTPMode;
  unsigned char byHTTPMode;
  uint16_t wHTTPPort;
};

struct tstServerEntry {
  char szServer[TXT_SERVER];
  unsigned char byMinpoll;
  unsigned char byMaxpoll;
  unsigned char byMode;
  unsigned char byPrefer;
  uint16_t wKey;
};

struct tstBcastEntry {
  char szServer[TXT_SERVER];
  unsigned char byPoll;
  unsigned char byTTL;
  uint16_t wKey;
};

struct tstNTPConfig {
  tstServerEntry astServer[NTP_SERVER_COUNT];
  tstBcastEntry astBcast[NTP_BCAST_COUNT];
  tstBcastEntry stSlaveClock; /* the time-zone server's own NTP output */
  char szTrustedKeys[TXT_TRUSTED_KEYS];
  uint16_t wControlKey;
  uint16_t wRequestKey;
  char szAutoKeyPW[TXT_AUTOKEY_PW];
  uint16_t wAccessControl;
};

struct tstTZSrvConfig {
  unsigned char byMode;
  unsigned char abyEntry[TZSRV_ENTRY_COUNT];
  char szMCastIP[TXT_SERVER];
  /* The port, poll, TTL and both time-out fields are unsigned 32-bit, so none of them can hold a
     negative value. */
  uint32_t lPort;
  uint32_t lPoll;
  uint32_t lTTL;
  uint32_t lTOTable;
  uint32_t lTOEntry;
};

struct tstDCF_OUTConfig {
  unsigned char byMode;
  unsigned char bySeason;
  unsigned char byPulseType;
  uint32_t lPulseTime;
  uint32_t lPulsePeriod;
  int32_t lCorrection; /* signed 16-bit value */
};

struct tstTimeConfig {
  unsigned char byLocalType;
  unsigned char bySourceSeason;
  unsigned char byErrorStratum;
  unsigned char byFixStratum;
  unsigned char byLeapMode;
  int32_t lSourceOffset; /* milliseconds */
  uint32_t lLeapDate;    /* seconds since 1970 */
  uint32_t lTOStratum;
  uint32_t lTOSource;
  uint32_t lSynchOnlyOfs;
};

/* The two trap destinations are kept as parallel server, port and version fields with suffixes 1
   and 2 rather than as an array; the user fields come in pairs the same way. */
struct tstSNMPConfig {
  unsigned char byTrapMode;
  unsigned char abyTrapMask[ALARM_MASK_LEN];
  char szTrapComm[TXT_SNMP];
  char szTrapServer1[TXT_SERVER];
  uint32_t lTrapPort1;
  unsigned char byTrapVer1;
  char szTrapServer2[TXT_SERVER];
  uint32_t lTrapPort2;
  unsigned char byTrapVer2;
  uint32_t lTrapAliveTO;
  unsigned char bySnmpMode;
  unsigned char abySnmpMask[ALARM_MASK_LEN];
  char szLocation[TXT_SNMP];
  char szContact[TXT_SNMP];
  char szROComm[TXT_SNMP];
  char szRWComm[TXT_SNMP];
  char szUserPW1[TXT_SNMP];
  char szUserPW2[TXT_SNMP];
  char szUserLevel1[TXT_SNMP];
  char szUserLevel2[TXT_SNMP];
  char szUserRead1[TXT_SNMP];
  char szUserWrite1[TXT_SNMP];
  char szUserRead2[TXT_SNMP];
  char szUserWrite2[TXT_SNMP];
  char aszView[SNMP_VIEW_COUNT][TXT_SNMP]; /* ViewIn1_1..3, ViewEx1_1..3, ViewIn2_1..3, ViewEx2_1..3 */
};

struct tstMailConfig {
  unsigned char byMode;
  unsigned char abyMailmask[ALARM_MASK_LEN];
  char szHostname[TXT_HOSTNAME]; /* [NETWORK] Hostname, or "zeb" */
  char szFromAddr[TXT_MAIL];
  char szReplyAddr[TXT_MAIL];
  char szDestAddr1[TXT_MAIL];
  char szDestAddr2[TXT_MAIL];
  char szServer[TXT_MAIL];
  uint32_t lPort;
  char szPassword[TXT_MAIL];
  char szUser[TXT_MAIL];
  unsigned char byAuthMode;
};

/* Addresses, masks, gateways and DNS servers are kept as text of TXT_NW width, not in binary form;
   each of the two IPv6 addresses has its own prefix length and gateway. */
struct tstNWConfig {
  unsigned char byDHCP;
  char szIPv4[TXT_NW];
  char szSubnetV4[TXT_NW];
  char szGatewayV4[TXT_NW];
  char szDNSv4[TXT_NW];
  unsigned char byAutoconf;
  unsigned char byDHCPv6;
  char szIP1v6[TXT_NW];
  unsigned char byPrefix1v6;
  char szGateway1v6[TXT_NW];
  char szIP2v6[TXT_NW];
  unsigned char byPrefix2v6;
  char szGateway2v6[TXT_NW];
  char szDNSv6[TXT_NW];
  unsigned char byLink;
  char szHostname[TXT_HOSTNAME];
  char szDomain[TXT_NW];
};

#endif
