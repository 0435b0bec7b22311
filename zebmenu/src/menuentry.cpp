/*
 * Value entries: one table row per item that asks for a value, with its
 * prompt, what it accepts, the field it writes and its answer to an invalid
 * value.
 */
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dataofs.h"
#include "menudata.h"
#include "menuparse.h"
#include "menuscreens.h"
#include "menustate.h"
#include "menutext.h"
#include "validate.h"

namespace {

// Selects how CheckAndWrite parses a line and what it stores; each kind has its own case there,
// and lMin/lMax of a row matter only for the kinds whose case reads them.
enum teEntryKind {
  EK_NUM,       /* number in lMin..lMax, written with nSize bytes */
  EK_TEXT,      /* any text (cut to nSize - 1 or nMax) */
  EK_NAME,      /* server name or address: no blank, no leading "-" */
  EK_SECRET,    /* a secret text: never echoed, never shown */
  EK_KEY,       /* key number, "A" = automatic */
  EK_BPOLL,     /* broadcast poll interval in seconds, stored as exponent */
  EK_TZMODE,    /* 0..4, or 5 toggles the empty-table request */
  EK_PORT,      /* multicast port */
  EK_NUMADDR,   /* empty or a numeric IPv4/IPv6 address */
  EK_LEAPDATE,  /* date and time not before now */
  EK_MANTIME,   /* manual time */
  EK_MANDIFF,   /* manual time difference */
  EK_CONFIRM,   /* key file import or export, confirmed by an empty line */
  EK_KEYGEN,    /* key script command word */
  EK_LANG,      /* language 0..1 */
  EK_GENPW,     /* device password: non-empty secret */
  EK_LINK,      /* link mode 0..4 (4 = automatic, stored as 128) */
  EK_HOSTNAME,  /* host name */
  EK_DOMAIN,    /* domain, empty allowed */
  EK_DHCPV4,    /* 0..2 */
  EK_IPV4,      /* IPv4 address (nMin 1: an empty line allowed) */
  EK_AUTOCONF,  /* 0..1, marks the network as changed */
  EK_DHCPV6,    /* 0..2, 2 leaves it */
  EK_IPV6PFX,   /* IPv6 address with prefix length */
  EK_IPV6,      /* IPv6 address */
  EK_V3PW,      /* SNMPv3 password: 8..40 characters */
  EK_WORD,      /* a number 0..lMax chooses a word of the entry's list */
  EK_HTTPPORT,  /* 1..65535 except 80 */
  EK_SYNONLY,   /* 0, or 100..5000 */
};

// Names the g_stMenu counter that FieldOffset uses to move from the first item's field to the
// selected one's.
enum teIndex { IX_NONE, IX_SERVER, IX_BCAST, IX_TRAPSINK, IX_V3USER, IX_V3VIEW };

// INV_WRONG and INV_UNKNOWN pick the generic wrong-value or unknown-command message; values from 2
// on are printed as the text "Error<value>" of the screen's section.
enum teInvalid { INV_WRONG, INV_UNKNOWN, INV_ERROR2 = 2, INV_ERROR3, INV_ERROR4, INV_ERROR5 };

/* Word lists of the SNMPv3 user entries. */
constexpr const char *apszV3Levels[] = {"noauth", "auth", "priv"};
// EK_WORD rows index these lists with the number entered, so each list has lMax + 1 words: levels
// 0..2 give three words, read and write views 0..4 give five.
constexpr const char *apszV3Read[] = {"_none_", "_all_", "viewZEBInfo", "viewZEB1", "viewZEB2"};
constexpr const char *apszV3Write[] = {"_none_", "viewAllUsmBlock", "viewZEBInfo", "viewZEB1", "viewZEB2"};

// One row per (screen, item) pair. For EK_CONFIRM, lMin is the command byte written; for EK_IPV4,
// lMin 1 lets an empty line clear the field.
struct tstEntryDef {
  teScreen eScreen;
  int nItem;
  teEntryKind eKind;
  long lMin, lMax;
  int nOfs;         /* field of the first server/entry/user/view */
  teIndex eIndex;
  int nSize;        /* number: 1, 2 or 4 bytes; text: field width */
  int nMaxChars;    /* text: most characters stored (0 = width - 1) */
  teInvalid eInvalid;
  const char *pszSection; /* prompt section, null = the screen's */
  const char *pszPrompt;
  const char *pszHint;    /* answer-line hint, null = the answer line is cleared */
  const char *const *ppszWords;
};

// NUM is a numeric row with no index, section, hint or word list; NUMX adds the index. KIND leaves
// lMin/lMax at 0 because those kinds check their own ranges.
#define NUM(scr, item, lo, hi, ofs, size, inv, prompt) {scr, item, EK_NUM, lo, hi, ofs, IX_NONE, size, 0, inv, nullptr, prompt, nullptr, nullptr}
#define NUMX(scr, item, lo, hi, ofs, ix, size, inv, prompt) {scr, item, EK_NUM, lo, hi, ofs, ix, size, 0, inv, nullptr, prompt, nullptr, nullptr}
#define KIND(scr, item, kind, ofs, ix, size, maxc, inv, prompt) {scr, item, kind, 0, 0, ofs, ix, size, maxc, inv, nullptr, prompt, nullptr, nullptr}

// FindEntry searches this table front to back and takes the first matching row. A pair missing
// here makes HasEntry answer 0 and OpenEntry refuse the item. The mail rows 11..13 take their
// prompts from the "MAIL2_MENU" section instead of the screen's own.
constexpr tstEntryDef astEntries[] = {
    /* time-code output */
    NUM(SCR_DCF_OUT, 1, 0, 2, OFS_DCF_MODE, 1, INV_UNKNOWN, "Param1"),
    NUM(SCR_DCF_OUT, 3, 0, 3, OFS_DCF_PULSE_TYPE, 1, INV_WRONG, "Param3"),
    NUM(SCR_DCF_OUT, 4, 20, 500, OFS_DCF_PULSE_TIME, 4, INV_WRONG, "Param4"),
    NUM(SCR_DCF_OUT, 5, 1, 3600, OFS_DCF_PULSE_PERIOD, 4, INV_WRONG, "Param5"),
    NUM(SCR_DCF_OUT, 6, -500, 500, OFS_DCF_CORRECTION, 2, INV_WRONG, "Param6"),
    /* time-zone server */
    KIND(SCR_TZSRV, 1, EK_TZMODE, OFS_TZSERVER_MODE, IX_NONE, 1, 0, INV_UNKNOWN, "Param1"),
    KIND(SCR_TZSRV, 2, EK_NUMADDR, OFS_TZSERVER_MCAST_IP, IX_NONE, 64, 0, INV_WRONG, "Param2"),
    KIND(SCR_TZSRV, 3, EK_PORT, OFS_TZSERVER_MCAST_PORT, IX_NONE, 4, 0, INV_WRONG, "Param3"),
    NUM(SCR_TZSRV, 4, 1, 16, OFS_TZSERVER_POLL, 1, INV_UNKNOWN, "Param4"),
    NUM(SCR_TZSRV, 5, 1, 64, OFS_TZSERVER_TTL, 1, INV_UNKNOWN, "Param5"),
    NUM(SCR_TZSRV, 6, 10, 86400, OFS_TZSERVER_TOTABLE, 4, INV_UNKNOWN, "Param6"),
    NUM(SCR_TZSRV, 7, 0, 60, OFS_TZSERVER_TOENTRY, 1, INV_UNKNOWN, "Param7"),
    /* time configuration */
    NUM(SCR_TIME_CONF, 1, 1, 16, OFS_TIME_ESTRATUM, 1, INV_WRONG, "Param1"),
    NUM(SCR_TIME_CONF, 2, 0, 15, OFS_TIME_FSTRATUM, 1, INV_WRONG, "Param2"),
    {SCR_TIME_CONF, 3, EK_NUM, -1, 2, OFS_TIME_LEAP_SEC_MODE, IX_NONE, 1, 0, INV_WRONG, nullptr, "Param3", "Answer3", nullptr},
    KIND(SCR_TIME_CONF, 4, EK_LEAPDATE, OFS_TIME_LEAP_SEC_DATE, IX_NONE, 20, 0, INV_WRONG, "Param4"),
    /* local source */
    NUM(SCR_LOCAL_SOURCE, 1, 0, 1, OFS_TIME_LOCSOURCE, 1, INV_WRONG, "Param1"),
    NUM(SCR_LOCAL_SOURCE, 3, -60000, 60000, OFS_TIME_SOURCE_COR, 4, INV_WRONG, "Param3"),
    NUM(SCR_LOCAL_SOURCE, 4, 0, 2160, OFS_TIME_SOURCE_TO, 4, INV_WRONG, "Param4"),
    KIND(SCR_LOCAL_SOURCE, 5, EK_SYNONLY, OFS_TIME_SYN_ONLY, IX_NONE, 4, 0, INV_WRONG, "Param5"),
    NUM(SCR_LOCAL_SOURCE, 6, 1, 999, OFS_TIME_STRATUM_TO, 4, INV_WRONG, "Param6"),
    /* NTP server entry */
    KIND(SCR_SERVER_ENTRY, 1, EK_NAME, OFS_NTP_SERVER1, IX_SERVER, 64, 0, INV_WRONG, "Param1"),
    NUMX(SCR_SERVER_ENTRY, 2, 0, 16, OFS_NTP_SERVER_MINPOLL1, IX_SERVER, 1, INV_UNKNOWN, "Param2"),
    NUMX(SCR_SERVER_ENTRY, 3, 0, 16, OFS_NTP_SERVER_MAXPOLL1, IX_SERVER, 1, INV_UNKNOWN, "Param3"),
    NUMX(SCR_SERVER_ENTRY, 4, 0, 1, OFS_NTP_SERVER_MODE1, IX_SERVER, 1, INV_UNKNOWN, "Param4"),
    NUMX(SCR_SERVER_ENTRY, 5, 0, 1, OFS_NTP_SERVER_PREFER1, IX_SERVER, 1, INV_UNKNOWN, "Param5"),
    KIND(SCR_SERVER_ENTRY, 6, EK_KEY, OFS_NTP_SERVER_KEY1, IX_SERVER, 2, 0, INV_WRONG, "Param6"),
    /* NTP broadcast entry */
    KIND(SCR_BCAST_ENTRY, 1, EK_NUMADDR, OFS_NTP_BCASTIP1, IX_BCAST, 64, 0, INV_WRONG, "Param1"),
    KIND(SCR_BCAST_ENTRY, 2, EK_BPOLL, OFS_NTP_BCASTPOLL1, IX_BCAST, 1, 0, INV_UNKNOWN, "Param2"),
    NUMX(SCR_BCAST_ENTRY, 3, 1, 99, OFS_NTP_BCASTTTL1, IX_BCAST, 1, INV_UNKNOWN, "Param3"),
    KIND(SCR_BCAST_ENTRY, 4, EK_KEY, OFS_NTP_BCAST_KEY1, IX_BCAST, 2, 0, INV_WRONG, "Param4"),
    /* NTP authentication */
    {SCR_NTP_AUTH, 1, EK_CONFIRM, 1, 1, OFS_NTP_KEY_FILE_CMD, IX_NONE, 1, 0, INV_WRONG, nullptr, "Param1", nullptr, nullptr},
    {SCR_NTP_AUTH, 2, EK_CONFIRM, 2, 2, OFS_NTP_KEY_FILE_CMD, IX_NONE, 1, 0, INV_WRONG, nullptr, "Param2", nullptr, nullptr},
    KIND(SCR_NTP_AUTH, 3, EK_TEXT, OFS_NTP_KEY_TRUSTED, IX_NONE, 50, 49, INV_WRONG, "Param3"),
    NUM(SCR_NTP_AUTH, 4, 0, 65535, OFS_NTP_KEY_REQUEST, 2, INV_WRONG, "Param4"),
    NUM(SCR_NTP_AUTH, 5, 0, 65535, OFS_NTP_KEY_CONTROL, 2, INV_WRONG, "Param5"),
    KIND(SCR_NTP_AUTH, 6, EK_SECRET, OFS_NTP_AUTOKEY_PW, IX_NONE, 16, 15, INV_WRONG, "Param6"),
    KIND(SCR_NTP_AUTH, 7, EK_KEYGEN, OFS_NTP_KEYGEN_CMD, IX_NONE, 50, 49, INV_WRONG, "Param7"),
    NUM(SCR_NTP_AUTH, 8, 0, 2, OFS_NTP_ACCESS_CTL, 2, INV_WRONG, "Param8"),
    /* manual time */
    {SCR_TIME_SET, 1, EK_MANTIME, 0, 0, OFS_MANTIME_UTC, IX_NONE, 20, 0, INV_WRONG, nullptr, "Param1", "Answer1", nullptr},
    {SCR_TIME_SET, 2, EK_MANDIFF, -10000, 10000, OFS_MANTIME_DIFF, IX_NONE, 4, 0, INV_WRONG, nullptr, "Param2", "Answer2", nullptr},
    /* mail */
    NUM(SCR_MAIL, 1, 0, 1, OFS_MAIL_MODE, 1, INV_WRONG, "Param1"),
    KIND(SCR_MAIL, 3, EK_NAME, OFS_MAIL_SERVER, IX_NONE, 64, 0, INV_WRONG, "Param3"),
    NUM(SCR_MAIL, 4, 0, 65535, OFS_MAIL_PORT, 4, INV_WRONG, "Param4"),
    KIND(SCR_MAIL, 5, EK_NAME, OFS_MAIL_DEST1, IX_NONE, 64, 0, INV_WRONG, "Param5"),
    KIND(SCR_MAIL, 6, EK_NAME, OFS_MAIL_DEST2, IX_NONE, 64, 0, INV_WRONG, "Param6"),
    KIND(SCR_MAIL, 7, EK_NAME, OFS_MAIL_REPLY, IX_NONE, 64, 0, INV_WRONG, "Param7"),
    KIND(SCR_MAIL, 8, EK_NAME, OFS_MAIL_FROM, IX_NONE, 64, 0, INV_WRONG, "Param8"),
    {SCR_MAIL, 11, EK_NUM, 0, 4, OFS_MAIL_AUTHMODE, IX_NONE, 1, 0, INV_WRONG, "MAIL2_MENU", "Param1", "Answer1", nullptr},
    {SCR_MAIL, 12, EK_NAME, 0, 0, OFS_MAIL_USER, IX_NONE, 64, 0, INV_WRONG, "MAIL2_MENU", "Param2", nullptr, nullptr},
    {SCR_MAIL, 13, EK_SECRET, 0, 0, OFS_MAIL_PASSWORD, IX_NONE, 64, 0, INV_WRONG, "MAIL2_MENU", "Param3", nullptr, nullptr},
    /* traps */
    NUM(SCR_TRAP, 1, 0, 1, OFS_TRAP_MODE, 1, INV_WRONG, "Param1"),
    KIND(SCR_TRAP, 3, EK_SECRET, OFS_TRAP_COMM, IX_NONE, 40, 39, INV_WRONG, "Param3"),
    NUM(SCR_TRAP, 6, 0, 7200, OFS_TRAP_ALIVE_TO, 4, INV_UNKNOWN, "Param6"),
    KIND(SCR_TRAP_SINK, 1, EK_NAME, OFS_TRAP_SERVER1, IX_TRAPSINK, 64, 0, INV_WRONG, "Param1"),
    NUMX(SCR_TRAP_SINK, 2, 0, 65535, OFS_TRAP_PORT1, IX_TRAPSINK, 4, INV_WRONG, "Param2"),
    NUMX(SCR_TRAP_SINK, 3, 1, 2, OFS_TRAP_VERSION1, IX_TRAPSINK, 1, INV_WRONG, "Param3"),
    /* general */
    KIND(SCR_GEN, 1, EK_LANG, OFS_GEN_LANG, IX_NONE, 1, 0, INV_WRONG, "Param1"),
    KIND(SCR_GEN, 3, EK_GENPW, OFS_GEN_PASSWORD, IX_NONE, 16, 15, INV_WRONG, "Param3"),
    /* network */
    KIND(SCR_NW_GEN, 3, EK_LINK, OFS_NW_LINK, IX_NONE, 1, 0, INV_UNKNOWN, "Param3"),
    KIND(SCR_NW_GEN, 4, EK_HOSTNAME, OFS_NW_HOSTNAME, IX_NONE, 12, 11, INV_WRONG, "Param4"),
    KIND(SCR_NW_GEN, 5, EK_DOMAIN, OFS_NW_DOMAIN, IX_NONE, 64, 0, INV_WRONG, "Param5"),
    KIND(SCR_NW_IPV4, 1, EK_DHCPV4, OFS_NW_DHCP_V4, IX_NONE, 1, 0, INV_WRONG, "Param1"),
    {SCR_NW_IPV4, 2, EK_IPV4, 0, 0, OFS_NW_IP_V4, IX_NONE, 64, 0, INV_ERROR2, nullptr, "Param2", nullptr, nullptr},
    {SCR_NW_IPV4, 3, EK_IPV4, 0, 0, OFS_NW_MASK_V4, IX_NONE, 64, 0, INV_ERROR3, nullptr, "Param3", nullptr, nullptr},
    {SCR_NW_IPV4, 4, EK_IPV4, 0, 0, OFS_NW_GW_V4, IX_NONE, 64, 0, INV_ERROR4, nullptr, "Param4", nullptr, nullptr},
    {SCR_NW_IPV4, 5, EK_IPV4, 1, 0, OFS_NW_DNS_V4, IX_NONE, 64, 0, INV_ERROR5, nullptr, "Param5", nullptr, nullptr},
    KIND(SCR_NW_IPV6, 1, EK_AUTOCONF, OFS_NW_AUTOCONF, IX_NONE, 1, 0, INV_WRONG, "Param1"),
    KIND(SCR_NW_IPV6, 2, EK_DHCPV6, OFS_NW_DHCP_V6, IX_NONE, 1, 0, INV_WRONG, "Param2"),
    KIND(SCR_NW_IPV6, 3, EK_IPV6PFX, OFS_NW_IP1_V6, IX_NONE, 64, 0, INV_ERROR3, "Param3"),
    KIND(SCR_NW_IPV6, 4, EK_IPV6, OFS_NW_GW1_V6, IX_NONE, 64, 0, INV_ERROR4, "Param4"),
    KIND(SCR_NW_IPV6, 5, EK_IPV6, OFS_NW_DNS_V6, IX_NONE, 64, 0, INV_ERROR5, "Param5"),
    /* services */
    NUM(SCR_SERVICES, 1, 0, 1, OFS_SERVICE_TELNET, 1, INV_WRONG, "Param1"),
    NUM(SCR_SERVICES, 2, 0, 1, OFS_SERVICE_FTP, 1, INV_WRONG, "Param2"),
    NUM(SCR_SERVICES, 3, 0, 1, OFS_SERVICE_SSH, 1, INV_WRONG, "Param3"),
    NUM(SCR_SERVICES, 4, 0, 1, OFS_SERVICE_HTTP, 1, INV_WRONG, "Param4"),
    KIND(SCR_SERVICES, 5, EK_HTTPPORT, OFS_SERVICE_HTTP_PORT, IX_NONE, 2, 0, INV_WRONG, "Param5"),
    /* SNMP */
    NUM(SCR_SNMP, 1, 0, 3, OFS_SNMP_MODE, 1, INV_WRONG, "Param1"),
    KIND(SCR_SNMP, 3, EK_TEXT, OFS_SNMP_LOCATION, IX_NONE, 40, 39, INV_WRONG, "Param3"),
    KIND(SCR_SNMP, 4, EK_TEXT, OFS_SNMP_CONTACT, IX_NONE, 40, 39, INV_WRONG, "Param4"),
    KIND(SCR_SNMPV12, 1, EK_SECRET, OFS_SNMPV12C_ROCOMM, IX_NONE, 40, 39, INV_WRONG, "Param1"),
    KIND(SCR_SNMPV12, 2, EK_SECRET, OFS_SNMPV12C_RWCOMM, IX_NONE, 40, 39, INV_WRONG, "Param2"),
    KIND(SCR_SNMP_USER, 1, EK_V3PW, OFS_SNMPV3_USERPW1, IX_V3USER, 40, 39, INV_WRONG, "Param1"),
    {SCR_SNMP_USER, 2, EK_WORD, 0, 2, OFS_SNMPV3_USERLEVEL1, IX_V3USER, 40, 0, INV_WRONG, nullptr, "Param2", nullptr, apszV3Levels},
    {SCR_SNMP_USER, 3, EK_WORD, 0, 4, OFS_SNMPV3_USERREAD1, IX_V3USER, 40, 0, INV_WRONG, nullptr, "Param3", "Answer3", apszV3Read},
    {SCR_SNMP_USER, 4, EK_WORD, 0, 4, OFS_SNMPV3_USERWRITE1, IX_V3USER, 40, 0, INV_WRONG, nullptr, "Param4", "Answer4", apszV3Write},
    {SCR_SNMP_VIEW, 1, EK_TEXT, 0, 0, OFS_SNMPV3_VIEW1_1, IX_V3VIEW, 40, 39, INV_WRONG, nullptr, "Param1", "Answer1", nullptr},
    {SCR_SNMP_VIEW, 2, EK_TEXT, 0, 0, OFS_SNMPV3_VIEW1_2, IX_V3VIEW, 40, 39, INV_WRONG, nullptr, "Param2", "Answer2", nullptr},
    {SCR_SNMP_VIEW, 3, EK_TEXT, 0, 0, OFS_SNMPV3_VIEW1_3, IX_V3VIEW, 40, 39, INV_WRONG, nullptr, "Param3", "Answe3", nullptr},
    {SCR_SNMP_VIEW, 4, EK_TEXT, 0, 0, OFS_SNMPV3_VIEW1_4, IX_V3VIEW, 40, 39, INV_WRONG, nullptr, "Param4", "Answer4", nullptr},
    {SCR_SNMP_VIEW, 5, EK_TEXT, 0, 0, OFS_SNMPV3_VIEW1_5, IX_V3VIEW, 40, 39, INV_WRONG, nullptr, "Param5", "Answer5", nullptr},
    {SCR_SNMP_VIEW, 6, EK_TEXT, 0, 0, OFS_SNMPV3_VIEW1_6, IX_V3VIEW, 40, 39, INV_WRONG, nullptr, "Param6", "Answer6", nullptr},
};

#undef NUM
#undef NUMX
#undef KIND

/* Screens whose text entries refuse a bad character even in an empty line. */
bool StrictTextScreen(teScreen eScreen) {
  // Relies on the order of teScreen: every screen from SCR_ALARM onward counts as strict, except
  // SCR_ALARM_MASK.
  return eScreen >= SCR_ALARM && eScreen != SCR_ALARM_MASK;
}

// Linear search; with duplicate pairs only the earlier row is ever used.
const tstEntryDef *FindEntry(teScreen eScreen, int nItem) {
  for (const tstEntryDef &st : astEntries)
    if (st.eScreen == eScreen && st.nItem == nItem)
      return &st;
  return nullptr;
}

// Indexed fields are found as the first item's offset plus (counter - 1) strides. With the counter
// taken as 1-based, entry 1 uses nOfs as it stands; server entry 3, item 2 gives
// OFS_NTP_SERVER_MINPOLL1 + 2 * MENU_SERVER_STRIDE.
int FieldOffset(const tstEntryDef &st) {
  switch (st.eIndex) {
  case IX_SERVER:
    return st.nOfs + (g_stMenu.nServerEntry - 1) * MENU_SERVER_STRIDE;
  case IX_BCAST:
    return st.nOfs + (g_stMenu.nBcastEntry - 1) * MENU_BCAST_STRIDE;
  case IX_TRAPSINK:
    return st.nOfs + (g_stMenu.nTrapSink - 1) * MENU_TRAP_STRIDE;
  case IX_V3USER:
    return st.nOfs + (g_stMenu.nSnmpUser - 1) * MENU_V3USER_STRIDE;
  case IX_V3VIEW:
    return st.nOfs + (g_stMenu.nSnmpView - 1) * MENU_V3VIEW_STRIDE;
  default:
    return st.nOfs;
  }
}

// These kinds turn echo off in OpenEntry and are shown as asterisks in Invalid.
bool IsSecret(const tstEntryDef &st) { return st.eKind == EK_SECRET || st.eKind == EK_GENPW || st.eKind == EK_V3PW; }

// Shared by SecretEchoOff and EndSecretEcho. The flag is set only after the terminal really
// changed, so the saved settings are restored once and only then.
bool bEchoOff = false;
struct termios stSavedTermios {};

void SecretEchoOff() {
  // With no terminal, or when the attributes cannot be read, echo stays on and bEchoOff stays
  // false, so EndSecretEcho has nothing to undo.
  if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &stSavedTermios) != 0)
    return;
  struct termios st = stSavedTermios;
  // Clears ECHO and ECHONL, so neither the typed characters nor the line feed are echoed.
  st.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
  if (tcsetattr(STDIN_FILENO, TCSANOW, &st) == 0)
    bEchoOff = true;
}

