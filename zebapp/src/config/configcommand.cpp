/*
 * System, key, manual time and season commands of the configuration thread.
 */
#include "configcommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "configchange.h"
#include "configdata.h"
#include "configexec.h"
#include "configfile.h"
#include "season.h"
#include "validate.h"
#include "zebstate.h"

// The last manual time shift, taken from a UTC text (command 1) or a millisecond count (command
// 2). It is always stored together with the CFG_CHANGED_MANTIME bit.
struct timeval stManualTimeDiff = {0, 0};

// Default file locations. SetConfigurePaths replaces all of them at once, and a null argument
// brings these back.
const tstConfigurePaths stDefaultConfigurePaths = {
    "/zebapp/bin/zebbackup.sh",
    "/zebapp/bin/ntp_auth.sh",
    "/ram/ntp.keys",
    "/etc/ntp/ntp.keys",
    "/ram/krsn.tbl",
    "/etc/krsn.tbl",
    "/tmp/zebhome//etc/krsn.tbl",
    "/ram/usersn.tbl",
    "/etc/usersn.tbl",
    "/tmp/zebhome//etc/usersn.tbl",
    "/dev/sda1",
    "/sys/bus/usb/devices/1-1/remove",
    "/sbin/ifconfig",
    "/var/run/udhcpc.eth0.pid",
    "/proc/sys/net/ipv4/tcp_timestamps",
};

namespace {

// The paths every command here uses. SetConfigurePaths copies the record, but not the strings it
// points to, so those must outlive their use.
tstConfigurePaths g_stPaths = stDefaultConfigurePaths;

/* Key files are secrets: readable by root only. */
constexpr unsigned KEY_FILE_MODE = 0600;
constexpr unsigned SEASON_FILE_MODE = 0644;

// The byte starts at 0, so a read that writes nothing reports no command.
unsigned char ReadByte(CConfigData *poData, int nOfs) {
  unsigned char by = 0;
  poData->GetConfigByte(nOfs, &by, 0);
  return by;
}

/* A text field, always terminated within nWidth bytes. */
void ReadText(CConfigData *poData, int nOfs, char *pszOut, int nWidth) {
  // Zeroing all nWidth bytes and reading only nWidth - 1 keeps the last byte 0; the 51-byte keygen
  // buffer holds at most 50 characters.
  std::memset(pszOut, 0, static_cast<size_t>(nWidth));
  poData->GetConfigData(nOfs, reinterpret_cast<unsigned char *>(pszOut), nWidth - 1, 0);
}

// Runs the backup script with one word, either waiting for it or in the background. A non-zero
// result is logged with its code and reported through pbOk when one is given.
void RunBackup(const char *pszWord, bool bWait, bool *pbOk) {
  const char *apszArgv[] = {g_stPaths.pszBackupScript, pszWord, nullptr};
  const int nResult = bWait ? RunProgramWait(apszArgv) : RunProgramBackground(apszArgv);
  if (nResult != 0) {
    char szMsg[128];
    std::snprintf(szMsg, sizeof(szMsg), "P_Configure: zebbackup.sh %s failed (%d)", pszWord, nResult);
    PrintLogMsg(3, szMsg);
  }
  if (pbOk != nullptr)
    *pbOk = nResult == 0;
}

/* Restore from backup or factory file: script, reload, refresh everything. */
void Restore(const char *pszLog, const char *pszWord) {
  // Waits for the script so that the reload reads the restored file. After that it flags the
  // restore, refills the shared buffer and runs the network hook again.
  PrintLogMsg(6, pszLog);
  RunBackup(pszWord, true, nullptr);
  if (ReloadConfigFile() != 0)
    PrintLogMsg(3, "P_Configure: Can't reload the configuration file");
  SetStateBits(lConfigChanged, CFG_CHANGED_RESTORE);
  FillConfigData();
  ReapplyNetwork();
}

// A null path counts as absent.
bool FileExists(const char *pszPath) {
  struct stat st;
  return pszPath != nullptr && stat(pszPath, &st) == 0;
}

/* Installs an uploaded season table and its copy for the shell users. An
 * upload that cannot be installed is dropped, so it is not retried on every
 * pass; the installed table stays as it was. */
bool InstallSeasonFile(const char *pszUpload, const char *pszTarget, const char *pszHome) {
  if (MoveFileAtomic(pszUpload, pszTarget, SEASON_FILE_MODE) != 0) {
    char szMsg[160];
    std::snprintf(szMsg, sizeof(szMsg), "P_Configure: Can't install %s", pszTarget);
    PrintLogMsg(3, szMsg);
    unlink(pszUpload);
    return false;
  }
  // The home copy's result is not checked; the install counts as done once the target is in place.
  CopyFileAtomic(pszTarget, pszHome, SEASON_FILE_MODE);
  return true;
}

} // namespace

