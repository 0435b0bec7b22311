/*
 * devio - access to the appliance's character devices (/dev/timemod_N,
 * /dev/watchdog, /dev/i2c-0).
 *
 * On the appliance the node is a character device and every call is the plain
 * system call. In the twin the node is a Unix stream socket served by the
 * emulated kernel; the calls then speak the device protocol described in
 * docs/device-protocol.md. The same binary works on both: DevOpen looks at the
 * node and remembers which kind each descriptor is.
 *
 * All functions behave like their system calls: a result of -1 sets errno.
 */
#ifndef DEVIO_H
#define DEVIO_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* open(2): returns a descriptor or -1 */
int DevOpen(const char *pszPath, int nFlags);

/* read(2) / write(2) */
ssize_t DevRead(int nFd, void *pBuf, size_t nLen);
ssize_t DevWrite(int nFd, const void *pBuf, size_t nLen);
/*
 * write(2) whose outcome the caller does not wait for (a keep-alive). On a
 * character device it is write(2). On a socket node the bytes are handed to
 * the server without waiting for its answer: the result is nLen once they are
 * sent, -1 (EIO) when the server is gone; an error of the device itself is not
 * reported.
 */
ssize_t DevWritePosted(int nFd, const void *pBuf, size_t nLen);

/*
 * ioctl(2). The argument is passed by address. For the twin the number of
 * argument bytes carried both ways is _IOC_SIZE(lRequest) when the request
 * encodes one, else 4 (the module's plain commands take an int); I2C_SLAVE,
 * I2C_TIMEOUT and I2C_RETRIES pass their value (not an address) and I2C_RDWR
 * carries its messages. DevIoctlSize gives the byte count explicitly.
 */
int DevIoctl(int nFd, unsigned long lRequest, void *pArg);
int DevIoctlSize(int nFd, unsigned long lRequest, void *pArg, size_t nArgLen);
int DevIoctlValue(int nFd, unsigned long lRequest, unsigned long lValue);
/* 1 for the requests that pass a value instead of an address (I2C_SLAVE ...) */
int DevIoctlIsValue(unsigned long lRequest);

/* poll(2) on one descriptor: returns 1 with *pnREvents set, 0 on time-out, -1 */
int DevPoll(int nFd, short nEvents, int nTimeoutMs, short *pnREvents);

/* close(2) */
int DevClose(int nFd);

#ifdef __cplusplus
}
#endif

#endif