// The cast keeps the low bytes of the range-checked value. A correction of -1 written with size 2
// is stored as 65535. Any size other than 1 or 2 is written as a long.
void WriteNumber(int nOfs, int nSize, long lValue) {
  if (nSize == 1)
    MenuSetByte(nOfs, static_cast<unsigned char>(lValue));
  else if (nSize == 2)
    MenuSetWord(nOfs, static_cast<unsigned short>(lValue));
  else
    MenuSetLong(nOfs, static_cast<unsigned long>(lValue));
}

/* Text of an entry cut to what the field stores. */
void StoreText(const tstEntryDef &st, int nOfs, const char *pszLine) {
  // The limit is nMaxChars, or the width minus one when that is 0: the host name (12, 11) keeps 11
  // characters, the domain (64, 0) keeps 63. MenuSetText then zero-fills the rest of the field.
  const int nMax = st.nMaxChars > 0 ? st.nMaxChars : st.nSize - 1;
  char sz[256] = {};
  std::snprintf(sz, sizeof sz, "%.*s", nMax, pszLine);
  MenuSetText(nOfs, st.nSize, sz);
}

// Ends the current entry. Echo is restored, and nEntry is cleared so the next line is read as a
// menu choice instead of a value. The prompt is reset and the screen is redrawn.
void Done() {
  EndSecretEcho();
  g_stMenu.stState.nEntry = 0;
  SetPromptNormal();
  DrawScreen(g_stMenu.stState.eScreen);
}

