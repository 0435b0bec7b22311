/*
 * Serves device nodes over Unix stream sockets. DevListenerStart binds the path and runs
 * AcceptLoop on a thread, which hands each accepted socket to a detached thread running
 * DevServeConnection. A connection must open first. Each later frame is decoded by HandleFrame
 * (and HandleIoctl for ioctls) into calls on the listener's tstDevOps, and SendResult sends the
 * outcome back. CLOSE or a vanished client releases the file and lowers nOpenFiles, and
 * DevListenerStop shuts the listening socket down and joins the accept thread.
 */
#include "dev_server.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct tstFrameResult {
    long lRes;
    std::vector<uint8_t> abyOut;
};

// Reads the command and kind, skips the three bytes after the kind, then decodes the kind's
// argument. After the call, the reply carries the buffer for BUFFER, the read data for I2C_RDWR,
// and nothing for VALUE.
tstFrameResult HandleIoctl(tstDevListener *pst, void *pFile, tstByteReader *pstRd)
{
    tstDevIoctl stIo{};
    stIo.lCmd = ReadU32(pstRd);
    stIo.byKind = ReadU8(pstRd);
    ReadU8(pstRd);
    ReadU16(pstRd);
    if (!pstRd->bOk)
        return {-EINVAL, {}};
    switch (stIo.byKind) {
    case IOCTLKIND_BUFFER:
        stIo.abyArg.assign(pstRd->pby + pstRd->nPos, pstRd->pby + pstRd->nLen);
        break;
    case IOCTLKIND_VALUE:
        stIo.lValue = ReadU64(pstRd);
        if (!pstRd->bOk)
            return {-EINVAL, {}};
        break;
    case IOCTLKIND_I2C_RDWR:
        if (!DevProtoParseI2cMsgs(pstRd, &stIo.astMsgs))
            return {-EINVAL, {}};
        break;
    default:
        return {-EINVAL, {}};
    }
    // Malformed frames fail with -EINVAL first, so -ENOTTY answers only well-formed ioctls.
    if (pst->stOps.pfnIoctl == nullptr)
        return {-ENOTTY, {}};
    long lRes = pst->stOps.pfnIoctl(pst->pCtx, pFile, &stIo);
    std::vector<uint8_t> abyOut;
    if (lRes >= 0) {
        if (stIo.byKind == IOCTLKIND_BUFFER)
            abyOut = std::move(stIo.abyArg);
        else if (stIo.byKind == IOCTLKIND_I2C_RDWR)
            DevProtoPackI2cReadData(stIo.astMsgs, &abyOut);
    } else if (stIo.byKind == IOCTLKIND_BUFFER) {
        /* a failed call may still have written the argument (kernel copies are not undone) */
        abyOut = std::move(stIo.abyArg);
    }
    return {lRes, std::move(abyOut)};
}

tstFrameResult HandleFrame(tstDevListener *pst, void *pFile, uint8_t byOp, const std::vector<uint8_t> &abyBody)
{
    tstByteReader stRd = ByteReader(abyBody);
    switch (byOp) {
    case DEVOP_READ: {
        uint32_t lCount = ReadU32(&stRd);
        if (!stRd.bOk)
            return {-EINVAL, {}};
        if (pst->stOps.pfnRead == nullptr)
            return {-EINVAL, {}};
        // The buffer is capped at DEVPROTO_MAX_BODY whatever count the client asks for. The reply
        // is then trimmed to what the handler reports, and emptied on zero or an error.
        std::vector<uint8_t> aby(std::min(lCount, DEVPROTO_MAX_BODY));
        long lRes = pst->stOps.pfnRead(pst->pCtx, pFile, aby.data(), aby.size());
        aby.resize(lRes > 0 ? std::min(static_cast<size_t>(lRes), aby.size()) : 0);
        return {lRes, std::move(aby)};
    }
    case DEVOP_WRITE:
        if (pst->stOps.pfnWrite == nullptr)
            return {-EINVAL, {}};
        return {pst->stOps.pfnWrite(pst->pCtx, pFile, abyBody.data(), abyBody.size()), {}};
    case DEVOP_IOCTL:
        return HandleIoctl(pst, pFile, &stRd);
    case DEVOP_POLL: {
        short nEvents = static_cast<short>(ReadU16(&stRd));
        ReadU16(&stRd);
        int nTimeout = static_cast<int>(ReadU32(&stRd));
        if (!stRd.bOk)
            return {-EINVAL, {}};
        // Without a poll handler, every requested event among IN, OUT, RDNORM and WRNORM is
        // reported ready at once.
        int nREvents = pst->stOps.pfnPoll == nullptr ? (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM) & nEvents
                                                     : pst->stOps.pfnPoll(pst->pCtx, pFile, nEvents, nTimeout);
        if (nREvents < 0)
            return {nREvents, {}};
        std::vector<uint8_t> aby;
        PutU16(&aby, static_cast<uint16_t>(nREvents));
        return {nREvents != 0 ? 1 : 0, std::move(aby)};
    }
    default:
        return {-EINVAL, {}};
    }
}

// A negative result goes as -1 with the positive errno, so -ENOTTY is sent as -1 and ENOTTY.
void SendResult(int nFd, long lRes, const std::vector<uint8_t> &abyOut)
{
    if (lRes < 0)
        DevProtoSendReply(nFd, -1, static_cast<int32_t>(-lRes), abyOut);
    else
        DevProtoSendReply(nFd, static_cast<int32_t>(lRes), 0, abyOut);
}

