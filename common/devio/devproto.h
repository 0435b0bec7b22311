/*
 * devproto - frames of the twin's device protocol (docs/device-protocol.md).
 *
 * One Unix stream connection is one open file. The client sends requests,
 * the server answers each with one reply, in order (a posted write gets
 * none). All numbers are little-endian.
 *
 *   request: u32 body length, u8 operation, 3 zero bytes, body
 *   reply:   u32 out length, i32 result, i32 errno, out bytes
 *
 * Used by common/devio (client) and by the emulator (server).
 */
#ifndef DEVPROTO_H
#define DEVPROTO_H

#include <cstddef>
#include <cstdint>
#include <vector>

enum teDevOp : uint8_t {
    DEVOP_OPEN = 1,   /* body: i32 flags */
    DEVOP_READ = 2,   /* body: u32 count; out: the bytes read */
    DEVOP_WRITE = 3,  /* body: the bytes */
    DEVOP_IOCTL = 4,  /* body: u32 request, u8 kind, 3 zero bytes, argument */
    DEVOP_POLL = 5,   /* body: i16 events, 2 zero bytes, i32 time-out ms; out: i16 revents */
    DEVOP_CLOSE = 6,  /* no body */
    DEVOP_WRITE_POSTED = 7, /* body: the bytes; no reply: a write whose result nobody waits for */
};

/* How an ioctl argument travels */
enum teIoctlKind : uint8_t {
    IOCTLKIND_BUFFER = 0,   /* arg bytes in, the same number of bytes out */
    IOCTLKIND_VALUE = 1,    /* u64 value in, nothing out */
    IOCTLKIND_I2C_RDWR = 2, /* messages in, the read messages' bytes out */
};

constexpr size_t DEVPROTO_REQ_HEAD = 8;
constexpr size_t DEVPROTO_REPLY_HEAD = 12;
constexpr uint32_t DEVPROTO_MAX_BODY = 1u << 20; /* larger frames are refused */
constexpr uint32_t DEVPROTO_MAX_I2C_MSGS = 42;   /* as the kernel's i2c-dev */

/* One I2C_RDWR message as carried on the wire */
struct tstI2cWireMsg {
    uint16_t wAddr;
    uint16_t wFlags;
    uint16_t wLen;
    std::vector<uint8_t> abyData; /* write: the bytes; read: filled by the server */
};

/* Cursor over received bytes; bOk turns false on the first short read */
struct tstByteReader {
    const uint8_t *pby;
    size_t nLen;
    size_t nPos;
    bool bOk;
};

tstByteReader ByteReader(const std::vector<uint8_t> &aby, size_t nStart = 0);
uint8_t ReadU8(tstByteReader *pst);
uint16_t ReadU16(tstByteReader *pst);
uint32_t ReadU32(tstByteReader *pst);
uint64_t ReadU64(tstByteReader *pst);
/* Copies nLen bytes; false when fewer are left */
bool ReadBytes(tstByteReader *pst, void *pDst, size_t nLen);

void PutU8(std::vector<uint8_t> *paby, uint8_t by);
void PutU16(std::vector<uint8_t> *paby, uint16_t w);
void PutU32(std::vector<uint8_t> *paby, uint32_t l);
void PutU64(std::vector<uint8_t> *paby, uint64_t l);
void PutBytes(std::vector<uint8_t> *paby, const void *p, size_t nLen);

/* Whole-buffer socket I/O, restarted after signals; false on error or EOF */
bool DevProtoSendAll(int nFd, const void *p, size_t nLen);
bool DevProtoRecvAll(int nFd, void *p, size_t nLen);

/* Requests: 0 or -1 (errno set; EPROTO for a malformed or oversized frame,
 * 0 errno with -1 from Recv means a clean end of the connection) */
int DevProtoSendRequest(int nFd, uint8_t byOp, const std::vector<uint8_t> &abyBody);
int DevProtoRecvRequest(int nFd, uint8_t *pbyOp, std::vector<uint8_t> *pabyBody);

int DevProtoSendReply(int nFd, int32_t lResult, int32_t lErrno, const std::vector<uint8_t> &abyOut);
int DevProtoRecvReply(int nFd, int32_t *plResult, int32_t *plErrno, std::vector<uint8_t> *pabyOut);

/* I2C_RDWR argument: u32 count, then per message u16 addr, u16 flags,
 * u16 len, 2 zero bytes, and the data of write messages */
void DevProtoPackI2cMsgs(const std::vector<tstI2cWireMsg> &astMsgs, std::vector<uint8_t> *paby);
/* false for a malformed list (too many messages, short data) */
bool DevProtoParseI2cMsgs(tstByteReader *pst, std::vector<tstI2cWireMsg> *pastMsgs);
/* The bytes a reply carries for a finished transfer: read messages' data in order */
void DevProtoPackI2cReadData(const std::vector<tstI2cWireMsg> &astMsgs, std::vector<uint8_t> *paby);

#endif
