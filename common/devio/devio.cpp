/*
 * devio: plain system calls for character devices, the device protocol for
 * the twin's socket nodes. Each descriptor opened on a socket node is kept in
 * a small registry together with a lock, so that one request and its reply
 * never interleave with another thread's on the same descriptor.
 */
#include "devio.h"
#include "devproto.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Per-descriptor state of a socket node: the mutex that Transact holds across one request and its
// reply. It is shared through shared_ptr, so a slot that DevClose removes stays alive while
// another thread still holds it.
struct tstSockSlot {
    std::mutex mtx;
};

// Guards g_mapSlots only and is released before any socket I/O, so a slow reply on one descriptor
// does not block lookups for the others.
std::mutex g_mtxSlots;
// A descriptor absent from this map is treated as a character device and gets the plain system
// call.
std::map<int, std::shared_ptr<tstSockSlot>> g_mapSlots;

std::shared_ptr<tstSockSlot> FindSlot(int nFd)
{
    std::lock_guard<std::mutex> lock(g_mtxSlots);
    auto it = g_mapSlots.find(nFd);
    // Returns a copy of the shared_ptr, so the caller keeps the slot alive after the map lock is
    // dropped; nullptr means the descriptor is not a socket node.
    return it == g_mapSlots.end() ? nullptr : it->second;
}

/* One request and its reply. Returns the result; -1 with errno on failure. */
long Transact(int nFd, tstSockSlot *pst, uint8_t byOp, const std::vector<uint8_t> &abyBody,
              std::vector<uint8_t> *pabyOut)
{
    // Holding the slot lock from send to receive keeps each reply matched to its request, since
    // the server answers in order on one connection.
    std::lock_guard<std::mutex> lock(pst->mtx);
    if (DevProtoSendRequest(nFd, byOp, abyBody) != 0) {
        // A peer that has gone away is reported as EIO, the same code DevProtoRecvReply gives for
        // a lost server, instead of a socket error.
        if (errno == EPIPE || errno == ECONNRESET)
            errno = EIO;
        return -1;
    }
    int32_t lResult = 0;
    int32_t lErrno = 0;
    if (DevProtoRecvReply(nFd, &lResult, &lErrno, pabyOut) != 0)
        return -1;
    // A negative result is the server's failure and its errno is passed through, with EIO when it
    // sent 0. For example, result -1 with errno ENODEV returns -1 and sets ENODEV.
    if (lResult < 0) {
        errno = lErrno != 0 ? lErrno : EIO;
        return -1;
    }
    return lResult;
}