void SetConfigurePaths(const tstConfigurePaths *pstPaths) {
  g_stPaths = pstPaths != nullptr ? *pstPaths : stDefaultConfigurePaths;
}

const tstConfigurePaths &ConfigurePaths() { return g_stPaths; }

// Example: -1500 ms gives tv_sec -1 and tv_usec -500 000, not -2 s and 500 000.
struct timeval MillisecondsToTimeval(int32_t lMilliseconds) {
  struct timeval stDiff;
  /* Division and remainder both keep the sign of the shift. */
  stDiff.tv_sec = lMilliseconds / 1000;
  stDiff.tv_usec = static_cast<suseconds_t>(lMilliseconds % 1000) * 1000;
  return stDiff;
}

// Any non-zero value sets the stop bit; 1 also sets the FTP update bit, 2 the USB one, and other
// values neither.
bool ProcessSystemUpdate() {
  CConfigData *poData = poConfigData;
  const unsigned char byCommand = poData != nullptr ? ReadByte(poData, OFS_SYSTEM_UPDATE) : 0;
  if (byCommand == 0)
    return false;
  /* Left set: the device reboots into the update. */
  SetStateBits(lZEBState, ZEB_STATE_STOP);
  if (byCommand == 1)
    SetStateBits(lConfigChanged, CFG_CHANGED_UPDATE_FTP);
  else if (byCommand == 2)
    SetStateBits(lConfigChanged, CFG_CHANGED_UPDATE_USB);
  return true;
}

// The byte is cleared before the scripts start, so a request runs once. 1 starts local and
// diagnostic backups in the background, 2 a USB backup; other non-zero values are only cleared.
bool ProcessSystemBackup() {
  CConfigData *poData = poConfigData;
  const unsigned char byCommand = poData != nullptr ? ReadByte(poData, OFS_SYSTEM_BACKUP) : 0;
  if (byCommand == 0)
    return false;
  poData->SetConfigByte(OFS_SYSTEM_BACKUP, 0, 0);
  if (byCommand == 1) {
    PrintLogMsg(6, TXT_CFG_BACKUP);
    RunBackup(BKUP_LOCAL, false, nullptr);
    RunBackup(BKUP_DIAGNOSTIC, false, nullptr);
  } else if (byCommand == 2) {
    PrintLogMsg(6, TXT_CFG_BACKUP_USB);
    RunBackup(BKUP_USB, false, nullptr);
  }
  return true;
}

// Command 1 starts the copy in the background and, when a loop record is given, puts it in
// USB_COPYING with USB_COPY_CHECKS checks to count down.
bool ProcessCopyFiles(tstConfigureLoop *pstLoop) {
  CConfigData *poData = poConfigData;
  const unsigned char byCommand = poData != nullptr ? ReadByte(poData, OFS_SYSTEM_CPY_FILES) : 0;
  if (byCommand == 0)
    return false;
  poData->SetConfigByte(OFS_SYSTEM_CPY_FILES, 0, 0);
  if (byCommand == 1) {
    PrintLogMsg(6, TXT_CFG_COPY_FILES);
    RunBackup(BKUP_COPY_FILES, false, nullptr);
    if (pstLoop != nullptr) {
      pstLoop->eUsbState = USB_COPYING;
      pstLoop->nUsbCountdown = USB_COPY_CHECKS;
    }
  }
  return true;
}

