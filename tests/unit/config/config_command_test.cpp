// The command steps of the configuration thread, one full pass at a time:
// system commands with real scripts, key file and key script commands,
// manual time, season uploads, the USB stick and the temporary address.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>

#include "config_fixture.h"
#include "configchange.h"
#include "configcommand.h"
#include "configexec.h"
#include "dataofs.h"
#include "validate.h"
#include "zebstate.h"

namespace {

int nEmptyTables = 0;
int nRenewals = 0;
int nNetworkApplied = 0;
int nVersionFills = 0;
std::string strNetworkIP;
int nNetworkReads = 0;

const char *const pszConf = "[TIMESOURCE1]\nServer=old.example\n[NETWORK]\nDHCP=1\n[TZSERVER]\nMode=1\n";

class ConfigCommandTest : public ConfigTest {
protected:
  tstConfigurePaths stPaths{};
  std::string aPath[16];
  tstConfigureLoop stLoop{};

  std::string Path(const std::string &strName) const { return strDir + "/" + strName; }

  // A script that records each call as its arguments joined by '|'.
  void WriteRecorder(const std::string &strName, const std::string &strExtra = "") {
    // One line per call, appended in one write: background calls running at
    // the same time do not mix their lines.
    std::ofstream(Path(strName)) << "#!/bin/sh\nline=$(printf '%s|' \"$@\")\nprintf '%s\\n' \"$line\" >> "
                                 << Path(strName + ".calls") << "\n"
                                 << strExtra;
    chmod(Path(strName).c_str(), 0755);
  }
  std::string Calls(const std::string &strName) const { return ReadWholeFile(Path(strName + ".calls")); }

