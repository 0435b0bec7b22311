/*
 * Encodes and decodes the little-endian frames of the device protocol. Put functions append fields
 * to a byte vector, and a tstByteReader walks received bytes, turning bOk false on the first short
 * read so that every later read yields 0. The send functions build header and body in one buffer,
 * while the receive functions read the fixed header, check its length against DEVPROTO_MAX_BODY,
 * then read exactly that body. The I2C helpers pack and parse an I2C_RDWR message list and collect
 * its read data for the reply.
 */
#include "devproto.h"

#include <linux/i2c.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

tstByteReader ByteReader(const std::vector<uint8_t> &aby, size_t nStart)
{
    // A start past the end makes the reader invalid at once, so every read from it fails.
    return tstByteReader{aby.data(), aby.size(), nStart, nStart <= aby.size()};
}

bool ReadBytes(tstByteReader *pst, void *pDst, size_t nLen)
{
    // Comparing the remaining bytes with nLen avoids overflow in nPos + nLen. Once bOk is false it
    // stays false.
    if (!pst->bOk || pst->nLen - pst->nPos < nLen) {
        pst->bOk = false;
        return false;
    }
    if (nLen > 0)
        memcpy(pDst, pst->pby + pst->nPos, nLen);
    pst->nPos += nLen;
    return true;
}

static uint64_t ReadLe(tstByteReader *pst, size_t nBytes)
{
    uint8_t aby[8] = {};
    if (!ReadBytes(pst, aby, nBytes))
        return 0;
    uint64_t l = 0;
    // Bytes are taken from the highest down, so the first byte received ends up lowest: 34 12
    // gives 0x1234.
    for (size_t i = nBytes; i-- > 0;)
        l = (l << 8) | aby[i];
    return l;
}

uint8_t ReadU8(tstByteReader *pst) { return static_cast<uint8_t>(ReadLe(pst, 1)); }
uint16_t ReadU16(tstByteReader *pst) { return static_cast<uint16_t>(ReadLe(pst, 2)); }
uint32_t ReadU32(tstByteReader *pst) { return static_cast<uint32_t>(ReadLe(pst, 4)); }
uint64_t ReadU64(tstByteReader *pst) { return ReadLe(pst, 8); }

static void PutLe(std::vector<uint8_t> *paby, uint64_t l, size_t nBytes)
{
    for (size_t i = 0; i < nBytes; i++)
        paby->push_back(static_cast<uint8_t>(l >> (8 * i)));
}

void PutU8(std::vector<uint8_t> *paby, uint8_t by) { PutLe(paby, by, 1); }
void PutU16(std::vector<uint8_t> *paby, uint16_t w) { PutLe(paby, w, 2); }
void PutU32(std::vector<uint8_t> *paby, uint32_t l) { PutLe(paby, l, 4); }
void PutU64(std::vector<uint8_t> *paby, uint64_t l) { PutLe(paby, l, 8); }

void PutBytes(std::vector<uint8_t> *paby, const void *p, size_t nLen)
{
    const auto *pby = static_cast<const uint8_t *>(p);
    if (nLen > 0)
        paby->insert(paby->end(), pby, pby + nLen);
}

