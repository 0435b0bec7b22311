/* timemodctl's command lines against the in-test device server and /dev/zero */
#include "devio.h"
#include "fake_dev_server.h"
#include "timemodctl_cmd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/i2c-dev.h>

namespace {

// The answer to each operation is fixed, so every command's printed output is known: a READ gives
// three bytes, and a WRITE fails with EINVAL only on an empty body.
tstFakeReply Device(const tstFakeRequest &stReq)
{
    tstByteReader st = ByteReader(stReq.abyBody);
    switch (stReq.byOp) {
    case DEVOP_READ:
        return {3, 0, {0xde, 0xad, 0x01}};
    case DEVOP_WRITE:
        return stReq.abyBody.empty() ? tstFakeReply{-1, EINVAL, {}} : tstFakeReply{2, 0, {}};
    // The ioctl body starts with a 32-bit command and a kind byte.
    case DEVOP_IOCTL: {
        uint32_t lCmd = ReadU32(&st);
        uint8_t byKind = ReadU8(&st);
        // A value ioctl skips one byte and a 16-bit field, then echoes the 64-bit value as the
        // result: "ioctl 0x703 68" gives 104, which is 0x68.
        if (byKind == IOCTLKIND_VALUE) {
            ReadU8(&st);
            ReadU16(&st);
            return {static_cast<int32_t>(ReadU64(&st)), 0, {}};
        }
        if (lCmd == 7)
            return {-1, EPERM, {}};
        // Other ioctls return the command as the result, plus the body after its first 8 bytes
        // with the first byte set to 0x3b; "ioctl 1" prints 3b000000.
        std::vector<uint8_t> aby(stReq.abyBody.begin() + 8, stReq.abyBody.end());
        if (!aby.empty())
            aby[0] = 0x3b;
        return {static_cast<int32_t>(lCmd), 0, aby};
    }
    case DEVOP_POLL: {
        std::vector<uint8_t> aby;
        // The 16-bit zero is printed after the result, giving "poll 0 0".
        PutU16(&aby, 0);
        return {0, 0, aby};
    }
    default:
        return {0, 0, {}};
    }
}

TEST(Timemodctl, CommandLinesAndTheirOutput)
{
    tstFakeDevServer stSrv;
    ASSERT_TRUE(FakeDevStart(&stSrv, Device));
    int nFd = DevOpen(stSrv.strPath.c_str(), O_RDWR);
    ASSERT_GE(nFd, 0);
    struct tstCase {
        const char *pszIn;
        const char *pszOut;
    };
    const tstCase astCases[] = {
        {"read 32", "read 3 dead01"},
        {"write 0a0B", "write 2"},
        {"write", "write -1 errno=EINVAL"},
        {"ioctl 1", "ioctl 1 3b000000"},
        {"ioctl 0x3 0100", "ioctl 3 3b00"},
        {"ioctl 7", "ioctl -1 errno=EPERM"},
        {"ioctl 0x703 68", "ioctl 104 68"}, /* I2C_SLAVE travels as its value */
        {"poll 10", "poll 0 0"},
        {"sleep 1", "sleep 0"},
        {"", ""},
        {"# comment", ""},
        {"read", "error unknown or malformed command: read"},
        {"read -1", "error unknown or malformed command: read -1"},
        {"write 0g", "error bad hex"},
        {"write 012", "error bad hex"},
        {"poll soon", "error unknown or malformed command: poll soon"},
    };
    for (const tstCase &st : astCases)
        EXPECT_EQ(TimemodctlRun(nFd, st.pszIn), st.pszOut) << st.pszIn;
    EXPECT_EQ(DevClose(nFd), 0);
    FakeDevStop(&stSrv);

    // Run on a file that is not a socket node: /dev/zero reads as zeros.
    nFd = DevOpen("/dev/zero", O_RDONLY);
    ASSERT_GE(nFd, 0);
    EXPECT_EQ(TimemodctlRun(nFd, "read 4"), "read 4 00000000");
    // /dev/zero does not know this ioctl, so the error comes back as ENOTTY.
    EXPECT_EQ(TimemodctlRun(nFd, "ioctl 0x5401"), "ioctl -1 errno=ENOTTY");
    DevClose(nFd);
}

} // namespace
