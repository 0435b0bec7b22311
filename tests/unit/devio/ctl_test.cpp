/* Control commands of the emulator that do not need a loaded module: their
 * argument checks, the mknod node registry and the DCF77 feed. */
#include "emulator.h"
#include "devio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

class Ctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the six X's in place, so the template must be a writable array and not
        // a string literal.
        char sz[] = "/tmp/ctl-test-XXXXXX";
        ASSERT_NE(mkdtemp(sz), nullptr);
        m_strDir = sz;
        m_st.stPaths.strStateDir = m_strDir;
        // The true clock is a constant, so anything the emulator derives from true time is the
        // same in every run.
        m_st.stBus.pfnTrueNs = [] { return int64_t{1781000000} * 1000000000; };
    }
    void TearDown() override
    {
        // Runs before the directory is deleted, because the mknod test creates its nodes and the
        // devnodes list inside it.
        EmuStopTimemods(&m_st);
        (void)system(("rm -rf " + m_strDir).c_str());
    }
    // Passes -1 as the input descriptor; only "dcf feed" reads one, and that test calls CtlExecute
    // itself.
    std::string Run(const std::string &str) { return CtlExecute(&m_st, str, -1); }
    std::string m_strDir;
    tstEmulator m_st;
};

TEST_F(Ctl, BadCommandsAreRefusedWithTheirErrno)
{
    struct tstCase {
        const char *pszCmd;
        const char *pszReplyStart;
    };
    // Only the start of each reply is compared, so the text after the errno name may vary except
    // where a row spells it out.
    const tstCase astCases[] = {
        {"", "error EINVAL"},
        {"reboot now", "error EINVAL unknown command"},
        {"insmod /nonexistent/zeb_time.ko", "error ENOENT"},
        {"insmod /tmp", "error ENOEXEC"},
        {"insmod /tmp/x.ko debug=1", "error EINVAL"},
        {"rmmod zeb_time", "error ENOENT"},
        {"mknod /dev/x c 1 3", "error ENODEV"},
        {"mknod relative c 248 2", "error EINVAL"},
        {"mknod /tmp/x c 10 2", "error ENODEV"},
        {"mknod /tmp/x c 248 256", "error EINVAL"},
        {"mknod /tmp/x c 248 -1", "error EINVAL"},
        {"mknod /tmp c 248 2", "error EEXIST"},
        {"dcf clean delay=abc", "error EINVAL bad option delay=abc"},
        {"dcf loud", "error EINVAL usage"},
        {"rtc drift fast", "error EINVAL"},
        {"rtc drift 20000", "error EINVAL"},
        {"rtc fault melt", "error EINVAL"},
    };
    for (const tstCase &st : astCases) {
        std::string str = Run(st.pszCmd);
        // rfind with position 0 can only match at 0, so this holds exactly when the reply begins
        // with the expected text.
        EXPECT_EQ(str.rfind(st.pszReplyStart, 0), 0u) << st.pszCmd << " -> " << str;
    }
}

TEST_F(Ctl, RtcCommandsChangeTheChip)
{
    // A fractional negative drift is accepted, while the word "fast" and 20000 are refused in the
    // table above.
    EXPECT_EQ(Run("rtc drift -25.5"), "ok");
    EXPECT_EQ(Run("rtc fault stop"), "ok");
    std::string str = Run("rtc status");
    EXPECT_NE(str.find("rtc_drift=-25.500"), std::string::npos) << str;
    EXPECT_NE(str.find("rtc_fault=stop"), std::string::npos) << str;
    // Besides naming the fault, status reports the chip as failing once the fault is set to stop.
    EXPECT_NE(str.find("rtc_fail=1"), std::string::npos) << str;
}

TEST_F(Ctl, MknodNodesAreKeptAndServedAgain)
{
    std::string strNode = m_strDir + "/timemod_2";
    // The accepted major and minor pair: other majors give ENODEV, and minor 256 or -1 gives
    // EINVAL.
    ASSERT_EQ(Run("mknod " + strNode + " c 248 2"), "ok");
    struct stat st{};
    ASSERT_EQ(lstat(strNode.c_str(), &st), 0);
    // The node is created as a Unix socket, not as a character device.
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(Run("mknod " + strNode + " c 248 2").rfind("error EEXIST", 0), 0u);
    // Each node is recorded as one line: path, "c", major and minor.
    std::ifstream is(m_strDir + "/devnodes");
    std::string strLine;
    std::getline(is, strLine);
    EXPECT_EQ(strLine, strNode + " c 248 2");

    /* a second emulator (after a twin restart) serves the recorded node again;
     * a removed node is dropped from the list */
    std::ofstream(m_strDir + "/devnodes", std::ios::app) << m_strDir << "/gone c 248 3\nnonsense\n";
    // A fresh emulator on the same state directory stands for a restart.
    tstEmulator stNext;
    stNext.stPaths.strStateDir = m_strDir;
    EmuRestoreTimemods(&stNext);
    // Of the three lines, only the node that still exists is restored.
    EXPECT_EQ(stNext.mapNodes.size(), 1u);
    EXPECT_EQ(stNext.mapNodes.count(strNode), 1u);
    std::ifstream isAfter(m_strDir + "/devnodes");
    std::string strAll((std::istreambuf_iterator<char>(isAfter)), std::istreambuf_iterator<char>());
    // The list is rewritten with the surviving entry alone, so both dropped lines are gone from
    // the file.
    EXPECT_EQ(strAll, strNode + " c 248 2\n");
    EmuStopTimemods(&stNext);
}

