/* The preload library gives an unmodified program a device socket: its
 * open, ioctl, poll, read, write and close on the node become the device
 * protocol's frames, errors come back as errno, other paths are untouched. */
#include "fake_dev_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

/* A device: 18 bytes 0..17 per read, ioctl arguments come back + 1, always
 * readable, write-only opens refused with EBUSY. */
tstFakeReply Device(const tstFakeRequest &stReq)
{
    tstByteReader st = ByteReader(stReq.abyBody);
    switch (stReq.byOp) {
    case DEVOP_OPEN:
        return ReadU32(&st) == O_WRONLY ? tstFakeReply{-1, EBUSY, {}} : tstFakeReply{0, 0, {}};
    case DEVOP_READ: {
        uint32_t lCount = std::min<uint32_t>(ReadU32(&st), 18);
        std::vector<uint8_t> aby;
        for (uint32_t i = 0; i < lCount; i++)
            aby.push_back(static_cast<uint8_t>(i));
        return {static_cast<int32_t>(aby.size()), 0, aby};
    }
    case DEVOP_WRITE:
        return {static_cast<int32_t>(stReq.abyBody.size()), 0, {}};
    case DEVOP_IOCTL: {
        uint32_t lCmd = ReadU32(&st);
        std::vector<uint8_t> aby(stReq.abyBody.begin() + 8, stReq.abyBody.end());
        for (auto &by : aby)
            by++;
        return {static_cast<int32_t>(lCmd), 0, aby};
    }
    case DEVOP_POLL: {
        std::vector<uint8_t> aby;
        PutU16(&aby, POLLIN);
        return {1, 0, aby};
    }
    default:
        return {0, 0, {}};
    }
}

std::string RunProbe(const std::string &strPath)
{
    std::string strCmd = "env LD_PRELOAD=" ZEB_DEVPRELOAD_LIB " ZEB_DEVPRELOAD_PREFIX=" + strPath + " " +
                         ZEB_DEVPRELOAD_PROBE " " + strPath;
    FILE *pf = popen(strCmd.c_str(), "r");
    std::string strOut;
    char ach[256];
    while (pf != nullptr && fgets(ach, sizeof(ach), pf) != nullptr)
        strOut += ach;
    if (pf != nullptr)
        pclose(pf);
    return strOut;
}

} // namespace

TEST(DevPreload, PlainCallsOnTheNodeBecomeFrames)
{
    tstFakeDevServer st;
    ASSERT_TRUE(FakeDevStart(&st, Device));
    std::string strOut = RunProbe(st.strPath);
    auto astSeen = FakeDevSeen(&st);
    FakeDevStop(&st);

    EXPECT_EQ(strOut, "open 0\n"
                      "ioctl 7 02020202\n"
                      "poll 1 1\n"
                      "read 18 00 11\n"
                      "write 6\n"
                      "close 0\n"
                      "open-wronly -16\n"
                      "other 0\n");
    ASSERT_EQ(astSeen.size(), 7u);
    const uint8_t abyOps[] = {DEVOP_OPEN, DEVOP_IOCTL, DEVOP_POLL, DEVOP_READ, DEVOP_WRITE, DEVOP_CLOSE, DEVOP_OPEN};
    for (size_t i = 0; i < sizeof(abyOps); i++)
        EXPECT_EQ(astSeen[i].byOp, abyOps[i]) << i;
    tstByteReader stOpen = ByteReader(astSeen[0].abyBody);
    EXPECT_EQ(ReadU32(&stOpen), static_cast<uint32_t>(O_RDWR)); /* close-on-exec stays local */
    /* ioctl: request, buffer kind, 4 argument bytes (the request has no size) */
    EXPECT_EQ(astSeen[1].abyBody, (std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
    /* poll: events, time-out 100 ms */
    EXPECT_EQ(astSeen[2].abyBody, (std::vector<uint8_t>{POLLIN, 0, 0, 0, 100, 0, 0, 0}));
    EXPECT_EQ(astSeen[4].abyBody, (std::vector<uint8_t>{'s', 'a', 'm', 'p', 'l', 'e'}));
}

TEST(DevPreload, NodeWithoutServerIsENXIOAndMissingNodeENOENT)
{
    std::string strNode = MakeStaleNode("node");
    ASSERT_NE(strNode, "");
    EXPECT_EQ(RunProbe(strNode), "open -6\n");
    EXPECT_EQ(RunProbe(strNode.substr(0, strNode.rfind('/')) + "/missing"), "open -2\n");
    RemoveStaleNode(strNode);
}
