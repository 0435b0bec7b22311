// A save that cannot reach the file while a group is applied: the folder of
// the configuration file read-only, or its file system full. What the front
// ends see in the group's change fields, what the log says, and that the file
// on the disk stays whole.
//
// Each case runs in a child process that is root of a user namespace of its
// own with a mount namespace of its own; a tiny tmpfs is mounted over the
// test's private folder there, so nothing outside that folder is touched and
// the mounts end with the child.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "config_fixture.h"
#include "configchange.h"
#include "dataofs.h"
#include "zebstate.h"

namespace {

const char *const pszStoredConf =
    "[TIMESOURCE1]\nServer=old.example\n[MAIL]\nMailservername=smtp.example\n[NETWORK]\nDHCP=1\n";

bool WriteProcFile(const char *pszPath, const std::string &str) {
  const int nFd = open(pszPath, O_WRONLY | O_CLOEXEC);
  if (nFd < 0)
    return false;
  const bool bOk = write(nFd, str.data(), str.size()) == static_cast<ssize_t>(str.size());
  close(nFd);
  return bOk;
}

// Makes the calling (single-threaded) process root of a new user namespace
// mapped to its own ids, with a private mount namespace. Empty, or what
// failed.
std::string EnterNamespaces() {
  const unsigned uUid = getuid();
  const unsigned uGid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return std::string("unshare: ") + std::strerror(errno);
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uUid) + " 1") ||
      !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(uGid) + " 1"))
    return std::string("id map: ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  return "";
}

