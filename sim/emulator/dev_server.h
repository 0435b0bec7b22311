/*
 * Device sockets: one listening Unix socket per node, one thread per
 * connection (one open file). Each frame of the device protocol is handed to
 * the node's operations; a blocking read or poll blocks only its connection.
 */
#ifndef DEV_SERVER_H
#define DEV_SERVER_H

#include "devproto.h"

#include <atomic>
#include <cstdint>
#include <sys/types.h>
#include <string>
#include <thread>
#include <vector>

struct tstDevIoctl {
    uint32_t lCmd;
    uint8_t byKind;                    /* teIoctlKind */
    std::vector<uint8_t> abyArg;       /* IOCTLKIND_BUFFER: in and out */
    uint64_t lValue;                   /* IOCTLKIND_VALUE */
    std::vector<tstI2cWireMsg> astMsgs; /* IOCTLKIND_I2C_RDWR: read data filled in */
};

/* Operations of a node; results >= 0 or -errno. A missing operation answers
 * as the kernel does for a driver without it. */
struct tstDevOps {
    int (*pfnOpen)(void *pCtx, int nFlags, void **ppFile);
    long (*pfnRead)(void *pCtx, void *pFile, uint8_t *pby, size_t nLen);
    long (*pfnWrite)(void *pCtx, void *pFile, const uint8_t *pby, size_t nLen);
    long (*pfnIoctl)(void *pCtx, void *pFile, tstDevIoctl *pst);
    int (*pfnPoll)(void *pCtx, void *pFile, short nEvents, int nTimeoutMs);
    int (*pfnRelease)(void *pCtx, void *pFile);
};

struct tstDevListener {
    std::string strPath;
    int nFd = -1;
    tstDevOps stOps{};
    void *pCtx = nullptr;
    std::thread thr;
    std::atomic<int> nOpenFiles{0};
    /* called in each connection's thread before its first request, with the
     * peer process's credentials */
    void (*pfnPeer)(unsigned nUid, int nPid) = nullptr;
};

/* Binds the node with the given permissions (a stale socket at the path is
 * replaced; any other file there gives -EEXIST) and starts accepting.
 * Opening a socket node needs write permission on it. 0 or -errno. */
int DevListenerStart(tstDevListener *pst, const std::string &strPath, const tstDevOps &stOps, void *pCtx,
                     mode_t nMode = 0666);
/* Stops accepting; open connections keep running until their client closes. */
void DevListenerStop(tstDevListener *pst, bool bUnlink);

/* Serves one connection until CLOSE or the end of the stream (exposed for tests) */
void DevServeConnection(tstDevListener *pst, int nFd);

#endif
