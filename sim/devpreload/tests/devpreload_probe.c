/* A program that knows nothing of the twin: plain system calls on the path
 * it is given, one result line each. Run with the preload library by
 * devpreload_test. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    int nFd = open(argv[1], O_RDWR | O_CLOEXEC);
    printf("open %d\n", nFd >= 0 ? 0 : -errno);
    if (nFd < 0)
        return 1;
    int nArg = 0x01010101;
    int nRes = ioctl(nFd, 7, &nArg);
    printf("ioctl %d %08x\n", nRes, (unsigned)nArg);
    struct pollfd st = {nFd, POLLIN, 0};
    nRes = poll(&st, 1, 100);
    printf("poll %d %x\n", nRes, (unsigned)st.revents);
    unsigned char aby[32];
    memset(aby, 0xee, sizeof(aby));
    ssize_t n = read(nFd, aby, 18);
    printf("read %zd %02x %02x\n", n, aby[0], aby[17]);
    printf("write %zd\n", write(nFd, "sample", 6));
    printf("close %d\n", close(nFd));
    nFd = open(argv[1], O_WRONLY);
    printf("open-wronly %d\n", nFd >= 0 ? 0 : -errno);
    int nNull = open("/dev/null", O_RDONLY);
    printf("other %d\n", nNull >= 0 && read(nNull, aby, 1) == 0 ? 0 : -1);
    return 0;
}