void Invalid(const tstEntryDef &st, const char *pszLine) {
  /* a secret is never shown, not even when refused */
  const char *pszShown = IsSecret(st) ? "********" : pszLine;
  // Only the printed text differs between branches; the entry stays open, so the user is asked
  // again.
  if (st.eInvalid == INV_UNKNOWN) {
    PrintUnknownCMD(pszShown);
  } else if (st.eInvalid == INV_WRONG) {
    PrintWrongValue(pszShown);
  } else {
    char szKey[16];
    // Builds the key from the enum value, so INV_ERROR4 reads "Error4". The key is looked up in
    // the screen's section even when the row has its own pszSection.
    std::snprintf(szKey, sizeof szKey, "Error%i", static_cast<int>(st.eInvalid));
    PrintAnswerFromMenu(ScreenSection(st.eScreen), szKey);
  }
}

/* Result of checking one line. */
enum teCheck { CHK_WRITTEN, CHK_INVALID, CHK_LEAVE, CHK_HANDLED };

// Refuses a line with bad characters if it is non-empty or the screen is strict. An empty line
// with bad characters on any other screen goes on to the kind's own check.
bool TextBadRefused(const tstEntryDef &st, const char *pszLine, int nBad) {
  if (nBad == 0)
    return false;
  return StrictTextScreen(st.eScreen) || pszLine[0] != '\0';
}

