/*
 * timemodctl DEVICE: opens DEVICE once (read-write, or read-only / write-only
 * when that is all the device allows) and runs one command per input line:
 *
 *   read N          -> read RC HEX
 *   write HEX       -> write RC
 *   ioctl CMD [HEX] -> ioctl RC HEX     (the argument buffer after the call;
 *                                        4 zero bytes unless HEX is given)
 *   poll MS         -> poll RC REVENTS
 *   sleep MS        -> sleep 0
 *
 * A failed call prints RC -1 and errno=NAME. A failed open prints errno=NAME
 * on standard error and exits with 1. CMD and N take decimal, 0x hex
 * or 0 octal. I2C_SLAVE, I2C_TIMEOUT and the like take their value from
 * HEX read little-endian ("ioctl 0x703 68" selects address 0x68). Bad input lines print "error TEXT" and the run goes on.
 */
#include "devio.h"
#include "timemodctl_cmd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    const char *pszMode = nullptr;
    int nArg = 1;
    if (argc == 3 && (strcmp(argv[1], "-r") == 0 || strcmp(argv[1], "-w") == 0)) {
        pszMode = argv[1];
        nArg = 2;
    }
    if (argc != nArg + 1) {
        fprintf(stderr, "usage: timemodctl [-r|-w] DEVICE < commands\n");
        return 2;
    }
    const char *pszDev = argv[nArg];
    int nFd = -1;
    if (pszMode == nullptr) {
        nFd = DevOpen(pszDev, O_RDWR);
        if (nFd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
            nFd = DevOpen(pszDev, O_RDONLY);
    } else {
        nFd = DevOpen(pszDev, pszMode[1] == 'r' ? O_RDONLY : O_WRONLY);
    }
    if (nFd < 0) {
        int nErr = errno;
        const char *pszName = strerrorname_np(nErr);
        fprintf(stderr, "timemodctl: open %s: errno=%s (%s)\n", pszDev, pszName ? pszName : "?", strerror(nErr));
        return 1;
    }
    std::string strLine;
    while (std::getline(std::cin, strLine)) {
        std::string strOut = TimemodctlRun(nFd, strLine);
        if (strOut.empty())
            continue;
        printf("%s\n", strOut.c_str());
        fflush(stdout);
    }
    return DevClose(nFd) == 0 ? 0 : 1;
}
