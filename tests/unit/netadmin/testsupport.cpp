/*
 * Collects what the code under test logs and the commands it would run, so that tests can check
 * them, and wraps file and shell access for set-up. PrintLogMsg appends each line, prefixed ERROR
 * or INFO, to a mutex-guarded list that ClearLog empties and LogHas searches. RecordCommands
 * clears the command list and installs hooks that append each command instead of running it.
 */
#include "testsupport.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "netadmin.h"

namespace {
std::mutex g_mtxLog;
std::vector<std::string> g_asLog;
std::vector<std::string> g_asCommands;

int RecordSystem(const char *pszCommand) {
  g_asCommands.emplace_back(pszCommand);
  return 0;
}
int RecordDetached(const char *pszCommand) {
  // The prefix marks detached commands in the expected lists.
  g_asCommands.emplace_back(std::string("detached: ") + pszCommand);
  return 0;
}
} // namespace

void PrintLogMsg(int nLevel, const char *pszText) {
  std::lock_guard<std::mutex> lock(g_mtxLog);
  g_asLog.push_back(std::string(nLevel == NETADMIN_LOG_ERROR ? "ERROR " : "INFO ") + pszText);
}

std::vector<std::string> LogLines() {
  std::lock_guard<std::mutex> lock(g_mtxLog);
  return g_asLog;
}

void ClearLog() {
  std::lock_guard<std::mutex> lock(g_mtxLog);
  g_asLog.clear();
}

bool LogHas(const std::string &sText) {
  for (const std::string &sLine : LogLines())
    if (sLine.find(sText) != std::string::npos)
      return true;
  return false;
}

std::vector<std::string> &RecordedCommands() { return g_asCommands; }

void RecordCommands() {
  g_asCommands.clear();
  // Static, so the pointer handed to SetNetAdminHooks stays valid after this function returns.
  static const tstNetAdminHooks stHooks = {RecordSystem, RecordDetached};
  SetNetAdminHooks(&stHooks);
}

// A missing file reads as an empty string.
std::string ReadFileText(const std::string &sPath) {
  std::ifstream stIn(sPath);
  std::stringstream ss;
  ss << stIn.rdbuf();
  return ss.str();
}

void WriteFileText(const std::string &sPath, const std::string &sText) {
  std::ofstream stOut(sPath, std::ios::trunc);
  stOut << sText;
}

bool FileExists(const std::string &sPath) {
  struct stat st;
  return stat(sPath.c_str(), &st) == 0;
}

// Returns the raw status from std::system; 0 means the command exited with 0.
int RunSetup(const std::string &sCommand) { return std::system(sCommand.c_str()); }