bool DevProtoSendAll(int nFd, const void *p, size_t nLen)
{
    const auto *pby = static_cast<const uint8_t *>(p);
    while (nLen > 0) {
        // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE.
        ssize_t n = send(nFd, pby, nLen, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        pby += n;
        nLen -= static_cast<size_t>(n);
    }
    return true;
}

bool DevProtoRecvAll(int nFd, void *p, size_t nLen)
{
    auto *pby = static_cast<uint8_t *>(p);
    while (nLen > 0) {
        ssize_t n = recv(nFd, pby, nLen, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // errno 0 marks the end of the stream, so callers can tell a clean close from an error.
        if (n == 0) {
            errno = 0;
            return false;
        }
        pby += n;
        nLen -= static_cast<size_t>(n);
    }
    return true;
}

int DevProtoSendRequest(int nFd, uint8_t byOp, const std::vector<uint8_t> &abyBody)
{
    if (abyBody.size() > DEVPROTO_MAX_BODY) {
        errno = EMSGSIZE;
        return -1;
    }
    std::vector<uint8_t> aby;
    aby.reserve(DEVPROTO_REQ_HEAD + abyBody.size());
    PutU32(&aby, static_cast<uint32_t>(abyBody.size()));
    PutU8(&aby, byOp);
    PutU8(&aby, 0);
    PutU16(&aby, 0);
    PutBytes(&aby, abyBody.data(), abyBody.size());
    return DevProtoSendAll(nFd, aby.data(), aby.size()) ? 0 : -1;
}

int DevProtoRecvRequest(int nFd, uint8_t *pbyOp, std::vector<uint8_t> *pabyBody)
{
    std::vector<uint8_t> abyHead(DEVPROTO_REQ_HEAD);
    if (!DevProtoRecvAll(nFd, abyHead.data(), abyHead.size()))
        return -1;
    tstByteReader st = ByteReader(abyHead);
    // The operation is stored before the length check, so *pbyOp is set even when the frame is
    // refused.
    uint32_t lLen = ReadU32(&st);
    *pbyOp = ReadU8(&st);
    if (lLen > DEVPROTO_MAX_BODY) {
        errno = EPROTO;
        return -1;
    }
    pabyBody->assign(lLen, 0);
    if (!DevProtoRecvAll(nFd, pabyBody->data(), lLen)) {
        // A peer that closes in the middle of a body is a protocol error, not a clean end.
        if (errno == 0)
            errno = EPROTO;
        return -1;
    }
    return 0;
}

int DevProtoSendReply(int nFd, int32_t lResult, int32_t lErrno, const std::vector<uint8_t> &abyOut)
{
    std::vector<uint8_t> aby;
    aby.reserve(DEVPROTO_REPLY_HEAD + abyOut.size());
    PutU32(&aby, static_cast<uint32_t>(abyOut.size()));
    PutU32(&aby, static_cast<uint32_t>(lResult));
    PutU32(&aby, static_cast<uint32_t>(lErrno));
    PutBytes(&aby, abyOut.data(), abyOut.size());
    return DevProtoSendAll(nFd, aby.data(), aby.size()) ? 0 : -1;
}

int DevProtoRecvReply(int nFd, int32_t *plResult, int32_t *plErrno, std::vector<uint8_t> *pabyOut)
{
    std::vector<uint8_t> abyHead(DEVPROTO_REPLY_HEAD);
    if (!DevProtoRecvAll(nFd, abyHead.data(), abyHead.size())) {
        if (errno == 0)
            errno = EIO; /* the server went away */
        return -1;
    }
    tstByteReader st = ByteReader(abyHead);
    uint32_t lLen = ReadU32(&st);
    *plResult = static_cast<int32_t>(ReadU32(&st));
    *plErrno = static_cast<int32_t>(ReadU32(&st));
    // Result and errno are already stored when an oversize length is refused, so callers must
    // check the return value first.
    if (lLen > DEVPROTO_MAX_BODY) {
        errno = EPROTO;
        return -1;
    }
    pabyOut->assign(lLen, 0);
    if (!DevProtoRecvAll(nFd, pabyOut->data(), lLen)) {
        // Any failure while reading the body, EOF included, is reported as EIO.
        errno = EIO;
        return -1;
    }
    return 0;
}

void DevProtoPackI2cMsgs(const std::vector<tstI2cWireMsg> &astMsgs, std::vector<uint8_t> *paby)
{
    PutU32(paby, static_cast<uint32_t>(astMsgs.size()));
    for (const tstI2cWireMsg &st : astMsgs) {
        PutU16(paby, st.wAddr);
        PutU16(paby, st.wFlags);
        PutU16(paby, st.wLen);
        PutU16(paby, 0);
        // Read messages send only their header; their data comes back in the reply.
        if (!(st.wFlags & I2C_M_RD))
            PutBytes(paby, st.abyData.data(), st.wLen);
    }
}

bool DevProtoParseI2cMsgs(tstByteReader *pst, std::vector<tstI2cWireMsg> *pastMsgs)
{
    uint32_t lCount = ReadU32(pst);
    if (!pst->bOk || lCount > DEVPROTO_MAX_I2C_MSGS)
        return false;
    pastMsgs->clear();
    for (uint32_t i = 0; i < lCount; i++) {
        tstI2cWireMsg st;
        st.wAddr = ReadU16(pst);
        st.wFlags = ReadU16(pst);
        st.wLen = ReadU16(pst);
        ReadU16(pst);
        if (!pst->bOk)
            return false;
        // A read message still gets a zeroed buffer of wLen bytes for the server to fill.
        st.abyData.assign(st.wLen, 0);
        if (!(st.wFlags & I2C_M_RD) && !ReadBytes(pst, st.abyData.data(), st.wLen))
            return false;
        pastMsgs->push_back(std::move(st));
    }
    // Trailing bytes after the last message make the list malformed.
    return pst->nPos == pst->nLen;
}

void DevProtoPackI2cReadData(const std::vector<tstI2cWireMsg> &astMsgs, std::vector<uint8_t> *paby)
{
    // The output follows message order, which the client relies on when it walks its read
    // messages.
    for (const tstI2cWireMsg &st : astMsgs)
        if (st.wFlags & I2C_M_RD)
            PutBytes(paby, st.abyData.data(), st.abyData.size());
}