// Writes into a new file until the file system has no byte left.
bool FillFileSystem(const std::string &strFile) {
  const int nFd = open(strFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (nFd < 0)
    return false;
  const std::string strBlock(4096, 'x');
  while (write(nFd, strBlock.data(), strBlock.size()) > 0) {
  }
  while (write(nFd, "x", 1) == 1) {
  }
  const bool bFull = errno == ENOSPC;
  close(nFd);
  return bFull;
}

enum teFault { FAULT_READ_ONLY, FAULT_FULL };

class ConfigSaveFailTest : public ConfigTest {
protected:
  // Runs fn in a child process; its text, or what went wrong with the child.
  static std::string InChild(const std::function<std::string()> &fn) {
    int anPipe[2];
    if (pipe(anPipe) != 0)
      return "pipe failed";
    const pid_t nPid = fork();
    if (nPid == 0) {
      close(anPipe[0]);
      const std::string str = fn();
      const bool bOk = write(anPipe[1], str.data(), str.size()) == static_cast<ssize_t>(str.size());
      _exit(bOk ? 0 : 1);
    }
    close(anPipe[1]);
    std::string strOut;
    char ac[4096];
    ssize_t n;
    while ((n = read(anPipe[0], ac, sizeof(ac))) > 0)
      strOut.append(ac, static_cast<size_t>(n));
    close(anPipe[0]);
    int nStatus = 0;
    if (nPid < 0 || waitpid(nPid, &nStatus, 0) != nPid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
      strOut += "\n(the child process failed)";
    return strOut;
  }

  // In the child: the folder becomes a tmpfs holding the stored file, the
  // fault is set, every group is confirmed once with a new NTP server in the
  // buffer, then the fault is removed and the NTP group confirmed again.
  std::string SaveUnderFault(teFault eFault) {
    std::string strError = EnterNamespaces();
    if (!strError.empty())
      return "set-up: " + strError;
    if (mount("zebtest", strDir.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
      return std::string("set-up: tmpfs: ") + std::strerror(errno);
    std::ofstream(strConf, std::ios::binary) << pszStoredConf;
    if (OpenConfigFile(strConf.c_str()) != 0)
      return "set-up: the stored file does not load";
    FillConfigData();
    const std::string strStored = FileText();
    const std::string strFiller = strDir + "/filler";
    if (eFault == FAULT_FULL ? !FillFileSystem(strFiller)
                             : mount(nullptr, strDir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return "set-up: the fault could not be made";

    std::ostringstream os;
    SetText(OFS_NTP_SERVER1, 64, "new.example");
    for (const tstChangeStep &stStep : astChangeSteps) {
      const tstChangeFields &stFields = StepFields(stStep);
      aConfigLog.clear();
      lConfigChanged.store(0);
      SetByte(stFields.nUpdateOfs, 0);
      SetLong(stFields.nUpdTimeOfs, 0);
      SetByte(stFields.nChangedOfs, 1);
      const int nActed = ProcessConfigChanges();
      const std::string strNotSaved = std::string("3 ") + stStep.pszApplyLog + " not saved";
      os << stStep.pszApplyLog << ": acted " << nActed << ", changed " << int(Byte(stFields.nChangedOfs))
         << ", update " << int(Byte(stFields.nUpdateOfs)) << ", up-time " << (Long(stFields.nUpdTimeOfs) != 0 ? "set" : "0")
         << ", bits 0x" << std::hex << lConfigChanged.load() << std::dec << ", error line "
         << std::count(aConfigLog.begin(), aConfigLog.end(), strNotSaved) << "\n";
      if (stStep.eStep == CHG_SNMP)
        os << "SNMPv3 update " << int(Byte(OFS_SNMPV3_UPDATE)) << "\n";
    }
    os << "file kept: " << (FileText() == strStored ? "yes" : "no") << "\n";
    os << "object: " << ReadConfigFile("TIMESOURCE1", "Server") << "\n";
    os << "buffer: " << Text(OFS_NTP_SERVER1, 64) << "\n";
    std::set<std::string> aNames;
    for (const auto &oEntry : std::filesystem::directory_iterator(strDir))
      aNames.insert(oEntry.path().filename().string());
    os << "folder:";
    for (const std::string &str : aNames)
      os << " " << str;
    os << "\n";

    const bool bMended = eFault == FAULT_FULL ? unlink(strFiller.c_str()) == 0
                                              : mount(nullptr, strDir.c_str(), nullptr, MS_REMOUNT, nullptr) == 0;
    if (!bMended)
      return os.str() + "the fault could not be removed\n";
    SetByte(OFS_NTP_CHANGED, 1);
    ProcessConfigChanges();
    os << "retry: update " << int(Byte(OFS_NTP_UPDATE)) << ", file "
       << (FileText().find("server=new.example") != std::string::npos ? "has" : "lacks") << " the new server\n";
    return os.str();
  }
};

// The same outcome for both faults: every group is applied (its bits set, the
// new values in effect) but reports 2 instead of 3 in its _UPDATE field, with
// an error line; the stored file is untouched and no half-written file is
// left; the buffer and the configuration object keep the new values, and the
// next confirmation once the disk takes writes again stores them.
TEST_F(ConfigSaveFailTest, FailedSaveIsNotReportedAsDone) {
  const char *const pszExpected =
      "P_Configure: New time config: acted 1, changed 0, update 2, up-time set, bits 0x800, error line 1\n"
      "P_Configure: New DCF out config: acted 1, changed 0, update 2, up-time set, bits 0x2, error line 1\n"
      "P_Configure: New TZ server config: acted 1, changed 0, update 2, up-time set, bits 0x1000, error line 1\n"
      "P_Configure: New ntp config: acted 1, changed 0, update 2, up-time set, bits 0x8, error line 1\n"
      "P_Configure: New general config: acted 1, changed 0, update 2, up-time set, bits 0x80, error line 1\n"
      "P_Configure: New alarm config: acted 1, changed 0, update 2, up-time set, bits 0x80, error line 1\n"
      "P_Configure: New mail config: acted 1, changed 0, update 2, up-time set, bits 0x10, error line 1\n"
      "P_Configure: New SNMP config: acted 1, changed 0, update 2, up-time set, bits 0x20, error line 1\n"
      "SNMPv3 update 2\n"
      "P_Configure: New network config: acted 1, changed 0, update 2, up-time set, bits 0x20, error line 1\n"
      "P_Configure: New network services config: acted 1, changed 0, update 2, up-time set, bits 0x0, error line 1\n"
      "file kept: yes\n"
      "object: new.example\n"
      "buffer: new.example\n";
  struct {
    teFault eFault;
    const char *pszName;
    const char *pszFolder;
  } const aCases[] = {
      {FAULT_READ_ONLY, "read-only folder", "folder: zeb.conf\n"},
      {FAULT_FULL, "full file system", "folder: filler zeb.conf\n"},
  };
  for (const auto &stCase : aCases) {
    const std::string strReport = InChild([&] { return SaveUnderFault(stCase.eFault); });
#if defined(__arm__)
    // The board's build runs its tests under qemu-arm, whose own threads
    // make unshare(CLONE_NEWUSER) fail: no namespace for the fault there.
    if (strReport == "set-up: unshare: Invalid argument")
      GTEST_SKIP() << "no user namespace under the emulator";
#endif
    EXPECT_EQ(strReport, std::string(pszExpected) + stCase.pszFolder + "retry: update 3, file has the new server\n")
        << stCase.pszName;
  }
}

} // namespace