int OpenSocketNode(const char *pszPath, int nFlags)
{
    sockaddr_un stAddr{};
    stAddr.sun_family = AF_UNIX;
    // sun_path must also hold the NUL, so a path of sizeof(sun_path) characters or more is
    // refused.
    if (strlen(pszPath) >= sizeof(stAddr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(stAddr.sun_path, pszPath);
    // Only O_CLOEXEC maps to a socket flag. The other open flags reach the server in the OPEN
    // request, with O_CLOEXEC masked out.
    int nSockFlags = SOCK_STREAM | ((nFlags & O_CLOEXEC) ? SOCK_CLOEXEC : 0);
    int nFd = socket(AF_UNIX, nSockFlags, 0);
    if (nFd < 0)
        return -1;
    if (connect(nFd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        int nErr = errno;
        close(nFd);
        /* A node nobody serves behaves like a device without a driver */
        errno = (nErr == ECONNREFUSED || nErr == ENOENT) ? ENXIO : nErr;
        return -1;
    }
    auto pst = std::make_shared<tstSockSlot>();
    std::vector<uint8_t> abyBody;
    PutU32(&abyBody, static_cast<uint32_t>(nFlags & ~O_CLOEXEC));
    std::vector<uint8_t> abyOut;
    // The slot is registered only after the server accepts OPEN, so a failed open leaves no map
    // entry, and the socket is closed with the server's errno kept.
    if (Transact(nFd, pst.get(), DEVOP_OPEN, abyBody, &abyOut) < 0) {
        int nErr = errno;
        close(nFd);
        errno = nErr;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_mtxSlots);
    g_mapSlots[nFd] = pst;
    return nFd;
}

} // namespace

// These I2C requests take a plain integer, not a pointer; DevIoctlSize sends them to
// DevIoctlValue.
extern "C" int DevIoctlIsValue(unsigned long lRequest)
{
    return lRequest == I2C_SLAVE || lRequest == I2C_SLAVE_FORCE || lRequest == I2C_TIMEOUT ||
           lRequest == I2C_RETRIES || lRequest == I2C_TENBIT || lRequest == I2C_PEC;
}

extern "C" int DevOpen(const char *pszPath, int nFlags)
{
    struct stat st{};
    // Only a node that stat reports as a socket uses the device protocol. Anything else, including
    // a failed stat or a null path, goes to open(2).
    if (pszPath != nullptr && stat(pszPath, &st) == 0 && S_ISSOCK(st.st_mode))
        return OpenSocketNode(pszPath, nFlags);
    return open(pszPath, nFlags);
}

extern "C" ssize_t DevRead(int nFd, void *pBuf, size_t nLen)
{
    auto pst = FindSlot(nFd);
    if (!pst)
        return read(nFd, pBuf, nLen);
    // A read larger than one frame body is cut to DEVPROTO_MAX_BODY, giving a short read as
    // read(2) may.
    if (nLen > DEVPROTO_MAX_BODY)
        nLen = DEVPROTO_MAX_BODY;
    std::vector<uint8_t> abyBody;
    PutU32(&abyBody, static_cast<uint32_t>(nLen));
    std::vector<uint8_t> abyOut;
    long lRes = Transact(nFd, pst.get(), DEVOP_READ, abyBody, &abyOut);
    if (lRes < 0)
        return -1;
    // Never copies more than the caller asked for, even when the reply carries more bytes.
    size_t nCopy = std::min(abyOut.size(), nLen);
    if (nCopy > 0)
        memcpy(pBuf, abyOut.data(), nCopy);
    return lRes;
}

/* write(2), or a WRITE frame; bPosted sends it without waiting for a reply */
static ssize_t WriteFrame(int nFd, const void *pBuf, size_t nLen, bool bPosted)
{
    auto pst = FindSlot(nFd);
    if (!pst)
        return write(nFd, pBuf, nLen);
    // Unlike a read, an oversize write is refused rather than cut.
    if (nLen > DEVPROTO_MAX_BODY) {
        errno = EINVAL;
        return -1;
    }
    std::vector<uint8_t> abyBody;
    PutBytes(&abyBody, pBuf, nLen);
    if (!bPosted) {
        std::vector<uint8_t> abyOut;
        return Transact(nFd, pst.get(), DEVOP_WRITE, abyBody, &abyOut);
    }
    std::lock_guard<std::mutex> lock(pst->mtx); /* not inside another thread's request */
    if (DevProtoSendRequest(nFd, DEVOP_WRITE_POSTED, abyBody) != 0) {
        if (errno == EPIPE || errno == ECONNRESET)
            errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(nLen);
}

extern "C" ssize_t DevWrite(int nFd, const void *pBuf, size_t nLen)
{
    return WriteFrame(nFd, pBuf, nLen, false);
}

extern "C" ssize_t DevWritePosted(int nFd, const void *pBuf, size_t nLen)
{
    return WriteFrame(nFd, pBuf, nLen, true);
}

static int IoctlOverSocket(int nFd, tstSockSlot *pst, unsigned long lRequest, void *pArg, size_t nArgLen)
{
    std::vector<uint8_t> abyBody;
    PutU32(&abyBody, static_cast<uint32_t>(lRequest));
    std::vector<uint8_t> abyOut;

    // I2C_RDWR points at messages whose buffers lie outside the argument, so they are packed one
    // by one instead of copied as nArgLen bytes.
    if (lRequest == I2C_RDWR) {
        auto *pstData = static_cast<i2c_rdwr_ioctl_data *>(pArg);
        if (pstData == nullptr || (pstData->nmsgs > 0 && pstData->msgs == nullptr)) {
            errno = EFAULT;
            return -1;
        }
        if (pstData->nmsgs > DEVPROTO_MAX_I2C_MSGS) {
            errno = EINVAL;
            return -1;
        }
        std::vector<tstI2cWireMsg> astMsgs;
        for (uint32_t i = 0; i < pstData->nmsgs; i++) {
            const i2c_msg &stMsg = pstData->msgs[i];
            tstI2cWireMsg st{stMsg.addr, stMsg.flags, stMsg.len, {}};
            if (!(stMsg.flags & I2C_M_RD))
                st.abyData.assign(stMsg.buf, stMsg.buf + stMsg.len);
            astMsgs.push_back(std::move(st));
        }
        PutU8(&abyBody, IOCTLKIND_I2C_RDWR);
        PutU8(&abyBody, 0);
        PutU16(&abyBody, 0);
        DevProtoPackI2cMsgs(astMsgs, &abyBody);
        long lRes = Transact(nFd, pst, DEVOP_IOCTL, abyBody, &abyOut);
        if (lRes < 0)
            return -1;
        size_t nPos = 0;
        for (uint32_t i = 0; i < pstData->nmsgs; i++) {
            i2c_msg &stMsg = pstData->msgs[i];
            if (!(stMsg.flags & I2C_M_RD))
                continue;
            // The reply holds the read messages' data back to back. nPos advances by each declared
            // length even when the reply is shorter, and the clamp keeps the copy inside abyOut.
            // Example: reads of 2 and 3 bytes with a 4-byte reply copy 2 bytes, then 2 of the 3.
            size_t nCopy = std::min<size_t>(stMsg.len, abyOut.size() - std::min(nPos, abyOut.size()));
            if (nCopy > 0)
                memcpy(stMsg.buf, abyOut.data() + nPos, nCopy);
            nPos += stMsg.len;
        }
        return static_cast<int>(lRes);
    }

    PutU8(&abyBody, IOCTLKIND_BUFFER);
    PutU8(&abyBody, 0);
    PutU16(&abyBody, 0);
    // A null argument sends no bytes, and nothing is copied back.
    if (pArg == nullptr)
        nArgLen = 0;
    PutBytes(&abyBody, pArg, nArgLen);
    long lRes = Transact(nFd, pst, DEVOP_IOCTL, abyBody, &abyOut);
    if (lRes < 0)
        return -1;
    if (nArgLen > 0)
        memcpy(pArg, abyOut.data(), std::min(nArgLen, abyOut.size()));
    return static_cast<int>(lRes);
}

extern "C" int DevIoctlValue(int nFd, unsigned long lRequest, unsigned long lValue)
{
    auto pst = FindSlot(nFd);
    if (!pst)
        return ioctl(nFd, lRequest, lValue);
    std::vector<uint8_t> abyBody;
    PutU32(&abyBody, static_cast<uint32_t>(lRequest));
    PutU8(&abyBody, IOCTLKIND_VALUE);
    PutU8(&abyBody, 0);
    PutU16(&abyBody, 0);
    PutU64(&abyBody, lValue);
    std::vector<uint8_t> abyOut;
    return static_cast<int>(Transact(nFd, pst.get(), DEVOP_IOCTL, abyBody, &abyOut));
}

extern "C" int DevIoctlSize(int nFd, unsigned long lRequest, void *pArg, size_t nArgLen)
{
    if (DevIoctlIsValue(lRequest))
        return DevIoctlValue(nFd, lRequest, reinterpret_cast<unsigned long>(pArg));
    auto pst = FindSlot(nFd);
    if (!pst)
        return ioctl(nFd, lRequest, pArg);
    return IoctlOverSocket(nFd, pst.get(), lRequest, pArg, nArgLen);
}

extern "C" int DevIoctl(int nFd, unsigned long lRequest, void *pArg)
{
    size_t nSize = _IOC_SIZE(lRequest);
    // A request that encodes no size is taken to use 4 bytes, so a size-0 request sends 4 bytes
    // from pArg and copies up to 4 back.
    return DevIoctlSize(nFd, lRequest, pArg, nSize != 0 ? nSize : 4);
}

extern "C" int DevPoll(int nFd, short nEvents, int nTimeoutMs, short *pnREvents)
{
    auto pst = FindSlot(nFd);
    if (!pst) {
        pollfd stPfd{nFd, nEvents, 0};
        int nRes = poll(&stPfd, 1, nTimeoutMs);
        if (pnREvents != nullptr)
            *pnREvents = nRes > 0 ? stPfd.revents : 0;
        return nRes;
    }
    std::vector<uint8_t> abyBody;
    PutU16(&abyBody, static_cast<uint16_t>(nEvents));
    PutU16(&abyBody, 0);
    PutU32(&abyBody, static_cast<uint32_t>(nTimeoutMs));
    std::vector<uint8_t> abyOut;
    long lRes = Transact(nFd, pst.get(), DEVOP_POLL, abyBody, &abyOut);
    if (lRes < 0)
        return -1;
    tstByteReader st = ByteReader(abyOut);
    short nREvents = static_cast<short>(ReadU16(&st));
    if (pnREvents != nullptr)
        *pnREvents = st.bOk ? nREvents : 0;
    // Any positive server result is reported as 1, as poll(2) does for one descriptor; a reply too
    // short to hold revents leaves *pnREvents at 0.
    return lRes > 0 ? 1 : 0;
}

extern "C" int DevClose(int nFd)
{
    std::shared_ptr<tstSockSlot> pst;
    {
        // The entry is removed before CLOSE is sent, so no other lookup finds a descriptor that is
        // about to be closed.
        std::lock_guard<std::mutex> lock(g_mtxSlots);
        auto it = g_mapSlots.find(nFd);
        if (it != g_mapSlots.end()) {
            pst = it->second;
            g_mapSlots.erase(it);
        }
    }
    if (!pst)
        return close(nFd);
    std::vector<uint8_t> abyOut;
    long lRes = Transact(nFd, pst.get(), DEVOP_CLOSE, {}, &abyOut);
    // errno is saved because close(2) may change it; the socket is closed whether or not the
    // server accepted CLOSE.
    int nErr = errno;
    close(nFd);
    if (lRes < 0) {
        errno = nErr;
        return -1;
    }
    return 0;
}