  void SetUp() override {
    ConfigTest::SetUp();
    nEmptyTables = nRenewals = nNetworkApplied = nVersionFills = 0;
    strNetworkIP = "no info";
    tstChangeHooks stHooks = {[] { nEmptyTables++; }, nullptr, [] { nRenewals++; }, [] { nNetworkApplied++; },
                              nullptr};
    SetChangeHooks(&stHooks);
    tstConfigHooks stConfigHooks = {nullptr, [] { nVersionFills++; }, [](tstNWInfoTexts *pst) {
                                      nNetworkReads++;
                                      std::snprintf(pst->szIP, sizeof(pst->szIP), "%s", strNetworkIP.c_str());
                                      return true;
                                    }};
    SetConfigHooks(&stConfigHooks);
    const char *apszNames[] = {"zebbackup.sh", "ntp_auth.sh", "ram.keys", "ntp.keys", "ram.krsn", "krsn.tbl",
                               "home.krsn", "ram.usersn", "usersn.tbl", "home.usersn", "sda1", "usb.remove",
                               "ifconfig", "udhcpc.pid", "tcp_timestamps"};
    const char **apszFields[] = {&stPaths.pszBackupScript, &stPaths.pszKeyScript, &stPaths.pszRamKeys,
                                 &stPaths.pszKeys, &stPaths.pszRamMakerSeason, &stPaths.pszMakerSeason,
                                 &stPaths.pszHomeMakerSeason, &stPaths.pszRamUserSeason, &stPaths.pszUserSeason,
                                 &stPaths.pszHomeUserSeason, &stPaths.pszUsbDevice, &stPaths.pszUsbRemove,
                                 &stPaths.pszIfconfig, &stPaths.pszDHCPPidFile, &stPaths.pszTcpTimestamps};
    for (size_t n = 0; n < std::size(apszNames); n++) {
      aPath[n] = Path(apszNames[n]);
      *apszFields[n] = aPath[n].c_str();
    }
    SetConfigurePaths(&stPaths);
    WriteRecorder("zebbackup.sh", "case \"$1\" in rest_bkup) cp " + Path("backup.conf") + " " + strConf +
                                      ";; rest_kiro) cp " + Path("factory.conf") + " " + strConf + ";; esac\n");
    WriteRecorder("ntp_auth.sh");
    WriteRecorder("ifconfig");
    lConfigChanged.store(0);
    lZEBState.store(0);
    stManualTimeDiff = {0, 0};
    InitConfigureLoop(&stLoop);
    std::ofstream(stPaths.pszUsbRemove) << ""; // a sysfs file is always there
    Load(pszConf);
    FillConfigData();
    aConfigLog.clear();
    nVersionFills = 0;
  }
  void TearDown() override {
    SetConfigurePaths(nullptr);
    SetChangeHooks(nullptr);
    ConfigTest::TearDown();
  }
  int Pass() { return ProcessCommandSteps(&stLoop); }
  bool Logged(const std::string &strLine) const {
    return std::find(aConfigLog.begin(), aConfigLog.end(), strLine) != aConfigLog.end();
  }
  // Background jobs: wait until the recorder has seen n calls.
  bool WaitForCalls(const std::string &strName, size_t nCalls) const {
    for (int n = 0; n < 500; n++) {
      const std::string str = Calls(strName);
      if (static_cast<size_t>(std::count(str.begin(), str.end(), '\n')) >= nCalls)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// The group changes as one pass runs them: applied, discarded, the
// two-pass time-zone apply and the DHCP renewal that does not save.
TEST_F(ConfigCommandTest, GroupChangesInOnePass) {
  SetText(OFS_NTP_SERVER1, 64, "new.example");
  SetByte(OFS_NTP_CHANGED, 1);
  SetText(OFS_MAIL_SERVER, 64, "edited.example");
  SetByte(OFS_MAIL_CHANGED, 2);
  EXPECT_EQ(Pass(), 2);
  EXPECT_TRUE(Logged("6 P_Configure: New ntp config"));
  EXPECT_EQ(Byte(OFS_NTP_CHANGED), 0);
  EXPECT_EQ(Byte(OFS_NTP_UPDATE), 3);
  EXPECT_EQ(lConfigChanged.load(), CFG_CHANGED_NTP);
  EXPECT_NE(FileText().find("new.example"), std::string::npos);
  EXPECT_EQ(Text(OFS_MAIL_SERVER, 64), "");
  EXPECT_EQ(Byte(OFS_MAIL_CHANGED), 0);

  const std::string strBefore = FileText();
  SetByte(OFS_TZSERVER_MODE, 0x81);
  SetByte(OFS_TZSERVER_CHANGED, 1);
  Pass();
  EXPECT_EQ(nEmptyTables, 1);
  EXPECT_EQ(Byte(OFS_TZSERVER_CHANGED), 1);
  EXPECT_EQ(FileText(), strBefore);
  Pass();
  EXPECT_EQ(nEmptyTables, 1);
  EXPECT_EQ(Byte(OFS_TZSERVER_CHANGED), 0);
  EXPECT_EQ(Byte(OFS_TZSERVER_UPDATE), 3);
  EXPECT_TRUE(TestStateBits(lConfigChanged, CFG_CHANGED_TZSRV));

  const std::string strAfterTZ = FileText();
  SetByte(OFS_NW_DHCP_V4, 2);
  SetByte(OFS_NW_CHANGED, 1);
  SetByte(OFS_NW_UPDATE, 0);
  Pass();
  EXPECT_EQ(nRenewals, 1);
  EXPECT_EQ(nNetworkApplied, 0);
  EXPECT_EQ(Byte(OFS_NW_DHCP_V4), 1);
  EXPECT_EQ(Byte(OFS_NW_CHANGED), 0);
  EXPECT_EQ(Byte(OFS_NW_UPDATE), 0);
  EXPECT_EQ(FileText(), strAfterTZ);
}

// A pass looks at the buffer once and runs its steps only when a command
// or change byte is set: each of them alone gets its step run (and is used
// up by it, but for the update, which stays until the reboot), and a pass
// with none acts on nothing.
TEST_F(ConfigCommandTest, EveryCommandByteAloneGetsItsStepRun) {
  EXPECT_EQ(Pass(), 0);
  std::ofstream(Path("backup.conf")) << pszConf;
  std::ofstream(Path("factory.conf")) << pszConf;
  const struct {
    int nOfs;
    unsigned char byValue;
    bool bKept;
  } astCases[] = {
      {OFS_SYSTEM_UPDATE, 1, true},     {OFS_SYSTEM_BACKUP, 2, false},    {OFS_SYSTEM_CPY_FILES, 1, false},
      {OFS_SYSTEM_RESTORE, 1, false},   {OFS_SYSTEM_DEFAULT, 1, false},   {OFS_SYSTEM_RESTART, 1, false},
      {OFS_SYSTEM_ALL_CHANGED, 1, false}, {OFS_TIME_CHANGED, 2, false},   {OFS_DCF_CHANGED, 2, false},
      {OFS_TZSERVER_CHANGED, 2, false}, {OFS_NTP_CHANGED, 2, false},      {OFS_NTP_KEY_FILE_CMD, 2, false},
      {OFS_NTP_KEYGEN_CMD, 'x', false}, {OFS_MANTIME_CHANGED, 2, false},  {OFS_GEN_CHANGED, 2, false},
      {OFS_AL_CHANGED, 2, false},       {OFS_MAIL_CHANGED, 2, false},     {OFS_SNMP_CHANGED, 2, false},
      {OFS_SNMPV3_CHANGED, 2, false},   {OFS_NW_CHANGED, 2, false},       {OFS_SERVICE_CHANGED, 2, false},
  };
  for (const auto &stCase : astCases) {
    SetByte(stCase.nOfs, stCase.byValue);
    EXPECT_EQ(Pass(), 1) << stCase.nOfs;
    EXPECT_EQ(Byte(stCase.nOfs), stCase.bKept ? stCase.byValue : 0) << stCase.nOfs;
    SetByte(stCase.nOfs, 0);
    EXPECT_EQ(Pass(), 0) << stCase.nOfs;
  }
  // The backup, copy and both restores called the script.
  EXPECT_TRUE(WaitForCalls("zebbackup.sh", 4));
}

TEST_F(ConfigCommandTest, UpdateStopsAndKeepsTheField) {
  for (unsigned char byCommand : {1, 2}) {
    lConfigChanged.store(0);
    lZEBState.store(0);
    SetByte(OFS_SYSTEM_UPDATE, byCommand);
    Pass();
    EXPECT_TRUE(TestStateBits(lZEBState, ZEB_STATE_STOP));
    EXPECT_EQ(lConfigChanged.load(), byCommand == 1 ? CFG_CHANGED_UPDATE_FTP : CFG_CHANGED_UPDATE_USB);
    EXPECT_EQ(Byte(OFS_SYSTEM_UPDATE), byCommand);
  }
}

TEST_F(ConfigCommandTest, RestartAndRefill) {
  SetByte(OFS_SYSTEM_RESTART, 1);
  SetText(OFS_NTP_SERVER1, 64, "unsaved.example");
  SetByte(OFS_SYSTEM_ALL_CHANGED, 1);
  Pass();
  EXPECT_TRUE(TestStateBits(lZEBState, ZEB_STATE_STOP));
  EXPECT_TRUE(Logged("6 P_Configure: System restart"));
  EXPECT_EQ(Byte(OFS_SYSTEM_RESTART), 0);
  EXPECT_EQ(Byte(OFS_SYSTEM_ALL_CHANGED), 0);
  EXPECT_EQ(Text(OFS_NTP_SERVER1, 64), "old.example");
}

TEST_F(ConfigCommandTest, BackupsRunInTheBackground) {
  SetByte(OFS_SYSTEM_BACKUP, 1);
  Pass();
  EXPECT_EQ(Byte(OFS_SYSTEM_BACKUP), 0);
  EXPECT_TRUE(Logged("6 P_Configure: System backup"));
  ASSERT_TRUE(WaitForCalls("zebbackup.sh", 2));
  const std::string strCalls = Calls("zebbackup.sh");
  EXPECT_NE(strCalls.find("bkup_loc|\n"), std::string::npos);
  EXPECT_NE(strCalls.find("diagnostic|\n"), std::string::npos);

  SetByte(OFS_SYSTEM_BACKUP, 2);
  Pass();
  EXPECT_TRUE(Logged("6 P_Configure: System backup to USB"));
  ASSERT_TRUE(WaitForCalls("zebbackup.sh", 3));
  EXPECT_NE(Calls("zebbackup.sh").find("bkup_usb|\n"), std::string::npos);
}

TEST_F(ConfigCommandTest, CopyFilesWatchesTheStick) {
  SetByte(OFS_SYSTEM_CPY_FILES, 1);
  Pass();
  EXPECT_EQ(Byte(OFS_SYSTEM_CPY_FILES), 0);
  EXPECT_TRUE(Logged("6 P_Configure: Copy files"));
  EXPECT_EQ(stLoop.eUsbState, USB_COPYING);
  EXPECT_EQ(stLoop.nUsbCountdown, 40);
  ASSERT_TRUE(WaitForCalls("zebbackup.sh", 1));
  EXPECT_EQ(Calls("zebbackup.sh"), "cpy_files|\n");

  // The stick stays 40 checks, then is released with the reload notice.
  std::ofstream(stPaths.pszUsbDevice) << "";
  for (int n = 0; n < 39; n++)
    ProcessUsbCheck(&stLoop);
  EXPECT_EQ(stLoop.eUsbState, USB_COPYING);
  ProcessUsbCheck(&stLoop);
  EXPECT_EQ(stLoop.eUsbState, USB_RELEASED);
  EXPECT_TRUE(Logged("6 P_Configure: reload serial config"));
  EXPECT_EQ(ReadWholeFile(stPaths.pszUsbRemove), "1\n");
}

// Restore from the backup and from the factory file: the script runs to its
// end, the reloaded file fills every field, 0x8BA and the network again.
TEST_F(ConfigCommandTest, RestoreReloadsAndRefills) {
  struct {
    int nOfs;
    const char *pszFile;
    const char *pszWord;
    const char *pszLog;
  } const aCases[] = {
      {OFS_SYSTEM_RESTORE, "backup.conf", "rest_bkup|\n", "6 P_Configure: System restore from backup"},
      {OFS_SYSTEM_DEFAULT, "factory.conf", "rest_kiro|\n", "6 P_Configure: System restore from default"},
  };
  for (const auto &stCase : aCases) {
    std::remove(Path("zebbackup.sh.calls").c_str());
    lConfigChanged.store(0);
    nNetworkApplied = 0;
    std::ofstream(Path(stCase.pszFile)) << "[TIMESOURCE1]\nServer=" << stCase.pszFile << "\n[NETWORK]\nDHCP=0\n";
    SetByte(stCase.nOfs, 1);
    SetByte(OFS_NTP_CHANGED, 0);
    Pass();
    EXPECT_EQ(Calls("zebbackup.sh"), stCase.pszWord);
    EXPECT_TRUE(Logged(stCase.pszLog));
    EXPECT_EQ(lConfigChanged.load(), 0x8BAu);
    EXPECT_EQ(Text(OFS_NTP_SERVER1, 64), stCase.pszFile);
    EXPECT_EQ(Byte(OFS_NW_DHCP_V4), 0);
    EXPECT_EQ(Byte(stCase.nOfs), 0);
    EXPECT_EQ(nNetworkApplied, 1);
    // Later saves go to the restored file, not the old object.
    SetByte(OFS_NTP_CHANGED, 1);
    Pass();
    EXPECT_EQ(Byte(OFS_NTP_UPDATE), 3);
    EXPECT_NE(FileText().find(std::string("server=") + stCase.pszFile), std::string::npos);
  }
}

TEST_F(ConfigCommandTest, KeyFileImportAndExport) {
  std::ofstream(stPaths.pszRamKeys) << "1 M secret\n";
  SetByte(OFS_NTP_KEY_FILE_CMD, 1);
  Pass();
  EXPECT_EQ(Byte(OFS_NTP_KEY_FILE_CMD), 0);
  EXPECT_TRUE(Logged("6 P_Configure: NTP keyfile import"));
  EXPECT_EQ(ReadWholeFile(stPaths.pszKeys), "1 M secret\n");
  EXPECT_FALSE(std::filesystem::exists(stPaths.pszRamKeys));
  struct stat st;
  ASSERT_EQ(stat(stPaths.pszKeys, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(lConfigChanged.load(), CFG_CHANGED_NTP);

  // Nothing uploaded: the installed keys stay, ntpd is not disturbed.
  lConfigChanged.store(0);
  SetByte(OFS_NTP_KEY_FILE_CMD, 1);
  Pass();
  EXPECT_EQ(ReadWholeFile(stPaths.pszKeys), "1 M secret\n");
  EXPECT_EQ(lConfigChanged.load(), 0u);

  SetByte(OFS_NTP_KEY_FILE_CMD, 2);
  Pass();
  EXPECT_TRUE(Logged("6 P_Configure: NTP keyfile export"));
  EXPECT_EQ(ReadWholeFile(stPaths.pszRamKeys), "1 M secret\n");
  EXPECT_EQ(ReadWholeFile(stPaths.pszKeys), "1 M secret\n");
}

// The command word and password reach the script as two arguments exactly
// as typed; only some words make ntpd re-read its keys.
TEST_F(ConfigCommandTest, KeyScriptArgumentsAndBit) {
  struct {
    const char *pszWord;
    bool bNtpBit;
  } const aCases[] = {
      {"gen_iff", true},       {"update_client", true}, {"import_gq", true},
      {"export_gq", false},    {"clear_keys", false},   {"x; touch /tmp/gen_x $(id)", false},
      {"gen", false},
  };
  SetText(OFS_NTP_AUTOKEY_PW, 16, "p w'\"$HOME");
  for (const auto &stCase : aCases) {
    std::remove(Path("ntp_auth.sh.calls").c_str());
    lConfigChanged.store(0);
    SetText(OFS_NTP_KEYGEN_CMD, 50, stCase.pszWord);
    Pass();
    EXPECT_EQ(Byte(OFS_NTP_KEYGEN_CMD), 0) << stCase.pszWord;
    EXPECT_EQ(Calls("ntp_auth.sh"), std::string(stCase.pszWord) + "|p w'\"$HOME|\n");
    EXPECT_EQ(TestStateBits(lConfigChanged, CFG_CHANGED_NTP), stCase.bNtpBit) << stCase.pszWord;
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/gen_x"));
  EXPECT_TRUE(Logged("6 P_Configure: Keygen command"));

  // An empty field runs nothing.
  std::remove(Path("ntp_auth.sh.calls").c_str());
  EXPECT_EQ(Pass(), 0);
  EXPECT_FALSE(std::filesystem::exists(Path("ntp_auth.sh.calls")));
}

TEST_F(ConfigCommandTest, ManualTime) {
  // Unparsable text: the command is taken back, nothing else changes.
  stManualTimeDiff = {7, 7};
  for (const char *pszText : {"25:00:00 01.01.20", "garbage", "", "12:00:00 01.01.2020x"}) {
    SetText(OFS_MANTIME_UTC, 20, pszText);
    SetByte(OFS_MANTIME_CHANGED, 1);
    Pass();
    EXPECT_EQ(Byte(OFS_MANTIME_CHANGED), 0) << pszText;
    EXPECT_EQ(stManualTimeDiff.tv_sec, 7) << pszText;
    EXPECT_EQ(lConfigChanged.load(), 0u) << pszText;
  }

  SetText(OFS_MANTIME_UTC, 20, "12:00:00 01.01.30");
  SetByte(OFS_MANTIME_CHANGED, 1);
  Pass();
  struct timeval stExpected;
  ASSERT_EQ(CalcTimeDiffManual("12:00:00 01.01.30", &stExpected), 0);
  EXPECT_NEAR(static_cast<double>(stManualTimeDiff.tv_sec), static_cast<double>(stExpected.tv_sec), 2.0);
  EXPECT_EQ(lConfigChanged.load(), CFG_CHANGED_MANTIME);

  struct {
    int32_t lMs;
    long lSec;
    long lUsec;
  } const aShifts[] = {{1500, 1, 500000}, {-1500, -1, -500000}, {-999, 0, -999000}, {10000, 10, 0}, {0, 0, 0}};
  for (const auto &stShift : aShifts) {
    lConfigChanged.store(0);
    SetLong(OFS_MANTIME_DIFF, static_cast<uint32_t>(stShift.lMs));
    SetByte(OFS_MANTIME_CHANGED, 2);
    Pass();
    EXPECT_EQ(Byte(OFS_MANTIME_CHANGED), 0);
    EXPECT_EQ(stManualTimeDiff.tv_sec, stShift.lSec) << stShift.lMs;
    EXPECT_EQ(stManualTimeDiff.tv_usec, stShift.lUsec) << stShift.lMs;
    EXPECT_EQ(lConfigChanged.load(), CFG_CHANGED_MANTIME);
  }
}

TEST_F(ConfigCommandTest, SeasonUploadsInstalled) {
  std::ofstream(stPaths.pszRamMakerSeason) << "maker";
  Pass();
  EXPECT_TRUE(Logged("6 P_Configure: New KIRO season file"));
  EXPECT_EQ(ReadWholeFile(stPaths.pszMakerSeason), "maker");
  EXPECT_EQ(ReadWholeFile(stPaths.pszHomeMakerSeason), "maker");
  EXPECT_FALSE(std::filesystem::exists(stPaths.pszRamMakerSeason));
  EXPECT_EQ(lConfigChanged.load(), CFG_CHANGED_TZSRV);
  EXPECT_EQ(nVersionFills, 1);
  // No user table installed yet: the reload reports it.
  EXPECT_TRUE(Logged("3 P_Configure: Can't open Seasontable"));

  aConfigLog.clear();
  lConfigChanged.store(CFG_CHANGED_SEASON);
  std::ofstream(stPaths.pszRamUserSeason) << "user";
  Pass();
  EXPECT_TRUE(Logged("6 P_Configure: New user season file"));
  EXPECT_FALSE(Logged("6 P_Configure: New KIRO season file"));
  EXPECT_EQ(ReadWholeFile(stPaths.pszHomeUserSeason), "user");
  EXPECT_EQ(lConfigChanged.load(), CFG_CHANGED_TZSRV);
  EXPECT_EQ(nVersionFills, 2);

  // Nothing uploaded: nothing happens.
  lConfigChanged.store(0);
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(lConfigChanged.load(), 0u);
}

// Uploads are taken only as plain files with one name: a link, a second
// name of another file, a FIFO or a folder is refused; what it points to keeps
// its mode and content and the target stays as it was. Checked with the
// upload on the target's file system (a rename) and on another one (a copy).
TEST_F(ConfigCommandTest, MoveTakesOnlyAPlainFile) {
  char szShm[] = "/dev/shm/zebmoveXXXXXX";
  ASSERT_NE(mkdtemp(szShm), nullptr) << "no second file system at /dev/shm";
  struct stat stA {}, stB {};
  ASSERT_EQ(stat(strDir.c_str(), &stA), 0);
  ASSERT_EQ(stat(szShm, &stB), 0);
  ASSERT_NE(stA.st_dev, stB.st_dev) << "/dev/shm is on the same file system";
  const std::string strVictim = Path("victim");
  const std::string strTarget = Path("target");
  for (const std::string &strUploadDir : {strDir, std::string(szShm)}) {
    const std::string strLocalVictim = strUploadDir + "/localvictim";
    const std::string strUpload = strUploadDir + "/upload";
    struct {
      const char *pszKind;
      std::function<void()> fnMake;
    } const aCases[] = {
        {"link", [&] { ASSERT_EQ(symlink(strVictim.c_str(), strUpload.c_str()), 0); }},
        {"link to a neighbour", [&] { ASSERT_EQ(symlink(strLocalVictim.c_str(), strUpload.c_str()), 0); }},
        {"second name", [&] { ASSERT_EQ(link(strLocalVictim.c_str(), strUpload.c_str()), 0); }},
        {"fifo", [&] { ASSERT_EQ(mkfifo(strUpload.c_str(), 0666), 0); }},
        {"folder", [&] { ASSERT_EQ(mkdir(strUpload.c_str(), 0755), 0); }},
    };
    for (const auto &stCase : aCases) {
      for (const std::string &strFile : {strVictim, strLocalVictim, strTarget}) {
        std::ofstream(strFile) << "keep " << strFile;
        chmod(strFile.c_str(), 0644);
      }
      stCase.fnMake();
      EXPECT_EQ(MoveFileAtomic(strUpload.c_str(), strTarget.c_str(), 0600), -1) << stCase.pszKind;
      for (const std::string &strFile : {strVictim, strLocalVictim, strTarget}) {
        struct stat st {};
        ASSERT_EQ(stat(strFile.c_str(), &st), 0) << stCase.pszKind << " " << strFile;
        EXPECT_EQ(st.st_mode & 0777, 0644u) << stCase.pszKind << " " << strFile;
        EXPECT_EQ(ReadWholeFile(strFile), "keep " + strFile) << stCase.pszKind;
      }
      struct stat stTarget {};
      ASSERT_EQ(lstat(strTarget.c_str(), &stTarget), 0);
      EXPECT_TRUE(S_ISREG(stTarget.st_mode)) << stCase.pszKind;
      std::filesystem::remove(strUpload);
    }
    // A plain file is moved with the mode given, and belongs to the daemon
    // afterwards: an upload the web server left stays not the web server's.
    std::ofstream(strUpload) << "new";
    chmod(strUpload.c_str(), 0666);
    ASSERT_EQ(chown(strUpload.c_str(), 1000, 1000), 0);
    EXPECT_EQ(MoveFileAtomic(strUpload.c_str(), strTarget.c_str(), 0600), 0) << strUploadDir;
    EXPECT_EQ(ReadWholeFile(strTarget), "new");
    struct stat st {};
    ASSERT_EQ(stat(strTarget.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << strUploadDir;
    EXPECT_EQ(st.st_uid, geteuid()) << strUploadDir;
    EXPECT_EQ(st.st_gid, getegid()) << strUploadDir;
    EXPECT_FALSE(std::filesystem::exists(strUpload)) << strUploadDir;
  }
  std::filesystem::remove_all(szShm);
}

// A link planted as an upload: the season table and the key file steps
// change nothing it points to.
TEST_F(ConfigCommandTest, PlantedLinkUploadsChangeNothing) {
  const std::string strVictim = Path("victim");
  std::ofstream(strVictim) << "root:x:0:0\n";
  chmod(strVictim.c_str(), 0640);
  ASSERT_EQ(symlink(strVictim.c_str(), stPaths.pszRamMakerSeason), 0);
  ASSERT_EQ(symlink(strVictim.c_str(), stPaths.pszRamKeys), 0);
  SetByte(OFS_NTP_KEY_FILE_CMD, 1);
  Pass();
  EXPECT_TRUE(Logged(std::string("3 P_Configure: Can't install ") + stPaths.pszMakerSeason));
  EXPECT_TRUE(Logged("3 P_Configure: Can't import the NTP key file"));
  EXPECT_FALSE(Logged("6 P_Configure: New KIRO season file"));
  struct stat st {};
  ASSERT_EQ(stat(strVictim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadWholeFile(strVictim), "root:x:0:0\n");
  EXPECT_FALSE(std::filesystem::exists(stPaths.pszMakerSeason));
  EXPECT_FALSE(std::filesystem::exists(stPaths.pszKeys));
  EXPECT_EQ(lConfigChanged.load(), 0u);
}

// The shell users' copy of an installed season table: a link planted at its
// place is replaced by the copy, what it points to stays as it was.
TEST_F(ConfigCommandTest, HomeCopyReplacesAPlantedLink) {
  const std::string strVictim = Path("victim");
  std::ofstream(strVictim) << "keep";
  chmod(strVictim.c_str(), 0600);
  ASSERT_EQ(symlink(strVictim.c_str(), stPaths.pszHomeMakerSeason), 0);
  std::ofstream(stPaths.pszRamMakerSeason) << "maker";
  Pass();
  EXPECT_TRUE(Logged("6 P_Configure: New KIRO season file"));
  EXPECT_EQ(ReadWholeFile(strVictim), "keep");
  struct stat st {};
  ASSERT_EQ(stat(strVictim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(lstat(stPaths.pszHomeMakerSeason, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadWholeFile(stPaths.pszHomeMakerSeason), "maker");
}

TEST_F(ConfigCommandTest, UsbStickReleasedAfterItsTime) {
  ProcessUsbCheck(&stLoop);
  EXPECT_EQ(stLoop.eUsbState, USB_NONE);
  std::ofstream(stPaths.pszUsbDevice) << "";
  ProcessUsbCheck(&stLoop);
  EXPECT_EQ(stLoop.eUsbState, USB_PRESENT);
  for (int n = 0; n < 119; n++)
    ProcessUsbCheck(&stLoop);
  EXPECT_EQ(stLoop.eUsbState, USB_PRESENT);
  EXPECT_EQ(ReadWholeFile(stPaths.pszUsbRemove), "");
  ProcessUsbCheck(&stLoop);
  EXPECT_EQ(stLoop.eUsbState, USB_RELEASED);
  EXPECT_EQ(ReadWholeFile(stPaths.pszUsbRemove), "1\n");
  EXPECT_FALSE(Logged("6 P_Configure: reload serial config"));
  for (int n = 0; n < 200; n++)
    ProcessUsbCheck(&stLoop);
  EXPECT_EQ(stLoop.eUsbState, USB_RELEASED);
  std::remove(stPaths.pszUsbDevice);
  ProcessUsbCheck(&stLoop);
  EXPECT_EQ(stLoop.eUsbState, USB_NONE);

  // The loop checks every fifth pass.
  InitConfigureLoop(&stLoop);
  std::ofstream(stPaths.pszUsbDevice) << "";
  int nFirst = 0;
  for (int n = 1; n <= 10 && nFirst == 0; n++) {
    ConfigureStatusStep(&stLoop);
    ConfigureUsbStep(&stLoop);
    if (stLoop.eUsbState == USB_PRESENT)
      nFirst = n;
  }
  EXPECT_EQ(nFirst, 5);
}

// DHCP without a lease: the temporary address at the check after pass 100,
// withdrawn at the check after pass 5999 and never set again.
TEST_F(ConfigCommandTest, TemporaryAddressWithoutLease) {
  int nSetAt = 0;
  int nClearedAt = 0;
  for (int n = 1; n <= 8000; n++) {
    ProcessTempAddressStep(&stLoop, true);
    const std::string strCalls = Calls("ifconfig");
    if (nSetAt == 0 && !strCalls.empty())
      nSetAt = n;
    if (nClearedAt == 0 && strCalls.find("down") != std::string::npos)
      nClearedAt = n;
  }
  EXPECT_EQ(nSetAt, 105);
  EXPECT_EQ(nClearedAt, 6005);
  EXPECT_EQ(Calls("ifconfig"), "eth0:0|192.168.46.46|netmask|255.255.0.0|up|\neth0:0|down|\n");
  EXPECT_TRUE(Logged("6 P_Configure: Set temp. IP"));
  EXPECT_TRUE(Logged("6 P_Configure: Clear temp. IP"));

  // A lease arriving withdraws it at the next check; static addressing never sets it.
  std::remove(Path("ifconfig.calls").c_str());
  InitConfigureLoop(&stLoop);
  for (int n = 1; n <= 310; n++) {
    if (n == 250)
      strNetworkIP = "10.1.2.3";
    ProcessTempAddressStep(&stLoop, true);
  }
  EXPECT_EQ(Calls("ifconfig"), "eth0:0|192.168.46.46|netmask|255.255.0.0|up|\neth0:0|down|\n");
  std::remove(Path("ifconfig.calls").c_str());
  InitConfigureLoop(&stLoop);
  strNetworkIP = "no info";
  for (int n = 1; n <= 300; n++)
    ProcessTempAddressStep(&stLoop, false);
  EXPECT_FALSE(std::filesystem::exists(Path("ifconfig.calls")));
}

TEST_F(ConfigCommandTest, DhcpRenewalSignalsOnlyTheClient) {
  for (const char *pszPid : {"", "abc\n", "0\n", "-1\n", "1\n", "12x\n"}) {
    std::ofstream(stPaths.pszDHCPPidFile) << pszPid;
    EXPECT_EQ(RenewDHCPLease(), -1) << pszPid;
  }
  const pid_t nChild = fork();
  if (nChild == 0) {
    signal(SIGUSR1, SIG_DFL);
    pause();
    _exit(0);
  }
  ASSERT_GT(nChild, 0);
  std::ofstream(stPaths.pszDHCPPidFile) << nChild << "\n";
  EXPECT_EQ(RenewDHCPLease(), 0);
  int nStatus = 0;
  ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
  EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGUSR1);
}

// Waiting for a script keeps the thread alive; a hung one is killed.
int nKeepAlive = 0;
TEST_F(ConfigCommandTest, WaitedProgramsKeepTheThreadAlive) {
  // The program ends (3) once the keep-alive has been called five times while
  // it ran; without keep-alives it gives up after about 30 s (4).
  unlink("/tmp/keepalive-5");
  SetProgramKeepAlive([] {
    if (++nKeepAlive == 5)
      close(open("/tmp/keepalive-5", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  });
  const char *apszSlow[] = {
      "/bin/sh", "-c", "for i in $(seq 3000); do [ -e /tmp/keepalive-5 ] && exit 3; sleep 0.01; done; exit 4", nullptr};
  EXPECT_EQ(RunProgramWait(apszSlow, 60000), 3);
  EXPECT_GE(nKeepAlive, 5);
  unlink("/tmp/keepalive-5");

  const auto tStart = std::chrono::steady_clock::now();
  const char *apszHung[] = {"/bin/sh", "-c", "sleep 30", nullptr};
  EXPECT_EQ(RunProgramWait(apszHung, 200), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(20));

  const char *apszMissing[] = {"/nonexistent/program", nullptr};
  EXPECT_EQ(RunProgramWait(apszMissing), 127);
  SetProgramKeepAlive(nullptr);
}

// The network status fields are refreshed on the first pass and then every
// 101st.
TEST_F(ConfigCommandTest, StatusRefreshEvery101Passes) {
  std::vector<int> aRefreshes;
  for (int n = 1; n <= 250; n++) {
    const int nBefore = nNetworkReads;
    ConfigureStatusStep(&stLoop);
    if (nNetworkReads != nBefore)
      aRefreshes.push_back(n);
  }
  EXPECT_EQ(aRefreshes, (std::vector<int>{1, 102, 203}));
}

} // namespace
