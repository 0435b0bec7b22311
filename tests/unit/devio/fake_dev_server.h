/* A tiny device server for the seam's tests: one socket node, one handler
 * that answers each request, every request recorded. */
#ifndef FAKE_DEV_SERVER_H
#define FAKE_DEV_SERVER_H

#include "devproto.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct tstFakeRequest {
    uint8_t byOp;
    std::vector<uint8_t> abyBody;
};

struct tstFakeReply {
    int32_t lResult;
    int32_t lErrno;
    std::vector<uint8_t> abyOut;
};

using tFakeHandler = std::function<tstFakeReply(const tstFakeRequest &)>;

struct tstFakeDevServer {
    std::string strDir;
    std::string strPath;
    int nListenFd = -1;
    std::thread thr;
    std::mutex mtx;
    std::vector<tstFakeRequest> astSeen;
    tFakeHandler pfnHandler;
    bool bDropAfterOpen = false; /* closes the connection on the first request after OPEN */
};

/* Binds the node and serves connections one after another until stopped */
bool FakeDevStart(tstFakeDevServer *pst, tFakeHandler pfn);
void FakeDevStop(tstFakeDevServer *pst);
std::vector<tstFakeRequest> FakeDevSeen(tstFakeDevServer *pst);

/* A socket node left behind by a server that went away (bound, nobody
 * listens, as after an emulator restart): DIR/NAME in a new directory under
 * /tmp. The node's path, or "" when it could not be made. */
std::string MakeStaleNode(const std::string &strName);
/* Removes the node and its directory. */
void RemoveStaleNode(const std::string &strPath);

#endif
