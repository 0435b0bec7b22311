/*
 * Runs a test device server on a Unix stream socket named "node" inside a fresh temporary
 * directory. FakeDevStart binds and listens, then starts a thread running Serve, which accepts
 * connections one at a time. Serve records every received request under the mutex and answers each
 * one through the handler, except posted writes, which get no reply. FakeDevSeen copies that
 * record under the same mutex. FakeDevStop ends the thread by shutting the listening socket, then
 * removes the node and its directory, so it belongs after a successful FakeDevStart.
 */
#include "fake_dev_server.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static void Serve(tstFakeDevServer *pst)
{
    for (;;) {
        // accept fails once FakeDevStop has shut and closed the listening socket, and returning
        // here is the only way the thread ends.
        int nFd = accept(pst->nListenFd, nullptr, nullptr);
        if (nFd < 0)
            return;
        tstFakeRequest stReq;
        bool bOpened = false;
        // Each request is recorded before the drop check, so a test can also see the request a
        // connection was cut on.
        while (DevProtoRecvRequest(nFd, &stReq.byOp, &stReq.abyBody) == 0) {
            {
                std::lock_guard<std::mutex> lock(pst->mtx);
                pst->astSeen.push_back(stReq);
            }
            // bOpened turns true after the first request on a connection, so with bDropAfterOpen
            // the second request is recorded, gets no reply, and the connection closes.
            if (bOpened && pst->bDropAfterOpen)
                break;
            bOpened = true;
            // Sending nothing keeps the client's next reply paired with its next call.
            if (stReq.byOp == DEVOP_WRITE_POSTED)
                continue; /* no reply */
            tstFakeReply stRep = pst->pfnHandler(stReq);
            // A failed send means the client is gone, so the connection ends and the loop goes
            // back to accept.
            if (DevProtoSendReply(nFd, stRep.lResult, stRep.lErrno, stRep.abyOut) != 0)
                break;
            // The CLOSE reply is sent first, then the server closes its end.
            if (stReq.byOp == DEVOP_CLOSE)
                break;
        }
        close(nFd);
    }
}

bool FakeDevStart(tstFakeDevServer *pst, tFakeHandler pfn)
{
    // mkdtemp replaces the XXXXXX in place, so szTemplate then holds the directory name.
    char szTemplate[] = "/tmp/devio-test-XXXXXX";
    if (mkdtemp(szTemplate) == nullptr)
        return false;
    pst->strDir = szTemplate;
    pst->strPath = pst->strDir + "/node";
    pst->pfnHandler = std::move(pfn);
    pst->nListenFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un stAddr{};
    stAddr.sun_family = AF_UNIX;
    strcpy(stAddr.sun_path, pst->strPath.c_str());
    if (bind(pst->nListenFd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0 ||
        listen(pst->nListenFd, 4) != 0)
        return false;
    pst->thr = std::thread(Serve, pst);
    return true;
}

void FakeDevStop(tstFakeDevServer *pst)
{
    // shutdown makes the accept blocked in Serve return with an error, so the join below can
    // finish.
    shutdown(pst->nListenFd, SHUT_RDWR);
    close(pst->nListenFd);
    if (pst->thr.joinable())
        pst->thr.join();
    // The node is unlinked first because rmdir removes only an empty directory.
    unlink(pst->strPath.c_str());
    rmdir(pst->strDir.c_str());
}

std::string MakeStaleNode(const std::string &strName)
{
    char szDir[] = "/tmp/devio-stale-XXXXXX";
    if (mkdtemp(szDir) == nullptr)
        return "";
    std::string strPath = std::string(szDir) + "/" + strName;
    int nSock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un stAddr{};
    stAddr.sun_family = AF_UNIX;
    strcpy(stAddr.sun_path, strPath.c_str());
    // bind leaves the socket file behind even though the socket never listens, so a connect to it
    // is refused.
    bool bBound = nSock >= 0 && bind(nSock, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) == 0;
    if (nSock >= 0)
        close(nSock); /* the node stays, nobody listens */
    if (!bBound) {
        rmdir(szDir);
        return "";
    }
    return strPath;
}

void RemoveStaleNode(const std::string &strPath)
{
    unlink(strPath.c_str());
    // The directory is everything before the last slash, as MakeStaleNode built the path.
    rmdir(strPath.substr(0, strPath.rfind('/')).c_str());
}

std::vector<tstFakeRequest> FakeDevSeen(tstFakeDevServer *pst)
{
    std::lock_guard<std::mutex> lock(pst->mtx);
    // A copy is returned, so the caller can read it while the server thread keeps appending.
    return pst->astSeen;
}