bool ProcessSystemRestore() {
  CConfigData *poData = poConfigData;
  if (poData == nullptr || ReadByte(poData, OFS_SYSTEM_RESTORE) == 0)
    return false;
  Restore(TXT_CFG_RESTORE, BKUP_RESTORE);
  return true;
}

// Differs from ProcessSystemRestore only in its byte, log text and script word.
bool ProcessSystemDefault() {
  CConfigData *poData = poConfigData;
  if (poData == nullptr || ReadByte(poData, OFS_SYSTEM_DEFAULT) == 0)
    return false;
  Restore(TXT_CFG_DEFAULT, BKUP_FACTORY);
  return true;
}

// Sets the same stop bit that a system update sets.
bool ProcessSystemRestart() {
  CConfigData *poData = poConfigData;
  if (poData == nullptr || ReadByte(poData, OFS_SYSTEM_RESTART) == 0)
    return false;
  poData->SetConfigByte(OFS_SYSTEM_RESTART, 0, 0);
  PrintLogMsg(6, TXT_CFG_RESTART);
  SetStateBits(lZEBState, ZEB_STATE_STOP);
  return true;
}

bool ProcessAllChanged() {
  CConfigData *poData = poConfigData;
  if (poData == nullptr || ReadByte(poData, OFS_SYSTEM_ALL_CHANGED) == 0)
    return false;
  poData->SetConfigByte(OFS_SYSTEM_ALL_CHANGED, 0, 0);
  FillConfigData();
  return true;
}

// Import (1) moves the uploaded keys into place with mode 0600 and flags the NTP group only on
// success. Export (2) copies the installed file to the RAM path.
bool ProcessNTPKeyFileCmd() {
  CConfigData *poData = poConfigData;
  const unsigned char byCommand = poData != nullptr ? ReadByte(poData, OFS_NTP_KEY_FILE_CMD) : 0;
  if (byCommand == 0)
    return false;
  poData->SetConfigByte(OFS_NTP_KEY_FILE_CMD, 0, 0);
  if (byCommand == 1) {
    PrintLogMsg(6, TXT_CFG_KEY_IMPORT);
    if (MoveFileAtomic(g_stPaths.pszRamKeys, g_stPaths.pszKeys, KEY_FILE_MODE) != 0)
      PrintLogMsg(3, "P_Configure: Can't import the NTP key file");
    else
      SetStateBits(lConfigChanged, CFG_CHANGED_NTP);
  } else if (byCommand == 2) {
    PrintLogMsg(6, TXT_CFG_KEY_EXPORT);
    if (CopyFileAtomic(g_stPaths.pszKeys, g_stPaths.pszRamKeys, KEY_FILE_MODE) != 0)
      PrintLogMsg(3, "P_Configure: Can't export the NTP key file");
  }
  return true;
}

bool ProcessKeygenCmd() {
  CConfigData *poData = poConfigData;
  if (poData == nullptr)
    return false;
  char szCommand[51];
  ReadText(poData, OFS_NTP_KEYGEN_CMD, szCommand, sizeof(szCommand));
  if (szCommand[0] == '\0')
    return false;
  // Zeroing the first byte empties the text, so the command runs once.
  poData->SetConfigByte(OFS_NTP_KEYGEN_CMD, 0, 0);
  PrintLogMsg(6, TXT_CFG_KEYGEN);
  char szPassword[TXT_AUTOKEY_PW + 1];
  ReadText(poData, OFS_NTP_AUTOKEY_PW, szPassword, sizeof(szPassword));
  /* Both texts are single arguments of the script; no shell sees them. */
  const char *apszArgv[] = {g_stPaths.pszKeyScript, szCommand, szPassword, nullptr};
  const int nResult = RunProgramWait(apszArgv);
  // The password copy is wiped as soon as the script returns, so it does not stay on the stack.
  std::memset(szPassword, 0, sizeof(szPassword));
  if (nResult != 0) {
    char szMsg[128];
    std::snprintf(szMsg, sizeof(szMsg), "P_Configure: ntp_auth.sh failed (%d)", nResult);
    PrintLogMsg(3, szMsg);
  }
  // The NTP group is flagged when the command starts with any of these prefixes, whether or not
  // the script succeeded.
  for (const char *pszPrefix : apszKeygenNtpPrefixes) {
    if (std::strncmp(szCommand, pszPrefix, std::strlen(pszPrefix)) == 0) {
      SetStateBits(lConfigChanged, CFG_CHANGED_NTP);
      break;
    }
  }
  return true;
}