void AcceptLoop(tstDevListener *pst)
{
    for (;;) {
        int nFd = accept4(pst->nFd, nullptr, nullptr, SOCK_CLOEXEC);
        // Only EINTR and ECONNABORTED are retried. Any other accept error ends the thread.
        if (nFd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // The detached thread keeps pst, so the listener must outlive every connection, not only
        // DevListenerStop.
        std::thread(DevServeConnection, pst, nFd).detach();
    }
}

} // namespace

void DevServeConnection(tstDevListener *pst, int nFd)
{
    uint8_t byOp = 0;
    std::vector<uint8_t> abyBody;
    void *pFile = nullptr;
    bool bOpen = false;
    if (pst->pfnPeer != nullptr) {
        ucred stCred{};
        socklen_t nLen = sizeof(stCred);
        if (getsockopt(nFd, SOL_SOCKET, SO_PEERCRED, &stCred, &nLen) != 0)
            stCred.uid = static_cast<uid_t>(-1); /* unknown peer: no rights */
        pst->pfnPeer(stCred.uid, stCred.pid);
    }
    // Until an OPEN succeeds, any other request gets -EBADF and ends the connection. After that, a
    // second OPEN gets -EINVAL, CLOSE releases and ends, posted writes get no reply, and the rest
    // go to HandleFrame.
    while (DevProtoRecvRequest(nFd, &byOp, &abyBody) == 0) {
        if (!bOpen) {
            tstByteReader stRd = ByteReader(abyBody);
            int nFlags = static_cast<int>(ReadU32(&stRd));
            if (byOp != DEVOP_OPEN || !stRd.bOk) {
                SendResult(nFd, -EBADF, {});
                break;
            }
            // Without an open handler, the open succeeds with a null pFile. Positive handler
            // results are replied as 0.
            int nRes = pst->stOps.pfnOpen == nullptr ? 0 : pst->stOps.pfnOpen(pst->pCtx, nFlags, &pFile);
            SendResult(nFd, nRes < 0 ? nRes : 0, {});
            if (nRes < 0)
                break;
            bOpen = true;
            pst->nOpenFiles++;
            continue;
        }
        if (byOp == DEVOP_CLOSE || byOp == DEVOP_OPEN) {
            if (byOp == DEVOP_OPEN) {
                SendResult(nFd, -EINVAL, {});
                continue;
            }
            int nRes = pst->stOps.pfnRelease == nullptr ? 0 : pst->stOps.pfnRelease(pst->pCtx, pFile);
            bOpen = false;
            pst->nOpenFiles--;
            SendResult(nFd, nRes < 0 ? nRes : 0, {});
            break;
        }
        // The handler's result is dropped, so the client never learns of a failed posted write.
        if (byOp == DEVOP_WRITE_POSTED) { /* nobody waits for its result */
            if (pst->stOps.pfnWrite != nullptr)
                pst->stOps.pfnWrite(pst->pCtx, pFile, abyBody.data(), abyBody.size());
            continue;
        }
        tstFrameResult st = HandleFrame(pst, pFile, byOp, abyBody);
        SendResult(nFd, st.lRes, st.abyOut);
    }
    if (bOpen) {
        /* the client went away without CLOSE: release as the kernel does at exit */
        if (pst->stOps.pfnRelease != nullptr)
            pst->stOps.pfnRelease(pst->pCtx, pFile);
        pst->nOpenFiles--;
    }
    close(nFd);
}

int DevListenerStart(tstDevListener *pst, const std::string &strPath, const tstDevOps &stOps, void *pCtx,
                     mode_t nMode)
{
    sockaddr_un stAddr{};
    stAddr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path of equal length is already too long.
    if (strPath.size() >= sizeof(stAddr.sun_path))
        return -ENAMETOOLONG;
    struct stat st{};
    // lstat does not follow links, so a symlink at the path gives -EEXIST. Only an existing socket
    // is replaced.
    if (lstat(strPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return -EEXIST;
        unlink(strPath.c_str());
    }
    strcpy(stAddr.sun_path, strPath.c_str());
    int nFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nFd < 0)
        return -errno;
    if (bind(nFd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0 || listen(nFd, 16) != 0) {
        int nErr = errno;
        close(nFd);
        return -nErr;
    }
    // chmod after bind gives the node exactly nMode, whatever the umask.
    chmod(strPath.c_str(), nMode);
    pst->strPath = strPath;
    pst->nFd = nFd;
    pst->stOps = stOps;
    pst->pCtx = pCtx;
    pst->thr = std::thread(AcceptLoop, pst);
    return 0;
}

void DevListenerStop(tstDevListener *pst, bool bUnlink)
{
    if (pst->nFd >= 0) {
        // shutdown wakes the accept blocked in AcceptLoop so the join can finish. Closing only
        // afterwards keeps that thread from ever seeing the descriptor number reused.
        shutdown(pst->nFd, SHUT_RDWR);
        if (pst->thr.joinable())
            pst->thr.join();
        close(pst->nFd);
        pst->nFd = -1;
    }
    if (bUnlink)
        unlink(pst->strPath.c_str());
}
