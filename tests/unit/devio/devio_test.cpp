/* The device seam: plain path for character devices, the protocol for socket
 * nodes, checked against a tiny in-test server. */
#include "devio.h"
#include "devproto.h"
#include "fake_dev_server.h"

#include <gtest/gtest.h>

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/watchdog.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Distinguishes a descriptor that talks to a socket node from a plain device descriptor.
bool IsSocketFd(int nFd)
{
    struct stat st{};
    return fstat(nFd, &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(DevioPlain, CharacterDevicesUseSystemCalls)
{
    int nFd = DevOpen("/dev/zero", O_RDWR);
    ASSERT_GE(nFd, 0);
    EXPECT_FALSE(IsSocketFd(nFd));
    char ach[16];
    memset(ach, 'x', sizeof(ach));
    EXPECT_EQ(DevRead(nFd, ach, sizeof(ach)), 16);
    EXPECT_EQ(ach[0], 0);
    EXPECT_EQ(ach[15], 0);
    short nREvents = 0;
    // A timeout of 0 returns at once; /dev/zero is always readable.
    EXPECT_EQ(DevPoll(nFd, POLLIN, 0, &nREvents), 1);
    EXPECT_TRUE(nREvents & POLLIN);
    EXPECT_EQ(DevClose(nFd), 0);

    nFd = DevOpen("/dev/null", O_WRONLY);
    ASSERT_GE(nFd, 0);
    EXPECT_EQ(DevWrite(nFd, "abc", 3), 3);
    // On a plain descriptor, a posted write returns its byte count like a write.
    EXPECT_EQ(DevWritePosted(nFd, "abc", 3), 3);
    int n = 0;
    /* a request /dev/null does not know: the kernel's own answer (a terminal
     * request: one the board's emulator passes on to the kernel as well) */
    EXPECT_EQ(DevIoctl(nFd, TCGETS, &n), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(DevClose(nFd), 0);

    EXPECT_EQ(DevOpen("/nonexistent/timemod_9", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

/* Echo device: READ gives 0,1,2...; IOCTL adds 1 to every argument byte and
 * returns the command; POLL reports POLLIN; I2C_RDWR fills reads with 0xA0+i. */
tstFakeReply EchoDevice(const tstFakeRequest &stReq)
{
    tstByteReader st = ByteReader(stReq.abyBody);
    switch (stReq.byOp) {
    case DEVOP_OPEN: {
        // Only flags exactly equal to O_WRONLY are refused; ErrorsCarryErrno relies on this EBUSY.
        bool bRefuse = ReadU32(&st) == O_WRONLY;
        return {bRefuse ? -1 : 0, bRefuse ? EBUSY : 0, {}};
    }
    case DEVOP_READ: {
        // Returns at most 5 bytes, 0 through 4, so a 32-byte read yields 5 and a 3-byte read
        // yields 3.
        uint32_t lCount = ReadU32(&st);
        std::vector<uint8_t> aby;
        for (uint32_t i = 0; i < std::min<uint32_t>(lCount, 5); i++)
            aby.push_back(static_cast<uint8_t>(i));
        return {static_cast<int32_t>(aby.size()), 0, aby};
    }
    case DEVOP_WRITE:
        return {static_cast<int32_t>(stReq.abyBody.size()), 0, {}};
    case DEVOP_IOCTL: {
        // The ioctl body starts with an 8-byte header: a u32 command, a u8 kind, a u8 and a u16.
        // The payload follows it.
        uint32_t lCmd = ReadU32(&st);
        uint8_t byKind = ReadU8(&st);
        ReadU8(&st);
        ReadU16(&st);
        if (byKind == IOCTLKIND_VALUE)
            return {static_cast<int32_t>(ReadU64(&st)), 0, {}};
        if (byKind == IOCTLKIND_I2C_RDWR) {
            std::vector<tstI2cWireMsg> astMsgs;
            if (!DevProtoParseI2cMsgs(&st, &astMsgs))
                return {-1, EINVAL, {}};
            for (auto &stMsg : astMsgs)
                for (size_t i = 0; i < stMsg.abyData.size(); i++)
                    if (stMsg.wFlags & I2C_M_RD)
                        stMsg.abyData[i] = static_cast<uint8_t>(0xA0 + i);
            std::vector<uint8_t> abyOut;
            DevProtoPackI2cReadData(astMsgs, &abyOut);
            return {static_cast<int32_t>(astMsgs.size()), 0, abyOut};
        }
        // Skips the 8-byte header, adds 1 to each payload byte and returns the low byte of the
        // command.
        std::vector<uint8_t> aby(stReq.abyBody.begin() + 8, stReq.abyBody.end());
        for (auto &by : aby)
            by++;
        return {static_cast<int32_t>(lCmd & 0xff), 0, aby};
    }
    case DEVOP_POLL: {
        std::vector<uint8_t> aby;
        PutU16(&aby, POLLIN | POLLRDNORM);
        return {1, 0, aby};
    }
    case DEVOP_CLOSE:
        return {0, 0, {}};
    default:
        return {-1, EINVAL, {}};
    }
}

// Each test gets its own fake server, started before the test and stopped after it.
class DevioSocket : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FakeDevStart(&m_st, EchoDevice)); }
    void TearDown() override { FakeDevStop(&m_st); }
    tstFakeDevServer m_st;
};

TEST_F(DevioSocket, FileOperationsTravelAsFrames)
{
    int nFd = DevOpen(m_st.strPath.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(nFd, 0);
    EXPECT_TRUE(IsSocketFd(nFd));

    uint8_t aby[32];
    // The echo device caps the read at 5 bytes.
    EXPECT_EQ(DevRead(nFd, aby, sizeof(aby)), 5);
    EXPECT_EQ(aby[4], 4);
    EXPECT_EQ(DevWrite(nFd, "\x01\x02\x03", 3), 3);

    /* the argument size comes from the request number; plain numbers carry 4 bytes */
    int nTimeout = 9;
    EXPECT_EQ(DevIoctl(nFd, WDIOC_SETTIMEOUT, &nTimeout), static_cast<int>(WDIOC_SETTIMEOUT & 0xff));
    // 9 is the bytes 09 00 00 00; each byte plus one gives 0A 01 01 01, which is 0x0101010A.
    EXPECT_EQ(nTimeout, 0x0101010A); /* all four bytes went both ways */
    int32_t lCounter = 0x01010101;
    // Request number 1 carries no size bits, so the default of 4 bytes is used.
    EXPECT_EQ(DevIoctl(nFd, 1, &lCounter), 1);
    EXPECT_EQ(lCounter, 0x02020202);
    uint16_t wLen = 0x00ff;
    EXPECT_EQ(DevIoctlSize(nFd, 3, &wLen, sizeof(wLen)), 3);
    // The explicit size of 2 sends two bytes; ff wraps to 00 and 00 becomes 01, giving 0x0100.
    EXPECT_EQ(wLen, 0x0100);
    EXPECT_EQ(DevIoctl(nFd, I2C_SLAVE, reinterpret_cast<void *>(0x68)), 0x68);
    EXPECT_EQ(DevIoctlValue(nFd, I2C_TIMEOUT, 2), 2);

    uint8_t byReg = 7;
    uint8_t abyRegs[3] = {};
    // Writes register number 7, then reads 3 bytes back from the same address.
    i2c_msg astMsg[2] = {{0x68, 0, 1, &byReg}, {0x68, I2C_M_RD, 3, abyRegs}};
    i2c_rdwr_ioctl_data stData{astMsg, 2};
    // Like the kernel, I2C_RDWR returns the number of messages handled.
    EXPECT_EQ(DevIoctl(nFd, I2C_RDWR, &stData), 2);
    EXPECT_EQ(abyRegs[0], 0xA0);
    EXPECT_EQ(abyRegs[2], 0xA2);

    short nREvents = 0;
    EXPECT_EQ(DevPoll(nFd, POLLIN, 100, &nREvents), 1);
    EXPECT_EQ(nREvents, POLLIN | POLLRDNORM);
    EXPECT_EQ(DevClose(nFd), 0);

    auto astSeen = FakeDevSeen(&m_st);
    // The log holds open, read, write, six ioctls at indices 3 to 8, then poll and close, for 11
    // requests.
    ASSERT_EQ(astSeen.size(), 11u);
    EXPECT_EQ(astSeen[0].byOp, DEVOP_OPEN);
    tstByteReader st = ByteReader(astSeen[0].abyBody);
    EXPECT_EQ(ReadU32(&st), static_cast<uint32_t>(O_RDWR | O_NONBLOCK));
    EXPECT_EQ(astSeen[2].abyBody, (std::vector<uint8_t>{1, 2, 3}));
    // The 8-byte ioctl header plus a 4-byte payload; index 5 has the 2-byte payload sent by
    // DevIoctlSize.
    EXPECT_EQ(astSeen[3].abyBody.size(), 8u + 4u);
    EXPECT_EQ(astSeen[5].abyBody.size(), 8u + 2u);
    // Byte 4 of the body, right after the u32 command, is the kind.
    EXPECT_EQ(astSeen[6].abyBody[4], IOCTLKIND_VALUE);
    EXPECT_EQ(astSeen[8].abyBody[4], IOCTLKIND_I2C_RDWR);
    EXPECT_EQ(astSeen.back().byOp, DEVOP_CLOSE);
}

TEST_F(DevioSocket, PostedWritesGetNoReplyAndKeepTheirPlace)
{
    int nFd = DevOpen(m_st.strPath.c_str(), O_RDWR);
    ASSERT_GE(nFd, 0);
    EXPECT_EQ(DevWritePosted(nFd, "\x05\x06", 2), 2);
    EXPECT_EQ(DevWritePosted(nFd, "\x07", 1), 1);
    /* the read gets its own reply, not one for the writes before it */
    uint8_t aby[8] = {};
    // A reply counting the earlier writes would be 2 or 1, not 3 bytes of 0, 1, 2.
    EXPECT_EQ(DevRead(nFd, aby, 3), 3);
    EXPECT_EQ(aby[2], 2);
    EXPECT_EQ(DevClose(nFd), 0);

    auto astSeen = FakeDevSeen(&m_st);
    // open, two posted writes, the read and close, with no reply frames for the writes.
    ASSERT_EQ(astSeen.size(), 5u);
    EXPECT_EQ(astSeen[1].byOp, DEVOP_WRITE_POSTED);
    EXPECT_EQ(astSeen[1].abyBody, (std::vector<uint8_t>{5, 6}));
    EXPECT_EQ(astSeen[2].byOp, DEVOP_WRITE_POSTED);
    EXPECT_EQ(astSeen[2].abyBody, (std::vector<uint8_t>{7}));
    EXPECT_EQ(astSeen[3].byOp, DEVOP_READ);
}

TEST_F(DevioSocket, ErrorsCarryErrno)
{
    /* the echo device refuses write-only opens with EBUSY */
    EXPECT_EQ(DevOpen(m_st.strPath.c_str(), O_WRONLY), -1);
    EXPECT_EQ(errno, EBUSY);
    int nFd = DevOpen(m_st.strPath.c_str(), O_RDONLY);
    ASSERT_GE(nFd, 0);
    /* errors of a call travel back without ending the open file */
    EXPECT_EQ(DevIoctlSize(nFd, I2C_RDWR, nullptr, 0), -1);
    EXPECT_EQ(errno, EFAULT);
    char ach[2];
    EXPECT_EQ(DevRead(nFd, ach, sizeof(ach)), 2);
    EXPECT_EQ(DevClose(nFd), 0);
}

TEST_F(DevioSocket, ServerGoneGivesEio)
{
    // The fake server drops the connection right after answering the open.
    m_st.bDropAfterOpen = true;
    int nFd = DevOpen(m_st.strPath.c_str(), O_RDONLY);
    ASSERT_GE(nFd, 0);
    char ach[4];
    EXPECT_EQ(DevRead(nFd, ach, sizeof(ach)), -1);
    EXPECT_EQ(errno, EIO);
    // With the server gone, close fails too.
    EXPECT_EQ(DevClose(nFd), -1);
}

TEST(DevioSocketNode, NodeWithoutServerIsENXIO)
{
    std::string strPath = MakeStaleNode("timemod_2");
    ASSERT_NE(strPath, "");
    EXPECT_EQ(DevOpen(strPath.c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENXIO);
    RemoveStaleNode(strPath);
}

TEST(DevProto, MalformedFramesAreRefused)
{
    struct tstCase {
        const char *pszName;
        std::vector<uint8_t> aby;
        bool bOk;
    };
    // Prefixes the message bytes with a u32 count, as the parser expects.
    auto Msgs = [](uint32_t lCount, std::vector<uint8_t> abyTail) {
        std::vector<uint8_t> aby;
        PutU32(&aby, lCount);
        aby.insert(aby.end(), abyTail.begin(), abyTail.end());
        return aby;
    };
    // Each message header is a u16 address, u16 flags (1 marks a read) and u32 length. Only writes
    // carry data, so a read with bytes after it counts as trailing garbage.
    const tstCase astCases[] = {
        {"empty list", Msgs(0, {}), true},
        {"write of 2 with its data", Msgs(1, {0x68, 0, 0, 0, 2, 0, 0, 0, 7, 8}), true},
        {"read of 8 carries no data", Msgs(1, {0x68, 0, 1, 0, 8, 0, 0, 0}), true},
        {"write data missing", Msgs(1, {0x68, 0, 0, 0, 2, 0, 0, 0, 7}), false},
        {"trailing garbage", Msgs(1, {0x68, 0, 1, 0, 8, 0, 0, 0, 9}), false},
        {"too many messages", Msgs(43, {}), false},
        {"short header", Msgs(1, {0x68, 0}), false},
    };
    for (const tstCase &stCase : astCases) {
        tstByteReader st = ByteReader(stCase.aby);
        std::vector<tstI2cWireMsg> astMsgs;
        EXPECT_EQ(DevProtoParseI2cMsgs(&st, &astMsgs), stCase.bOk) << stCase.pszName;
    }

    /* an oversized request is refused before anything is allocated */
    int anFd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, anFd), 0);
    std::vector<uint8_t> abyHead;
    // The header is a u32 body length and a u32 op; a length one past the maximum gives EPROTO
    // without the body being read.
    PutU32(&abyHead, DEVPROTO_MAX_BODY + 1);
    PutU32(&abyHead, DEVOP_WRITE);
    ASSERT_TRUE(DevProtoSendAll(anFd[0], abyHead.data(), abyHead.size()));
    uint8_t byOp = 0;
    std::vector<uint8_t> abyBody;
    EXPECT_EQ(DevProtoRecvRequest(anFd[1], &byOp, &abyBody), -1);
    EXPECT_EQ(errno, EPROTO);
    close(anFd[0]);
    close(anFd[1]);
}

} // namespace
