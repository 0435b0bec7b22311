/* The watchdog node through the seam: time-out, keep-alives, no way out. */
#include "devio.h"
#include "emulator.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <linux/watchdog.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> g_nExpired{0};
std::atomic<int> g_nExpiredTimeout{0};

void OnExpire(void *, int nTimeout)
{
    g_nExpiredTimeout = nTimeout;
    g_nExpired++;
}

class WatchdogNode : public ::testing::Test {
protected:
    void SetUp() override
    {
        char sz[] = "/tmp/wd-test-XXXXXX";
        ASSERT_NE(mkdtemp(sz), nullptr);
        m_strDir = sz;
        g_nExpired = 0;
        m_stWd.pfnExpire = OnExpire;
        WdStart(&m_stWd);
        ASSERT_EQ(DevListenerStart(&m_stL, m_strDir + "/watchdog", g_stWdOps, &m_stWd), 0);
    }
    void TearDown() override
    {
        DevListenerStop(&m_stL, true);
        WdStop(&m_stWd);
        rmdir(m_strDir.c_str());
    }
    std::string m_strDir;
    tstWatchdog m_stWd;
    tstDevListener m_stL;
};

TEST_F(WatchdogNode, KeepAlivesHoldItAndSilenceFiresItOnce)
{
    std::string strPath = m_strDir + "/watchdog";
    int nFd = DevOpen(strPath.c_str(), O_WRONLY);
    ASSERT_GE(nFd, 0);
    EXPECT_EQ(DevOpen(strPath.c_str(), O_WRONLY), -1) << "one open at a time";
    EXPECT_EQ(errno, EBUSY);

    int n = 0;
    EXPECT_EQ(DevIoctl(nFd, WDIOC_SETTIMEOUT, &n), -1);
    EXPECT_EQ(errno, EINVAL);
    n = 1;
    ASSERT_EQ(DevIoctl(nFd, WDIOC_SETTIMEOUT, &n), 0);
    EXPECT_EQ(n, 1);
    n = 0;
    ASSERT_EQ(DevIoctl(nFd, WDIOC_GETTIMEOUT, &n), 0);
    EXPECT_EQ(n, 1);

    /* alternating keep-alive forms hold it for 3 s with a 1 s time-out */
    for (int i = 0; i < 12; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (i % 3 == 0)
            EXPECT_EQ(DevWrite(nFd, "\0", 1), 1);
        else if (i % 3 == 1)
            EXPECT_EQ(DevIoctl(nFd, WDIOC_KEEPALIVE, &n), 0);
        else
            EXPECT_EQ(DevWritePosted(nFd, "\0", 1), 1);
    }
    EXPECT_EQ(g_nExpired, 0);

    /* posted keep-alives alone hold it too (no answer comes back for them,
     * so the next call's reply is its own) */
    for (int i = 0; i < 8; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_EQ(DevWritePosted(nFd, "\0", 1), 1);
    }
    n = 0;
    ASSERT_EQ(DevIoctl(nFd, WDIOC_GETTIMEOUT, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(g_nExpired, 0);

    /* refusing to be disabled, and closing does not stop it */
    int nOpt = WDIOS_DISABLECARD;
    EXPECT_EQ(DevIoctl(nFd, WDIOC_SETOPTIONS, &nOpt), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(DevWrite(nFd, "V", 1), 1);
    EXPECT_EQ(DevClose(nFd), 0);
    /* generous bound: the machine may be loaded */
    for (int i = 0; i < 400 && g_nExpired == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_nExpired, 1);
    EXPECT_EQ(g_nExpiredTimeout, 1);
    /* one reset per expiry: the watchdog stays in its expired state, in
     * which it waits for nothing and fires no more */
    EXPECT_EQ(WdStatus(&m_stWd), "wd=expired");
    EXPECT_EQ(g_nExpired, 1);
}

} // namespace
