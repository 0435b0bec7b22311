/* One command line of timemodctl on an open device -> its output line
 * (empty for blank lines and comments). */
#ifndef TIMEMODCTL_CMD_H
#define TIMEMODCTL_CMD_H

#include <cstdint>
#include <string>
#include <vector>

std::string TimemodctlRun(int nFd, const std::string &strLine);
std::string HexEncode(const uint8_t *pby, size_t nLen);
bool HexDecode(const std::string &strHex, std::vector<uint8_t> *paby);

#endif