// CHK_WRITTEN means the field was stored and CHK_LEAVE ends the entry unchanged; both close it in
// ProcessEntry. CHK_INVALID keeps the entry open after a complaint. CHK_HANDLED means the case
// already ended the entry and printed its own message. Address kinds check and store szWork, a
// copy of the line cut to 79 characters.
teCheck CheckAndWrite(const tstEntryDef &st, const char *pszLine, int nBad) {
  const int nOfs = FieldOffset(st);
  long l = 0;
  char szWork[80] = {};
  std::snprintf(szWork, sizeof szWork, "%s", pszLine);
  switch (st.eKind) {
  case EK_NUM:
    if (CheckNumber(pszLine, nBad, st.lMin, st.lMax, &l) == 0)
      return CHK_INVALID;
    WriteNumber(nOfs, st.nSize, l);
    return CHK_WRITTEN;
  case EK_TEXT:
  case EK_SECRET:
    if (TextBadRefused(st, pszLine, nBad) || CheckSafeText(pszLine, false) == 0)
      return CHK_INVALID;
    StoreText(st, nOfs, pszLine);
    return CHK_WRITTEN;
  case EK_NAME:
    if (TextBadRefused(st, pszLine, nBad) || CheckSafeText(pszLine, true) == 0)
      return CHK_INVALID;
    StoreText(st, nOfs, pszLine);
    return CHK_WRITTEN;
  case EK_KEY: {
    unsigned short w = 0;
    if (ParseKeyNumber(pszLine, nBad, &w) == 0)
      return CHK_INVALID;
    MenuSetWord(nOfs, w);
    return CHK_WRITTEN;
  }
  case EK_BPOLL:
    if (CheckNumber(pszLine, nBad, 1, 65535, &l) == 0)
      return CHK_INVALID;
    // The byte holds PollExponent's result for the seconds entered, not the seconds themselves.
    MenuSetByte(nOfs, static_cast<unsigned char>(PollExponent(l)));
    return CHK_WRITTEN;
  case EK_TZMODE:
    if (CheckNumber(pszLine, nBad, 0, 5, &l) == 0)
      return CHK_INVALID;
    // 5 flips only the top bit and keeps the mode in the low bits: a stored 0x02 becomes 0x82, and
    // entering 5 again gives 0x02 back.
    if (l == 5)
      MenuSetByte(nOfs, static_cast<unsigned char>(MenuByte(nOfs) ^ 0x80));
    else
      MenuSetByte(nOfs, static_cast<unsigned char>(l));
    return CHK_WRITTEN;
  case EK_PORT:
    if (ParsePortPrefix(pszLine, nBad, &l) == 0)
      return CHK_INVALID;
    MenuSetLong(nOfs, static_cast<unsigned long>(l));
    return CHK_WRITTEN;
  case EK_NUMADDR: {
    if (nBad != 0)
      return CHK_INVALID;
    // 2 and 10 are the Linux AF_INET and AF_INET6 values. An empty clean line skips the lookup and
    // is stored, clearing the field.
    const int nFamily = pszLine[0] != '\0' ? getaddrfamily(pszLine, true) : 0;
    if (pszLine[0] != '\0' && nFamily != 2 && nFamily != 10)
      return CHK_INVALID;
    StoreText(st, nOfs, pszLine);
    return CHK_WRITTEN;
  }
  case EK_LEAPDATE: {
    // An empty line or one with bad characters leaves the stored date unchanged instead of
    // complaining.
    if (pszLine[0] == '\0' || nBad != 0)
      return CHK_LEAVE;
    struct timeval stDate {}, stNow {};
    gettimeofday(&stNow, nullptr);
    // A nonzero result is a parse failure; a parsed date earlier than the current second is
    // refused as well.
    if (CalcTimeDateToSec(pszLine, &stDate) != 0 || stDate.tv_sec < stNow.tv_sec)
      return CHK_INVALID;
    StoreText(st, nOfs, pszLine);
    return CHK_WRITTEN;
  }
  case EK_MANTIME: {
    if (pszLine[0] == '\0' || nBad != 0)
      return CHK_LEAVE;
    // The difference is computed only to validate the text; the text itself is stored.
    // OFS_MANTIME_CHANGED becomes 1 here and 2 for a difference entry, so it records which of the
    // two was set last.
    struct timeval stDiff {};
    if (CalcTimeDiffManual(pszLine, &stDiff) != 0)
      return CHK_INVALID;
    StoreText(st, nOfs, pszLine);
    MenuSetByte(OFS_MANTIME_CHANGED, 1);
    return CHK_WRITTEN;
  }
  case EK_MANDIFF:
    if (CheckNumber(pszLine, nBad, st.lMin, st.lMax, &l) == 0)
      return CHK_INVALID;
    MenuSetLong(nOfs, static_cast<unsigned long>(l));
    MenuSetByte(OFS_MANTIME_CHANGED, 2);
    return CHK_WRITTEN;
  case EK_CONFIRM:
    // Only an empty, clean line confirms. The row's lMin is written as the command byte: 1 for
    // item 1, 2 for item 2.
    if (pszLine[0] != '\0' || nBad != 0)
      return CHK_INVALID;
    MenuSetByte(nOfs, static_cast<unsigned char>(st.lMin));
    return CHK_WRITTEN;
  case EK_KEYGEN: {
    if (pszLine[0] == '\0' || nBad != 0)
      return CHK_INVALID;
    char szPassword[17];
    // Before any command word is accepted, the autokey password field must hold a non-empty text.
    // Otherwise the entry ends with nothing stored, and Error1 is printed after Done's redraw.
    MenuText(OFS_NTP_AUTOKEY_PW, 16, szPassword);
    if (szPassword[0] == '\0') {
      Done();
      PrintAnswerFromMenu("NTP_AUTH_MENU", "Error1");
      return CHK_HANDLED;
    }
    if (CheckKeygenWord(pszLine) == 0)
      return CHK_INVALID;
    StoreText(st, nOfs, pszLine);
    return CHK_WRITTEN;
  }
  case EK_LANG:
    // Unlike the other kinds, a bad language value ends the entry instead of asking again.
    if (CheckNumber(pszLine, nBad, 0, 1, &l) == 0) {
      Done();
      PrintWrongValue(pszLine);
      return CHK_HANDLED;
    }
    MenuSetByte(nOfs, static_cast<unsigned char>(l));
    return CHK_WRITTEN;
  case EK_GENPW:
    // An empty password is refused, not left unchanged.
    if (pszLine[0] == '\0' || nBad != 0 || CheckSafeText(pszLine, false) == 0)
      return CHK_INVALID;
    StoreText(st, nOfs, pszLine);
    return CHK_WRITTEN;
  case EK_LINK:
    if (CheckNumber(pszLine, nBad, 0, 4, &l) == 0)
      return CHK_INVALID;
    // 0..3 are stored as entered; 4 is stored as 128.
    MenuSetByte(nOfs, static_cast<unsigned char>(l == 4 ? 128 : l));
    return CHK_WRITTEN;
  case EK_HOSTNAME:
    if (pszLine[0] == '\0' || nBad != 0 || ValidateNetworkHostname(pszLine) == 0)
      return CHK_INVALID;
    StoreText(st, nOfs, pszLine);
    return CHK_WRITTEN;
  case EK_DOMAIN:
    if (nBad != 0 || ValidateNetworkDomainname(pszLine, true) == 0)
      return CHK_INVALID;
    StoreText(st, nOfs, pszLine);
    return CHK_WRITTEN;
  case EK_DHCPV4:
    if (CheckNumber(pszLine, nBad, 0, 2, &l) == 0)
      return CHK_INVALID;
    MenuSetByte(nOfs, static_cast<unsigned char>(l));
    // 2 sets the OFS_NW_CHANGED byte in the shared buffer; 0 and 1 only set the menu's own
    // nNetworkChanged.
    if (l == 2)
      MenuSetByte(OFS_NW_CHANGED, 1);
    else
      g_stMenu.nNetworkChanged = 1;
    return CHK_WRITTEN;
  case EK_IPV4:
    // Only a row with lMin 1 (the DNS server) accepts an empty clean line, and it clears the
    // field.
    if (st.lMin == 1 && pszLine[0] == '\0' && nBad == 0) {
      MenuSetText(nOfs, st.nSize, "");
      return CHK_WRITTEN;
    }
    if (nBad != 0 || CheckIPV4AdrType(szWork) == 0)
      return CheckESC(pszLine) != 0 ? CHK_LEAVE : CHK_INVALID;
    StoreText(st, nOfs, szWork);
    // Of the four IPv4 rows, only the address marks the network as changed.
    if (nOfs == OFS_NW_IP_V4)
      g_stMenu.nNetworkChanged = 1;
    return CHK_WRITTEN;
  case EK_AUTOCONF:
    if (CheckNumber(pszLine, nBad, 0, 1, &l) == 0)
      return CHK_INVALID;
    MenuSetByte(nOfs, static_cast<unsigned char>(l));
    g_stMenu.nNetworkChanged = 1;
    return CHK_WRITTEN;
  case EK_DHCPV6:
    if (CheckNumber(pszLine, nBad, 0, 2, &l) == 0)
      return CHK_INVALID;
    if (l == 2)
      return CHK_LEAVE;
    MenuSetByte(nOfs, static_cast<unsigned char>(l));
    g_stMenu.nNetworkChanged = 1;
    return CHK_WRITTEN;
  case EK_IPV6PFX: {
    unsigned char byPrefix = 0;
    // The prefix length found by the check is stored in its own byte, next to the address text.
    if (nBad != 0 || CheckIPV6AdrType(szWork, true, &byPrefix) == 0)
      return CheckESC(pszLine) != 0 ? CHK_LEAVE : CHK_INVALID;
    StoreText(st, nOfs, szWork);
    MenuSetByte(OFS_NW_PREFIX1_V6, byPrefix);
    g_stMenu.nNetworkChanged = 1;
    return CHK_WRITTEN;
  }
  case EK_IPV6: {
    unsigned char byPrefix = 0;
    // Unlike the IPv4 DNS row, an empty line is refused here.
    if (nBad != 0 || pszLine[0] == '\0' || CheckIPV6AdrType(szWork, false, &byPrefix) == 0)
      return CheckESC(pszLine) != 0 ? CHK_LEAVE : CHK_INVALID;
    StoreText(st, nOfs, szWork);
    g_stMenu.nNetworkChanged = 1;
    return CHK_WRITTEN;
  }
  case EK_V3PW: {
    const size_t nLen = std::strlen(pszLine);
    // The length is checked on the whole line before StoreText cuts it to the row's limit.
    if (nBad != 0 || nLen < 8 || nLen > 40 || CheckSafeText(pszLine, false) == 0)
      return CHK_INVALID;
    StoreText(st, nOfs, pszLine);
    return CHK_WRITTEN;
  }
  case EK_WORD:
    if (CheckNumber(pszLine, nBad, st.lMin, st.lMax, &l) == 0)
      return CHK_INVALID;
    // The number, already limited to lMin..lMax, is used directly as the index into the row's word
    // list.
    MenuSetText(nOfs, st.nSize, st.ppszWords[l]);
    return CHK_WRITTEN;
  case EK_SYNONLY:
    // Accepts 0 or 100..5000: 50 is refused, while 0 and 100 are stored.
    if (CheckNumber(pszLine, nBad, 0, 5000, &l) == 0 || (l > 0 && l < 100))
      return CHK_INVALID;
    MenuSetLong(nOfs, static_cast<unsigned long>(l));
    return CHK_WRITTEN;
  case EK_HTTPPORT:
    // The whole port range is allowed except 80.
    if (CheckNumber(pszLine, nBad, 1, 65535, &l) == 0 || l == 80)
      return CHK_INVALID;
    MenuSetWord(nOfs, static_cast<unsigned short>(l));
    return CHK_WRITTEN;
  }
  // Reached only by a kind without a case above; such a row is always refused.
  return CHK_INVALID;
}

} // namespace

