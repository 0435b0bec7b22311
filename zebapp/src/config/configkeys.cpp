/*
 * Describes every key of the configuration file in one constant table. Each row gives the key's
 * group, section, name, value type, default, replacement rule, the offset and size of its field in
 * the group record, and how the shared buffer is accessed. Macros build the rows, taking field
 * offsets and sizes from offsetof and sizeof so that they follow the record layouts. FindConfigKey
 * finds a row by section and key name. RecordNumber and SetRecordNumber use a row's type to choose
 * how many bytes of a raw record to read or write. The build stops with an error unless all three
 * build settings are defined.
 */
#include "configkeys.h"

#include <cstring>
#include <strings.h>

#include "configrecords.h"
#include "dataofs.h"

/* Build settings (CMake cache variables). */
#ifndef ZEB_DEFAULT_GEN_PASSWORD
#error "ZEB_DEFAULT_GEN_PASSWORD must be set by the build"
#endif
#ifndef ZEB_MAIL_DOMAIN
#error "ZEB_MAIL_DOMAIN must be set by the build"
#endif
#ifndef ZEB_MAIL_REPLY
#error "ZEB_MAIL_REPLY must be set by the build"
#endif

// These pointers expose the build-setting strings to other files, but the Reply_addr row below
// takes ZEB_MAIL_REPLY directly as its default rather than going through pszDefaultMailReply.
const char *const pszDefaultMailDomain = ZEB_MAIL_DOMAIN;
const char *const pszDefaultMailReply = ZEB_MAIL_REPLY;
const char *const pszDefaultMailHost = "zeb";

// The offset comes from offsetof. The size comes from sizeof applied to a member reached through a
// null pointer, which is safe because sizeof does not evaluate its operand. Indexed designators
// such as astServer[n - 1].szServer are used with it as well.
#define REC(type, member) (tstRecField{offsetof(type, member), sizeof(((type *)nullptr)->member)})

/* Numbers: group, section, key, type, default, rule, rule argument, record field, OFS, fill/save access. */
#define NUM(grp, sec, key, type, def, rule, arg, rec, ofs, fill, save) \
  {grp, sec, key, type, 0, def, nullptr, rule, arg, rec, ofs, fill, save}
// Text rows keep lDefault and lRuleArg at 0 and put the default in pszDefault. They use SHM_TEXT
// both when filling the buffer and when saving from it, and nWidth is the record field width that
// limits the stored text.
#define TXT(grp, sec, key, width, def, rule, rec, ofs) \
  {grp, sec, key, KEY_TEXT, width, 0, def, rule, 0, rec, ofs, SHM_TEXT, SHM_TEXT}
// Mask rows carry 0xFF in lDefault, have no default text and no rule, and use SHM_MASK for both
// fill and save.
#define MASK(grp, sec, key, rec, ofs) \
  {grp, sec, key, KEY_MASK, 0, 0xFF, nullptr, RULE_NONE, 0, rec, ofs, SHM_MASK, SHM_MASK}

// BYTE_KEY and LONG_KEY always set RULE_NONE with argument 0, and use the same buffer access for
// fill and save, matching the key's width.
#define BYTE_KEY(grp, sec, key, def, rec, ofs) NUM(grp, sec, key, KEY_BYTE, def, RULE_NONE, 0, rec, ofs, SHM_BYTE, SHM_BYTE)
#define LONG_KEY(grp, sec, key, def, rec, ofs) NUM(grp, sec, key, KEY_LONG, def, RULE_NONE, 0, rec, ofs, SHM_LONG, SHM_LONG)

