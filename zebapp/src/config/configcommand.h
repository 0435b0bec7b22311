/*
 * The configuration thread's work outside the group changes: the system
 * commands (update, backup, copy, restore, defaults, restart, refill), the
 * NTP key file and key script commands, the manual time, uploaded season
 * tables, the USB stick and the temporary address of a DHCP client without a
 * lease. The thread owns one tstConfigureLoop and calls, per pass:
 *   ConfigureStatusStep, ConfigureUsbStep, ProcessCommandSteps,
 *   (discovery), ProcessTempAddressStep.
 */
#ifndef CONFIGCOMMAND_H
#define CONFIGCOMMAND_H

#include <sys/time.h>

#include <cstdint>

/* Files and programs the commands use. */
struct tstConfigurePaths {
  const char *pszBackupScript;
  const char *pszKeyScript;
  const char *pszRamKeys;
  const char *pszKeys;
  const char *pszRamMakerSeason;
  const char *pszMakerSeason;
  const char *pszHomeMakerSeason;
  const char *pszRamUserSeason;
  const char *pszUserSeason;
  const char *pszHomeUserSeason;
  const char *pszUsbDevice;
  const char *pszUsbRemove;
  const char *pszIfconfig;
  const char *pszDHCPPidFile;
  const char *pszTcpTimestamps;
};
extern const tstConfigurePaths stDefaultConfigurePaths;
/* Replaces the paths (null: back to the defaults). */
void SetConfigurePaths(const tstConfigurePaths *pstPaths);
const tstConfigurePaths &ConfigurePaths();

/* Words given to the backup script. */
inline constexpr const char *BKUP_LOCAL = "bkup_loc";
inline constexpr const char *BKUP_DIAGNOSTIC = "diagnostic";
inline constexpr const char *BKUP_USB = "bkup_usb";
inline constexpr const char *BKUP_COPY_FILES = "cpy_files";
inline constexpr const char *BKUP_RESTORE = "rest_bkup";
inline constexpr const char *BKUP_FACTORY = "rest_kiro";

/* The temporary address of eth0:0. */
inline constexpr const char *TEMP_ADDR_IP = "192.168.46.46";
inline constexpr const char *TEMP_ADDR_MASK = "255.255.0.0";
inline constexpr const char *TEMP_ADDR_IFACE = "eth0:0";
inline constexpr int TEMP_ADDR_FIRST_PASS = 100;  /* set from this pass on */
inline constexpr int TEMP_ADDR_LAST_PASS = 5999;  /* withdrawn after this pass */
inline constexpr int TEMP_ADDR_PASS_CAP = 6000;
inline constexpr int TEMP_ADDR_CHECK_PHASE = 5;   /* checked when pass % 100 is this */

/* Pass counts of the loop. */
inline constexpr int STATUS_REFRESH_PASSES = 100;
inline constexpr uint16_t USB_POLL_PASSES = 5;
inline constexpr int USB_RELEASE_CHECKS = 120; /* checks until a present stick is released */
inline constexpr int USB_COPY_CHECKS = 40;     /* checks until a stick is released after a copy */

/* Key script command words that change what ntpd reads. */
inline constexpr const char *const apszKeygenNtpPrefixes[] = {"gen_", "update_", "import_"};

/* Log lines of the commands. */
inline constexpr const char *TXT_CFG_BACKUP = "P_Configure: System backup";
inline constexpr const char *TXT_CFG_BACKUP_USB = "P_Configure: System backup to USB";
inline constexpr const char *TXT_CFG_COPY_FILES = "P_Configure: Copy files";
inline constexpr const char *TXT_CFG_RESTORE = "P_Configure: System restore from backup";
inline constexpr const char *TXT_CFG_DEFAULT = "P_Configure: System restore from default";
inline constexpr const char *TXT_CFG_RESTART = "P_Configure: System restart";
inline constexpr const char *TXT_CFG_KEY_IMPORT = "P_Configure: NTP keyfile import";
inline constexpr const char *TXT_CFG_KEY_EXPORT = "P_Configure: NTP keyfile export";
inline constexpr const char *TXT_CFG_KEYGEN = "P_Configure: Keygen command";
inline constexpr const char *TXT_CFG_MAKER_SEASON = "P_Configure: New KIRO season file";
inline constexpr const char *TXT_CFG_USER_SEASON = "P_Configure: New user season file";
inline constexpr const char *TXT_CFG_SEASON_FAIL = "P_Configure: Can't open Seasontable";
inline constexpr const char *TXT_CFG_USB_RELOAD = "P_Configure: reload serial config";
inline constexpr const char *TXT_CFG_TEMP_SET = "P_Configure: Set temp. IP";
inline constexpr const char *TXT_CFG_TEMP_CLEAR = "P_Configure: Clear temp. IP";

/* USB states. */
enum teUsbState : unsigned char { USB_NONE = 0, USB_PRESENT = 1, USB_COPYING = 2, USB_RELEASED = 3 };

/* The configuration thread's own loop state. */
struct tstConfigureLoop {
  int nStatusCountdown;       /* passes until the next network status refresh */
  uint16_t wUsbPollCountdown; /* passes until the next USB check */
  teUsbState eUsbState;
  int nUsbCountdown;          /* checks until the stick is released */
  int nTempAddrCount;         /* passes counted by the temporary address step */
  bool bTempAddrSet;
};

/* The manual time difference for the time thread: written before
 * lConfigChanged bit 16 is set, read by the time thread once it sees it. */
extern struct timeval stManualTimeDiff;

/* The loop state at thread start. */
void InitConfigureLoop(tstConfigureLoop *pstLoop);

/* Thread start, after the network set-up: TCP timestamps off. */
void DisableTcpTimestamps();

/* State 1: network status fields every 101 passes; USB poll countdown. */
void ConfigureStatusStep(tstConfigureLoop *pstLoop);
/* State 3: the USB check every 5th pass. */
void ConfigureUsbStep(tstConfigureLoop *pstLoop);
/* The USB check itself. */
void ProcessUsbCheck(tstConfigureLoop *pstLoop);

/* State 2: all command steps in their order (system commands, the group
 * changes, key, manual time and season commands); the number acted on. */
int ProcessCommandSteps(tstConfigureLoop *pstLoop);

/* Single command steps; true when the step acted. */
bool ProcessSystemUpdate();
bool ProcessSystemBackup();
bool ProcessCopyFiles(tstConfigureLoop *pstLoop);
bool ProcessSystemRestore();
bool ProcessSystemDefault();
bool ProcessSystemRestart();
bool ProcessAllChanged();
bool ProcessNTPKeyFileCmd();
bool ProcessKeygenCmd();
bool ProcessManualTime();
bool ProcessSeasonTables();

/* The temporary address step, while the applied network record has DHCP on. */
void ProcessTempAddressStep(tstConfigureLoop *pstLoop, bool bDHCP);

/* Asks the DHCP client of eth0 for a new lease (SIGUSR1 to the process in
 * its pid file). 0, or -1. */
int RenewDHCPLease();

/* Millisecond shift into seconds and microseconds of the same sign. */
struct timeval MillisecondsToTimeval(int32_t lMilliseconds);

#endif