// Answers 1 when the table has a row for the screen and item, else 0.
int HasEntry(teScreen eScreen, int nItem) { return FindEntry(eScreen, nItem) != nullptr ? 1 : 0; }

// Restores the terminal only if SecretEchoOff changed it; a second call does nothing.
void EndSecretEcho() {
  if (!bEchoOff)
    return;
  tcsetattr(STDIN_FILENO, TCSANOW, &stSavedTermios);
  bEchoOff = false;
}

// Opening an entry shows the row's hint, or clears the answer line, then sets the prompt. Setting
// nEntry routes the following lines to ProcessEntry, and secret kinds also turn echo off. Returns
// 1 when a row was found and opened, 0 otherwise.
int OpenEntry(teScreen eScreen, int nItem) {
  const tstEntryDef *pst = FindEntry(eScreen, nItem);
  if (pst == nullptr)
    return 0;
  if (pst->pszHint != nullptr)
    PrintAnswerFromMenu(pst->pszSection != nullptr ? pst->pszSection : ScreenSection(eScreen), pst->pszHint);
  else
    PrintAnswerLine("");
  SetPromptFromMenu(pst->pszSection != nullptr ? pst->pszSection : ScreenSection(eScreen), pst->pszPrompt);
  g_stMenu.stState.nEntry = nItem;
  if (IsSecret(*pst))
    SecretEchoOff();
  return 1;
}

void ProcessEntry(const char *pszLine, int nBad) {
  // The row is found again from the current screen and nEntry; with no row, the entry is simply
  // ended.
  const tstEntryDef *pst = FindEntry(g_stMenu.stState.eScreen, g_stMenu.stState.nEntry);
  if (pst == nullptr) {
    Done();
    return;
  }
  // Escape is tested here for every kind except addresses, whose escape check runs inside
  // CheckAndWrite after a failed parse.
  const bool bAddress = pst->eKind == EK_IPV4 || pst->eKind == EK_IPV6 || pst->eKind == EK_IPV6PFX;
  if (!bAddress && CheckESC(pszLine) != 0) {
    Done();
    return;
  }
  switch (CheckAndWrite(*pst, pszLine, nBad)) {
  case CHK_WRITTEN:
  case CHK_LEAVE:
    Done();
    break;
  case CHK_INVALID:
    Invalid(*pst, pszLine);
    break;
  case CHK_HANDLED:
    break;
  }
}
