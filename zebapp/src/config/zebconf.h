/*
 * The configuration file /etc/zeb.conf: loading, typed getters per group,
 * fill functions (file -> shared buffer) and save functions (shared buffer
 * -> file). Every access to the configuration object is serialised.
 */
#ifndef ZEBCONF_H
#define ZEBCONF_H

#include <cstdint>

#include "configkeys.h"
#include "configrecords.h"
#include "nwinfotexts.h"

inline constexpr const char *ZEB_CONFIG_FILE = "/etc/zeb.conf";
inline constexpr const char *ZEB_CONFIG_HOME_COPY = "/tmp/zebhome/etc/zeb.conf";
inline constexpr const char *ZEB_UPTIME_FILE = "/proc/uptime";

/* Product variants (byZEBType). */
inline constexpr unsigned char ZEB_VARIANT_ZEB = 0;
inline constexpr unsigned char ZEB_VARIANT_ZEB_IT = 1;

/* What the configuration needs from the rest of zebapp; unset entries are
 * skipped. */
struct tstConfigHooks {
  /* Sets the password of the system user "zeb" and the web user file. */
  void (*pfnApplyPassword)(const char *pszPassword);
  /* Refills the version fields of the shared buffer. */
  void (*pfnFillVersions)();
  /* Reads the current network data of eth0; false when it cannot. */
  bool (*pfnReadNetworkInfo)(tstNWInfoTexts *pstInfo);
};

void SetConfigHooks(const tstConfigHooks *pstHooks);
/* The variant decides HTTP_Mode (ZEB: always 0). */
void SetConfigVariant(unsigned char byZEBType);
unsigned char GetConfigVariant();
/* Where a save copies the file for the shell users (null: no copy). */
void SetConfigHomeCopy(const char *pszPath);

/* Loads the file into the configuration object (which saves go back to);
 * 0, or -1 if it cannot be loaded. */
int OpenConfigFile(const char *pszPath);
void CloseConfigFile();
/* Releases the object and loads the file it came from again; 0, or -1 (the
 * object stays as it was, so a later save cannot lose the settings). */
int ReloadConfigFile();
bool ConfigFileLoaded();
/* Raw value text copied into pszOut (at most nOutLen - 1 characters);
 * false when the key is absent. */
bool ReadConfigFileText(const char *pszSection, const char *pszKey, char *pszOut, int nOutLen);
/* Raw value text inside the object, or null (valid until the next save or
 * reload; prefer ReadConfigFileText from threads other than the configuration
 * thread). */
const char *ReadConfigFile(const char *pszSection, const char *pszKey);

/* Decimal number as stored in the file: leading blanks, an optional sign,
 * digits up to the first non-digit, taken modulo 2^32; 0 for no number. */
uint32_t ConfigParseNumber(const char *pszText);

/* Getters (defaults and bounds applied; on an unloaded object every key is
 * absent). */
void GetGenParam(tstGenConfig *pstGen);
void GetNWServiceConfig(tstNWServices *pstServices);
void GetNTPServerEntry(tstServerEntry *pstEntry, int nNumber);
void GetNTPBcastEntry(tstBcastEntry *pstEntry, int nNumber);
void GetNTPSlaveClockEntry(tstBcastEntry *pstEntry);
void GetNTPParam(tstNTPConfig *pstNTP);
void GetTZSrvConfig(tstTZSrvConfig *pstTZ);
void GetDCF_OUTConfig(tstDCF_OUTConfig *pstDCF);
void GetTimeParam(tstTimeConfig *pstTime);
void GetSNMPConfig(tstSNMPConfig *pstSNMP);
void GetMAILConfig(tstMailConfig *pstMail);
void GetNWConfig(tstNWConfig *pstNW);
/* Eight bytes 0xFF unless the key holds exactly eight hexadecimal numbers. */
void ReadAlarmMask(unsigned char *pbyMask, const char *pszSection, const char *pszKey);

/* Record of a group read with its getter / stored into the object (texts
 * holding a control character are refused and keep their stored value). */
void GetGroupRecord(teConfigGroup eGroup, void *pvRecord);
bool StoreGroupRecord(teConfigGroup eGroup, const void *pvRecord);
/* Writes the object to the file it was loaded from and refreshes the copy
 * for the shell users; false if the file could not be written. */
bool WriteConfigFile();

/* Single-key stores into the object. */
bool StoreByteToFile(const char *pszSection, const char *pszKey, unsigned char byValue);
bool StoreWordToFile(const char *pszSection, const char *pszKey, unsigned short wValue);
bool StoreLongToFile(const char *pszSection, const char *pszKey, uint32_t lValue);
bool StoreAlarmMask(const char *pszSection, const char *pszKey, const unsigned char *pbyMask);
bool StoreTextToFile(const char *pszSection, const char *pszKey, const char *pszValue);

/* True when the text holds a character below a blank or DEL. */
bool ConfigTextHasControlChar(const char *pszText);

/* Up-time in hundredths of a second, or -1. */
long GetSysUptime();

/* Fill functions: record of a group into the shared buffer. */
void FillTimeConfigData();
void FillDCF_OUTConfigData();
void FillTZSrvConfigData();
void FillGenConfigData();
void FillMailConfigData();
void FillSNMPConfigData();
void FillNTPConfigData();
void FillNWConfigData();
void FillNWServiceConfigData();
void FillConfigData();
void FillNWInfo();
void InitSystemConfigData();
void FillConfigGroup(teConfigGroup eGroup);

/* Save functions: shared buffer into the object and the file. */
void SaveTimeConfig();
void SaveDCF_OUTConfig();
void SaveTZSrvConfig();
void SaveGenConfig();
void SaveMailConfig();
void SaveSNMPConfig();
void SaveNTPConfig();
void SaveNWConfig();
void SaveNWServiceConfig();
bool SaveConfigGroup(teConfigGroup eGroup);

#endif