// SERVER_KEYS(n) expands to six rows of one NTP time source. The argument is turned into a string
// for the section name and pasted onto the offset names. For example, SERVER_KEYS(2) gives section
// "TIMESOURCE2", record fields astServer[1] and offsets OFS_NTP_SERVER2, OFS_NTP_SERVER_MINPOLL2
// and so on. Lookup compares whole section names, so "TIMESOURCE2" never matches the time group's
// "TIMESOURCE".
#define SERVER_KEYS(n)                                                                                                \
  TXT(CFG_GROUP_NTP, "TIMESOURCE" #n, "Server", TXT_SERVER, "", RULE_NONE, REC(tstNTPConfig, astServer[n - 1].szServer), \
      OFS_NTP_SERVER##n),                                                                                             \
      BYTE_KEY(CFG_GROUP_NTP, "TIMESOURCE" #n, "Minpoll", 0, REC(tstNTPConfig, astServer[n - 1].byMinpoll),           \
               OFS_NTP_SERVER_MINPOLL##n),                                                                            \
      BYTE_KEY(CFG_GROUP_NTP, "TIMESOURCE" #n, "Maxpoll", 0, REC(tstNTPConfig, astServer[n - 1].byMaxpoll),           \
               OFS_NTP_SERVER_MAXPOLL##n),                                                                            \
      BYTE_KEY(CFG_GROUP_NTP, "TIMESOURCE" #n, "Mode", 0, REC(tstNTPConfig, astServer[n - 1].byMode),                 \
               OFS_NTP_SERVER_MODE##n),                                                                               \
      BYTE_KEY(CFG_GROUP_NTP, "TIMESOURCE" #n, "Prefer", 0, REC(tstNTPConfig, astServer[n - 1].byPrefer),             \
               OFS_NTP_SERVER_PREFER##n),                                                                             \
      NUM(CFG_GROUP_NTP, "TIMESOURCE" #n, "Key", KEY_WORD, 0, RULE_NONE, 0, REC(tstNTPConfig, astServer[n - 1].wKey), \
          OFS_NTP_SERVER_KEY##n, SHM_WORD, SHM_WORD)

// BCAST_KEYS(n) builds the four rows of broadcast section "BROADCASTn" from astBcast[n - 1]. TTL
// is the only one of these whose default is not 0; it defaults to 1.
#define BCAST_KEYS(n)                                                                                                \
  TXT(CFG_GROUP_NTP, "BROADCAST" #n, "Server", TXT_SERVER, "", RULE_NONE, REC(tstNTPConfig, astBcast[n - 1].szServer), \
      OFS_NTP_BCASTIP##n),                                                                                           \
      BYTE_KEY(CFG_GROUP_NTP, "BROADCAST" #n, "Poll", 0, REC(tstNTPConfig, astBcast[n - 1].byPoll),                  \
               OFS_NTP_BCASTPOLL##n),                                                                                \
      BYTE_KEY(CFG_GROUP_NTP, "BROADCAST" #n, "TTL", 1, REC(tstNTPConfig, astBcast[n - 1].byTTL), OFS_NTP_BCASTTTL##n), \
      NUM(CFG_GROUP_NTP, "BROADCAST" #n, "Key", KEY_WORD, 0, RULE_NONE, 0, REC(tstNTPConfig, astBcast[n - 1].wKey),  \
          OFS_NTP_BCAST_KEY##n, SHM_WORD, SHM_WORD)

// n only becomes part of the key name, so TZ_ENTRY(01, 0) gives "TZSrv_Entry01". Because n is only
// made into a string, 08 and 09 are never read as integer literals. i is the zero-based index into
// abyEntry and is also added to OFS_TZSERVER_TZTABLE, giving one buffer byte per entry. Entry 15
// (i = 14) lands at OFS_TZSERVER_TZTABLE + 14. Every entry defaults to 255.
#define TZ_ENTRY(n, i)                                                                                   \
  BYTE_KEY(CFG_GROUP_TZSRV, "TZ_SRV", "TZSrv_Entry" #n, 255, REC(tstTZSrvConfig, abyEntry[i]), \
           OFS_TZSERVER_TZTABLE + (i))

// Shorthands for sections whose text rows share a group, section name, width and record type. Only
// the key name, default, member and offset change from row to row. SNMP_TXT always uses an empty
// default.
#define SNMP_TXT(key, member, ofs) TXT(CFG_GROUP_SNMP, "SNMP", key, TXT_SNMP, "", RULE_NONE, REC(tstSNMPConfig, member), ofs)
#define MAIL_TXT(key, def, member, ofs) TXT(CFG_GROUP_MAIL, "MAIL", key, TXT_MAIL, def, RULE_NONE, REC(tstMailConfig, member), ofs)
#define NW_TXT(key, def, member, ofs) TXT(CFG_GROUP_NW, "NETWORK", key, TXT_NW, def, RULE_NONE, REC(tstNWConfig, member), ofs)
#define NW_BYTE(key, def, member, ofs) BYTE_KEY(CFG_GROUP_NW, "NETWORK", key, def, REC(tstNWConfig, member), ofs)
// Service switches are byte keys of tstNWServices in the NW_SERVICES section of
// CFG_GROUP_NWSERVICES.
#define SRV_BYTE(key, def, member, ofs) BYTE_KEY(CFG_GROUP_NWSERVICES, "NW_SERVICES", key, def, REC(tstNWServices, member), ofs)

// Rows of the same group stand in the order in which that group is saved. Worked rules: a
// FixStratum of 20 is above 15 and reads as its default 0; an ErrorStratum of 20 reads as the
// limit 16; a SourceOffset of 70000 lies outside -60000..60000 and reads as 0. On the NETWORK
// rows, a Link of 4 reads as its default 128, and on the NW_SERVICES rows an HTTP_Port of 80 reads
// as 443. The fill and save access of a row may differ: DCF_OutCorrection is filled as a long but
// saved as a word, and AccessControl is filled as a word but saved as a byte. LeapDate keeps
// seconds in the record but is shown as text in the buffer.
const tstConfigKey astConfigKeys[] = {
    /* TIMESOURCE */
    BYTE_KEY(CFG_GROUP_TIME, "TIMESOURCE", "LocalType", 0, REC(tstTimeConfig, byLocalType), OFS_TIME_LOCSOURCE),
    BYTE_KEY(CFG_GROUP_TIME, "TIMESOURCE", "SourceSeason", 0, REC(tstTimeConfig, bySourceSeason), OFS_TIME_SOURCE_TZ),
    LONG_KEY(CFG_GROUP_TIME, "TIMESOURCE", "TOSource", 0, REC(tstTimeConfig, lTOSource), OFS_TIME_SOURCE_TO),
    NUM(CFG_GROUP_TIME, "TIMESOURCE", "FixStratum", KEY_BYTE, 0, RULE_ABOVE_IS_DEFAULT, 15,
        REC(tstTimeConfig, byFixStratum), OFS_TIME_FSTRATUM, SHM_BYTE, SHM_BYTE),
    NUM(CFG_GROUP_TIME, "TIMESOURCE", "ErrorStratum", KEY_BYTE, 16, RULE_ABOVE_IS_LIMIT, 16,
        REC(tstTimeConfig, byErrorStratum), OFS_TIME_ESTRATUM, SHM_BYTE, SHM_BYTE),
    LONG_KEY(CFG_GROUP_TIME, "TIMESOURCE", "TOStratum", 24, REC(tstTimeConfig, lTOStratum), OFS_TIME_STRATUM_TO),
    NUM(CFG_GROUP_TIME, "TIMESOURCE", "SourceOffset", KEY_SLONG, 0, RULE_OUTSIDE_IS_DEFAULT, 60000,
        REC(tstTimeConfig, lSourceOffset), OFS_TIME_SOURCE_COR, SHM_LONG, SHM_LONG),
    BYTE_KEY(CFG_GROUP_TIME, "TIMESOURCE", "LeapMode", 0, REC(tstTimeConfig, byLeapMode), OFS_TIME_LEAP_SEC_MODE),
    NUM(CFG_GROUP_TIME, "TIMESOURCE", "LeapDate", KEY_LONG, 0, RULE_NONE, 0, REC(tstTimeConfig, lLeapDate),
        OFS_TIME_LEAP_SEC_DATE, SHM_LEAPTEXT, SHM_LEAPTEXT),
    LONG_KEY(CFG_GROUP_TIME, "TIMESOURCE", "SynchOnlyOfs", 0, REC(tstTimeConfig, lSynchOnlyOfs), OFS_TIME_SYN_ONLY),

    /* DCF_OUT */
    BYTE_KEY(CFG_GROUP_DCF, "DCF_OUT", "DCF_OutMode", 0, REC(tstDCF_OUTConfig, byMode), OFS_DCF_MODE),
    BYTE_KEY(CFG_GROUP_DCF, "DCF_OUT", "DCF_OutSeason", 0, REC(tstDCF_OUTConfig, bySeason), OFS_DCF_TZ),
    BYTE_KEY(CFG_GROUP_DCF, "DCF_OUT", "DCF_OutPulseType", 0, REC(tstDCF_OUTConfig, byPulseType), OFS_DCF_PULSE_TYPE),
    LONG_KEY(CFG_GROUP_DCF, "DCF_OUT", "DCF_OutPulseTime", 100, REC(tstDCF_OUTConfig, lPulseTime), OFS_DCF_PULSE_TIME),
    LONG_KEY(CFG_GROUP_DCF, "DCF_OUT", "DCF_OutPulsePeriod", 1, REC(tstDCF_OUTConfig, lPulsePeriod), OFS_DCF_PULSE_PERIOD),
    NUM(CFG_GROUP_DCF, "DCF_OUT", "DCF_OutCorrection", KEY_SWORD, 0, RULE_NONE, 0, REC(tstDCF_OUTConfig, lCorrection),
        OFS_DCF_CORRECTION, SHM_LONG, SHM_WORD),

    /* TZ_SRV */
    BYTE_KEY(CFG_GROUP_TZSRV, "TZ_SRV", "TZSrv_Mode", 0, REC(tstTZSrvConfig, byMode), OFS_TZSERVER_MODE),
    TXT(CFG_GROUP_TZSRV, "TZ_SRV", "TZSrv_MC_IP", TXT_SERVER, "", RULE_NONE, REC(tstTZSrvConfig, szMCastIP),
        OFS_TZSERVER_MCAST_IP),
    NUM(CFG_GROUP_TZSRV, "TZ_SRV", "TZSrv_MC_Port", KEY_LONG, 65534, RULE_VALUE_IS_DEFAULT, -1,
        REC(tstTZSrvConfig, lPort), OFS_TZSERVER_MCAST_PORT, SHM_LONG, SHM_LONG),
    NUM(CFG_GROUP_TZSRV, "TZ_SRV", "TZSrv_Poll", KEY_LONG, 6, RULE_VALUE_IS_DEFAULT, -1, REC(tstTZSrvConfig, lPoll),
        OFS_TZSERVER_POLL, SHM_BYTE, SHM_BYTE),
    NUM(CFG_GROUP_TZSRV, "TZ_SRV", "TZSrv_TTL", KEY_LONG, 1, RULE_NONE, 0, REC(tstTZSrvConfig, lTTL), OFS_TZSERVER_TTL,
        SHM_BYTE, SHM_BYTE),
    LONG_KEY(CFG_GROUP_TZSRV, "TZ_SRV", "TZSrv_TOTable", 60, REC(tstTZSrvConfig, lTOTable), OFS_TZSERVER_TOTABLE),
    NUM(CFG_GROUP_TZSRV, "TZ_SRV", "TZSrv_TOEntry", KEY_LONG, 1, RULE_NONE, 0, REC(tstTZSrvConfig, lTOEntry),
        OFS_TZSERVER_TOENTRY, SHM_BYTE, SHM_BYTE),
    TZ_ENTRY(01, 0), TZ_ENTRY(02, 1), TZ_ENTRY(03, 2), TZ_ENTRY(04, 3), TZ_ENTRY(05, 4),
    TZ_ENTRY(06, 5), TZ_ENTRY(07, 6), TZ_ENTRY(08, 7), TZ_ENTRY(09, 8), TZ_ENTRY(10, 9),
    TZ_ENTRY(11, 10), TZ_ENTRY(12, 11), TZ_ENTRY(13, 12), TZ_ENTRY(14, 13), TZ_ENTRY(15, 14),

    /* GENERAL, then ALARM */
    BYTE_KEY(CFG_GROUP_GEN, "GENERAL", "Language", 0, REC(tstGenConfig, byLanguage), OFS_GEN_LANG),
    BYTE_KEY(CFG_GROUP_GEN, "GENERAL", "InternalSeason", 0, REC(tstGenConfig, byInternalSeason), OFS_GEN_LOC_TZ),
    TXT(CFG_GROUP_GEN, "GENERAL", "Password", TXT_PASSWORD, ZEB_DEFAULT_GEN_PASSWORD, RULE_EMPTY_IS_DEFAULT,
        REC(tstGenConfig, szPassword), OFS_GEN_PASSWORD),
    MASK(CFG_GROUP_GEN, "ALARM", "Relaymask", REC(tstGenConfig, abyRelaymask), OFS_AL_RELAY_MASK),

    /* MAIL */
    BYTE_KEY(CFG_GROUP_MAIL, "MAIL", "Mode", 0, REC(tstMailConfig, byMode), OFS_MAIL_MODE),
    MASK(CFG_GROUP_MAIL, "MAIL", "Mailmask", REC(tstMailConfig, abyMailmask), OFS_MAIL_MASK),
    MAIL_TXT("Mailservername", "", szServer, OFS_MAIL_SERVER),
    NUM(CFG_GROUP_MAIL, "MAIL", "MailserverPort", KEY_LONG, 25, RULE_VALUE_IS_DEFAULT, -1, REC(tstMailConfig, lPort),
        OFS_MAIL_PORT, SHM_LONG, SHM_LONG),
    MAIL_TXT("Dest_addr1", "", szDestAddr1, OFS_MAIL_DEST1),
    MAIL_TXT("Dest_addr2", "", szDestAddr2, OFS_MAIL_DEST2),
    MAIL_TXT("Reply_addr", ZEB_MAIL_REPLY, szReplyAddr, OFS_MAIL_REPLY),
    MAIL_TXT("From_addr", nullptr, szFromAddr, OFS_MAIL_FROM), /* absent: host name "@" mail domain */
    BYTE_KEY(CFG_GROUP_MAIL, "MAIL", "AuthMode", 0, REC(tstMailConfig, byAuthMode), OFS_MAIL_AUTHMODE),
    MAIL_TXT("User", "", szUser, OFS_MAIL_USER),
    MAIL_TXT("Password", "", szPassword, OFS_MAIL_PASSWORD),

    /* SNMP, then TRAP */
    BYTE_KEY(CFG_GROUP_SNMP, "SNMP", "SnmpMode", 0, REC(tstSNMPConfig, bySnmpMode), OFS_SNMP_MODE),
    MASK(CFG_GROUP_SNMP, "SNMP", "SnmpMask", REC(tstSNMPConfig, abySnmpMask), OFS_SNMP_MASK),
    SNMP_TXT("Location", szLocation, OFS_SNMP_LOCATION),
    SNMP_TXT("Contact", szContact, OFS_SNMP_CONTACT),
    SNMP_TXT("SnmpROComm", szROComm, OFS_SNMPV12C_ROCOMM),
    SNMP_TXT("SnmpRWComm", szRWComm, OFS_SNMPV12C_RWCOMM),
    SNMP_TXT("UserPW1", szUserPW1, OFS_SNMPV3_USERPW1),
    SNMP_TXT("UserPW2", szUserPW2, OFS_SNMPV3_USERPW2),
    TXT(CFG_GROUP_SNMP, "SNMP", "UserLevel1", TXT_SNMP, "auth", RULE_NONE, REC(tstSNMPConfig, szUserLevel1),
        OFS_SNMPV3_USERLEVEL1),
    TXT(CFG_GROUP_SNMP, "SNMP", "UserLevel2", TXT_SNMP, "auth", RULE_NONE, REC(tstSNMPConfig, szUserLevel2),
        OFS_SNMPV3_USERLEVEL2),
    SNMP_TXT("UserRead1", szUserRead1, OFS_SNMPV3_USERREAD1),
    SNMP_TXT("UserRead2", szUserRead2, OFS_SNMPV3_USERREAD2),
    SNMP_TXT("UserWrite1", szUserWrite1, OFS_SNMPV3_USERWRITE1),
    SNMP_TXT("UserWrite2", szUserWrite2, OFS_SNMPV3_USERWRITE2),
    SNMP_TXT("ViewIn1_1", aszView[0], OFS_SNMPV3_VIEW1_1),
    SNMP_TXT("ViewIn1_2", aszView[1], OFS_SNMPV3_VIEW1_2),
    SNMP_TXT("ViewIn1_3", aszView[2], OFS_SNMPV3_VIEW1_3),
    SNMP_TXT("ViewEx1_1", aszView[3], OFS_SNMPV3_VIEW1_4),
    SNMP_TXT("ViewEx1_2", aszView[4], OFS_SNMPV3_VIEW1_5),
    SNMP_TXT("ViewEx1_3", aszView[5], OFS_SNMPV3_VIEW1_6),
    SNMP_TXT("ViewIn2_1", aszView[6], OFS_SNMPV3_VIEW2_1),
    SNMP_TXT("ViewIn2_2", aszView[7], OFS_SNMPV3_VIEW2_2),
    SNMP_TXT("ViewIn2_3", aszView[8], OFS_SNMPV3_VIEW2_3),
    SNMP_TXT("ViewEx2_1", aszView[9], OFS_SNMPV3_VIEW2_4),
    SNMP_TXT("ViewEx2_2", aszView[10], OFS_SNMPV3_VIEW2_5),
    SNMP_TXT("ViewEx2_3", aszView[11], OFS_SNMPV3_VIEW2_6),
    BYTE_KEY(CFG_GROUP_SNMP, "TRAP", "TrapMode", 0, REC(tstSNMPConfig, byTrapMode), OFS_TRAP_MODE),
    MASK(CFG_GROUP_SNMP, "TRAP", "TrapMask", REC(tstSNMPConfig, abyTrapMask), OFS_TRAP_MASK),
    TXT(CFG_GROUP_SNMP, "TRAP", "TrapComm", TXT_SNMP, "", RULE_NONE, REC(tstSNMPConfig, szTrapComm), OFS_TRAP_COMM),
    TXT(CFG_GROUP_SNMP, "TRAP", "TrapServer1", TXT_SERVER, "", RULE_NONE, REC(tstSNMPConfig, szTrapServer1),
        OFS_TRAP_SERVER1),
    NUM(CFG_GROUP_SNMP, "TRAP", "TrapPort1", KEY_LONG, 162, RULE_VALUE_IS_DEFAULT, -1, REC(tstSNMPConfig, lTrapPort1),
        OFS_TRAP_PORT1, SHM_LONG, SHM_LONG),
    NUM(CFG_GROUP_SNMP, "TRAP", "TrapVer1", KEY_BYTE, 2, RULE_VALUE_IS_DEFAULT, 255, REC(tstSNMPConfig, byTrapVer1),
        OFS_TRAP_VERSION1, SHM_BYTE, SHM_BYTE),
    TXT(CFG_GROUP_SNMP, "TRAP", "TrapServer2", TXT_SERVER, "", RULE_NONE, REC(tstSNMPConfig, szTrapServer2),
        OFS_TRAP_SERVER2),
    NUM(CFG_GROUP_SNMP, "TRAP", "TrapPort2", KEY_LONG, 162, RULE_VALUE_IS_DEFAULT, -1, REC(tstSNMPConfig, lTrapPort2),
        OFS_TRAP_PORT2, SHM_LONG, SHM_LONG),
    NUM(CFG_GROUP_SNMP, "TRAP", "TrapVer2", KEY_BYTE, 2, RULE_VALUE_IS_DEFAULT, 255, REC(tstSNMPConfig, byTrapVer2),
        OFS_TRAP_VERSION2, SHM_BYTE, SHM_BYTE),
    NUM(CFG_GROUP_SNMP, "TRAP", "TrapAliveTO", KEY_LONG, 0, RULE_VALUE_IS_DEFAULT, -1, REC(tstSNMPConfig, lTrapAliveTO),
        OFS_TRAP_ALIVE_TO, SHM_LONG, SHM_LONG),

    /* TIMESOURCE1..4, BROADCAST1..2, NTP_AUTH */
    SERVER_KEYS(1), SERVER_KEYS(2), SERVER_KEYS(3), SERVER_KEYS(4),
    BCAST_KEYS(1), BCAST_KEYS(2),
    TXT(CFG_GROUP_NTP, "NTP_AUTH", "TrustedKeys", TXT_TRUSTED_KEYS, "", RULE_NONE, REC(tstNTPConfig, szTrustedKeys),
        OFS_NTP_KEY_TRUSTED),
    NUM(CFG_GROUP_NTP, "NTP_AUTH", "RequestKey", KEY_WORD, 0, RULE_NONE, 0, REC(tstNTPConfig, wRequestKey),
        OFS_NTP_KEY_REQUEST, SHM_WORD, SHM_WORD),
    NUM(CFG_GROUP_NTP, "NTP_AUTH", "ControlKey", KEY_WORD, 0, RULE_NONE, 0, REC(tstNTPConfig, wControlKey),
        OFS_NTP_KEY_CONTROL, SHM_WORD, SHM_WORD),
    TXT(CFG_GROUP_NTP, "NTP_AUTH", "AutoKeyPW", TXT_AUTOKEY_PW, "", RULE_NONE, REC(tstNTPConfig, szAutoKeyPW),
        OFS_NTP_AUTOKEY_PW),
    NUM(CFG_GROUP_NTP, "NTP_AUTH", "AccessControl", KEY_WORD, 0, RULE_NONE, 0, REC(tstNTPConfig, wAccessControl),
        OFS_NTP_ACCESS_CTL, SHM_WORD, SHM_BYTE),

    /* NETWORK */
    TXT(CFG_GROUP_NW, "NETWORK", "Hostname", TXT_HOSTNAME, "", RULE_NONE, REC(tstNWConfig, szHostname), OFS_NW_HOSTNAME),
    NW_TXT("Domain", "", szDomain, OFS_NW_DOMAIN),
    NW_BYTE("DHCP", 1, byDHCP, OFS_NW_DHCP_V4),
    NW_TXT("IPAddress_V4", "0.0.0.0", szIPv4, OFS_NW_IP_V4),
    NW_TXT("Subnet_V4", "0.0.0.0", szSubnetV4, OFS_NW_MASK_V4),
    NW_TXT("Gateway_V4", "0.0.0.0", szGatewayV4, OFS_NW_GW_V4),
    NW_TXT("DNS_Server_V4", "0.0.0.0", szDNSv4, OFS_NW_DNS_V4),
    NW_BYTE("DHCPv6", 0, byDHCPv6, OFS_NW_DHCP_V6),
    NW_BYTE("Autoconf", 0, byAutoconf, OFS_NW_AUTOCONF),
    NW_TXT("IPAddress1_V6", "0::0", szIP1v6, OFS_NW_IP1_V6),
    NW_BYTE("Prefix1_V6", 64, byPrefix1v6, OFS_NW_PREFIX1_V6),
    NW_TXT("Gateway1_V6", "0::0", szGateway1v6, OFS_NW_GW1_V6),
    NW_TXT("IPAddress2_V6", "0::0", szIP2v6, OFS_NW_IP2_V6),
    NW_BYTE("Prefix2_V6", 64, byPrefix2v6, OFS_NW_PREFIX2_V6),
    NW_TXT("Gateway2_V6", "0::0", szGateway2v6, OFS_NW_GW2_V6),
    NW_TXT("DNS_Server_V6", "0::0", szDNSv6, OFS_NW_DNS_V6),
    NUM(CFG_GROUP_NW, "NETWORK", "Link", KEY_BYTE, 128, RULE_VALUE_IS_DEFAULT, 4, REC(tstNWConfig, byLink), OFS_NW_LINK,
        SHM_BYTE, SHM_BYTE),

    /* NW_SERVICES */
    SRV_BYTE("SSH_Mode", 1, bySSHMode, OFS_SERVICE_SSH),
    SRV_BYTE("Telnet_Mode", 1, byTelnetMode, OFS_SERVICE_TELNET),
    SRV_BYTE("FTP_Mode", 1, byFTPMode, OFS_SERVICE_FTP),
    SRV_BYTE("HTTP_Mode", 1, byHTTPMode, OFS_SERVICE_HTTP), /* the ZEB variant always reads 0 */
    NUM(CFG_GROUP_NWSERVICES, "NW_SERVICES", "HTTP_Port", KEY_WORD, 443, RULE_VALUE_IS_DEFAULT, 80,
        REC(tstNWServices, wHTTPPort), OFS_SERVICE_HTTP_PORT, SHM_WORD, SHM_WORD),
};

// The count comes from the array's size, so adding a row changes FindConfigKey's range with
// nothing else to edit.
const int nConfigKeyCount = static_cast<int>(sizeof(astConfigKeys) / sizeof(astConfigKeys[0]));

// The rows stand in teConfigGroup order, so a group's value indexes its own row; the array size
// CFG_GROUP_COUNT matches the enum's end marker. The network services group is the only one whose
// bFillWritesUpdTime is false.
const tstConfigGroupInfo astConfigGroups[CFG_GROUP_COUNT] = {
    {CFG_GROUP_TIME, "time", {OFS_TIME_CHANGED, OFS_TIME_UPDATE, OFS_TIME_UPDTIME}, true},
    {CFG_GROUP_DCF, "DCF out", {OFS_DCF_CHANGED, OFS_DCF_UPDATE, OFS_DCF_UPDTIME}, true},
    {CFG_GROUP_TZSRV, "TZ server", {OFS_TZSERVER_CHANGED, OFS_TZSERVER_UPDATE, OFS_TZSERVER_UPDTIME}, true},
    {CFG_GROUP_GEN, "general", {OFS_GEN_CHANGED, OFS_GEN_UPDATE, OFS_GEN_UPDTIME}, true},
    {CFG_GROUP_MAIL, "mail", {OFS_MAIL_CHANGED, OFS_MAIL_UPDATE, OFS_MAIL_UPDTIME}, true},
    {CFG_GROUP_SNMP, "SNMP", {OFS_SNMP_CHANGED, OFS_SNMP_UPDATE, OFS_SNMP_UPDTIME}, true},
    {CFG_GROUP_NTP, "ntp", {OFS_NTP_CHANGED, OFS_NTP_UPDATE, OFS_NTP_UPDTIME}, true},
    {CFG_GROUP_NW, "network", {OFS_NW_CHANGED, OFS_NW_UPDATE, OFS_NW_UPDTIME}, true},
    {CFG_GROUP_NWSERVICES, "network services", {OFS_SERVICE_CHANGED, OFS_SERVICE_UPDATE, OFS_SERVICE_UPDTIME}, false},
};

// Scans the table from the top and returns the first row whose section and key both match,
// ignoring case. "timesource1" and "server" therefore match the TIMESOURCE1/Server row. If two
// rows shared a section and key, the later one could never be found.
const tstConfigKey *FindConfigKey(const char *pszSection, const char *pszKey) {
  // A null section or key name is answered with null before any comparison.
  if (pszSection == nullptr || pszKey == nullptr)
    return nullptr;
  for (int n = 0; n < nConfigKeyCount; n++) {
    if (strcasecmp(astConfigKeys[n].pszSection, pszSection) == 0 && strcasecmp(astConfigKeys[n].pszKey, pszKey) == 0)
      return &astConfigKeys[n];
  }
  return nullptr;
}

// The row's type sets how many bytes are read at nOfs in the record. A byte is widened without
// sign. The default branch reads four bytes for KEY_LONG, KEY_SLONG and KEY_SWORD, whose fields
// are held in 32 bits. A stored SWORD of -5 therefore comes back as 0xFFFFFFFB.
uint32_t RecordNumber(const tstConfigKey &stKey, const void *pvRecord) {
  const unsigned char *pbyField = static_cast<const unsigned char *>(pvRecord) + stKey.stRec.nOfs;
  switch (stKey.eType) {
  case KEY_BYTE:
    return *pbyField;
  case KEY_WORD: {
    uint16_t w;
    // memcpy reads the field in host byte order without assuming that record plus offset is
    // aligned for uint16_t.
    std::memcpy(&w, pbyField, sizeof(w));
    return w;
  }
  default: {
    uint32_t l;
    std::memcpy(&l, pbyField, sizeof(l));
    return l;
  }
  }
}

// The inverse of RecordNumber: it stores the value with the width the row's type selects, dropping
// the upper bits that do not fit.
void SetRecordNumber(const tstConfigKey &stKey, void *pvRecord, uint32_t lValue) {
  unsigned char *pbyField = static_cast<unsigned char *>(pvRecord) + stKey.stRec.nOfs;
  switch (stKey.eType) {
  // Only the low byte is kept, so 300 is stored as 44.
  case KEY_BYTE:
    *pbyField = static_cast<uint8_t>(lValue);
    break;
  case KEY_WORD: {
    // Only the low 16 bits are kept, so 70000 is stored as 4464.
    const uint16_t w = static_cast<uint16_t>(lValue);
    std::memcpy(pbyField, &w, sizeof(w));
    break;
  }
  case KEY_SWORD: {
    // The low 16 bits are read as a signed number and widened to the 32-bit field. 0xFFFB and
    // 0x1FFFB are both stored as -5, while 0x7FFF is stored as 32767.
    const int32_t l = static_cast<int16_t>(static_cast<uint16_t>(lValue));
    std::memcpy(pbyField, &l, sizeof(l));
    break;
  }
  default:
    // KEY_LONG and KEY_SLONG store all four bytes unchanged, so a signed value passed as its
    // two's-complement form keeps its sign in the field.
    std::memcpy(pbyField, &lValue, sizeof(lValue));
    break;
  }
}