bool ProcessManualTime() {
  CConfigData *poData = poConfigData;
  const unsigned char byCommand = poData != nullptr ? ReadByte(poData, OFS_MANTIME_CHANGED) : 0;
  if (byCommand == 1) {
    poData->SetConfigByte(OFS_MANTIME_CHANGED, 0, 0);
    char szText[21];
    ReadText(poData, OFS_MANTIME_UTC, szText, sizeof(szText));
    struct timeval stDiff = {0, 0};
    // The shift is kept, and the change flagged, only when the text parses (result 0); otherwise
    // the request is consumed with no effect.
    if (CalcTimeDiffManual(szText, &stDiff) == 0) {
      stManualTimeDiff = stDiff;
      SetStateBits(lConfigChanged, CFG_CHANGED_MANTIME);
    }
    return true;
  }
  if (byCommand == 2) {
    poData->SetConfigByte(OFS_MANTIME_CHANGED, 0, 0);
    unsigned long lRaw = 0;
    poData->GetConfigLong(OFS_MANTIME_DIFF, &lRaw, 0);
    // The 32-bit field is read as signed: raw 0xFFFFFA24 becomes -1500 ms, that is -1 s and -500
    // 000 us.
    stManualTimeDiff = MillisecondsToTimeval(static_cast<int32_t>(static_cast<uint32_t>(lRaw)));
    SetStateBits(lConfigChanged, CFG_CHANGED_MANTIME);
    return true;
  }
  return false;
}

// Each uploaded table found in RAM is installed, and the maker table's install also sets
// CFG_CHANGED_SEASON.
bool ProcessSeasonTables() {
  bool bInstalled = false;
  if (FileExists(g_stPaths.pszRamMakerSeason) &&
      InstallSeasonFile(g_stPaths.pszRamMakerSeason, g_stPaths.pszMakerSeason, g_stPaths.pszHomeMakerSeason)) {
    PrintLogMsg(6, TXT_CFG_MAKER_SEASON);
    SetStateBits(lConfigChanged, CFG_CHANGED_SEASON);
    bInstalled = true;
  }
  if (FileExists(g_stPaths.pszRamUserSeason) &&
      InstallSeasonFile(g_stPaths.pszRamUserSeason, g_stPaths.pszUserSeason, g_stPaths.pszHomeUserSeason)) {
    PrintLogMsg(6, TXT_CFG_USER_SEASON);
    bInstalled = true;
  }
  if (!bInstalled)
    return false;
  // After any install, both tables are loaded again through InitSeason, and any result but 1 is
  // logged. The version hook runs if it is set, and the TZ server group is flagged changed.
  ClearStateBits(lConfigChanged, CFG_CHANGED_SEASON);
  if (InitSeason(g_stPaths.pszMakerSeason, g_stPaths.pszUserSeason) != 1)
    PrintLogMsg(3, TXT_CFG_SEASON_FAIL);
  if (ConfigHooks().pfnFillVersions != nullptr)
    ConfigHooks().pfnFillVersions();
  SetStateBits(lConfigChanged, CFG_CHANGED_TZSRV);
  return true;
}
