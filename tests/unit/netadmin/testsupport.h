/* Log capture, command recorder and file helpers of the network tests. */
#ifndef NETADMIN_TESTSUPPORT_H
#define NETADMIN_TESTSUPPORT_H

#include <string>
#include <vector>

/* Log lines written through PrintLogMsg since the last ClearLog. */
std::vector<std::string> LogLines();
void ClearLog();
bool LogHas(const std::string &sText);

/* Commands the module asked for, in order ("detached: " before the ones
 * started detached); nothing is run. */
std::vector<std::string> &RecordedCommands();
void RecordCommands();

std::string ReadFileText(const std::string &sPath);
void WriteFileText(const std::string &sPath, const std::string &sText);
bool FileExists(const std::string &sPath);
/* Runs a command of the test set-up (inside the test's own sandbox). */
int RunSetup(const std::string &sCommand);

#endif