TEST_F(Ctl, FeedReplaysEdgesAtTheirTimesThenRestoresTheMode)
{
    std::vector<std::pair<int, int64_t>> astSeen;
    // The line setter is a lambda without captures, so it can reach the local vector only through
    // this static pointer.
    static std::vector<std::pair<int, int64_t>> *s_pastSeen;
    s_pastSeen = &astSeen;
    m_st.stDcf.pfnSetLine = [](int nLevel) {
        timespec st{};
        // Stamps each level change with the realtime clock as it happens, for comparison with the
        // scheduled times.
        syscall(SYS_clock_gettime, CLOCK_REALTIME, &st);
        s_pastSeen->push_back({nLevel, int64_t{st.tv_sec} * 1000000000 + st.tv_nsec});
    };
    // Starting in off mode sets the line once to its idle level; that call is the first entry
    // checked below.
    DcfGenStart(&m_st.stDcf, DCFMODE_OFF);

    timespec stNow{};
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &stNow);
    // The first edge lies 300 ms ahead, so both edges are still in the future when the feed is
    // parsed.
    int64_t lStart = int64_t{stNow.tv_sec} * 1000000000 + stNow.tv_nsec + 300000000;
    std::string strFeed = "# a mark of 100 ms, written ahead of time\n";
    // Formats "level seconds.microseconds" with six fraction digits; for example
    // 1700000000100250000 ns gives "1700000000.100250".
    auto Line = [](int nLevel, int64_t lNs) {
        char sz[64];
        snprintf(sz, sizeof(sz), "%d %lld.%06lld\n", nLevel, static_cast<long long>(lNs / 1000000000),
                 static_cast<long long>(lNs % 1000000000 / 1000));
        return std::string(sz);
    };
    // A low edge at lStart and a high edge 100 ms later form one 100 ms mark.
    strFeed += Line(0, lStart) + Line(1, lStart + 100000000);
    int anFd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, anFd), 0);
    ASSERT_EQ(write(anFd[0], strFeed.data(), strFeed.size()), static_cast<ssize_t>(strFeed.size()));
    // Closing the write side gives the reader end of file, so the command returns once both edges
    // have been played.
    shutdown(anFd[0], SHUT_WR);
    EXPECT_EQ(CtlExecute(&m_st, "dcf feed", anFd[1]), "ok fed 2 edges");
    ASSERT_EQ(astSeen.size(), 3u); /* the idle level at start, then the two edges */
    EXPECT_EQ(astSeen[1].first, 0);
    EXPECT_EQ(astSeen[2].first, 1);
    /* played at their times: never early, and late by scheduling only */
    EXPECT_GE(astSeen[1].second, lStart);
    // The first edge may be at most 20 ms late.
    EXPECT_LT(astSeen[1].second, lStart + 20000000);
    EXPECT_GE(astSeen[2].second, lStart + 100000000);
    // After the feed, status shows the mode that was set before it.
    EXPECT_NE(Run("dcf status").find("dcf=off"), std::string::npos);

    /* a bad line ends the feed with its line number and loses the mode of before */
    close(anFd[0]);
    close(anFd[1]);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, anFd), 0);
    std::string strBad = Line(0, lStart) + "1 soon\n";
    ASSERT_EQ(write(anFd[0], strBad.data(), strBad.size()), static_cast<ssize_t>(strBad.size()));
    shutdown(anFd[0], SHUT_WR);
    EXPECT_EQ(CtlExecute(&m_st, "dcf feed", anFd[1]).rfind("error EINVAL line 2", 0), 0u);
    EXPECT_NE(Run("dcf status").find("dcf=off"), std::string::npos);
    close(anFd[0]);
    close(anFd[1]);
    // Stops the generator started above.
    DcfGenStop(&m_st.stDcf);
}

} // namespace
