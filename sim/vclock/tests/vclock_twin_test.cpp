// The virtual clock as the twin's processes see it. Runs only inside a twin
// (run-in-sandbox): it sets the system clock.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <linux/net_tstamp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vclock_page.h"

#include <semaphore.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <climits>
#include <cstdint>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr time_t kY2k = 946684800;

bool InTwin()
{
    auto pfn = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "zeb_vclock_active"));
    return std::getenv("ZEB_TWIN") != nullptr && pfn != nullptr && pfn() != 0;
}

// Seconds of the system clock as another process (date) sees it.
long OtherProcessSeconds()
{
    FILE *pf = popen("date +%s", "r");
    if (pf == nullptr)
        return -1;
    long l = -1;
    if (std::fscanf(pf, "%ld", &l) != 1)
        l = -1;
    pclose(pf);
    return l;
}

time_t HostSeconds()
{
    struct timespec ts{};
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

class TwinClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the library these calls would act on the real clock.
        if (!InTwin())
            GTEST_FAIL() << "not inside a twin with the virtual clock; refusing to set the clock";
    }
};

TEST_F(TwinClock, SetReadBackFromTwoProcessesAndStepBack)
{
    struct timeval tv{kY2k, 0};
    ASSERT_EQ(settimeofday(&tv, nullptr), 0) << std::strerror(errno);
    EXPECT_LE(std::abs(time(nullptr) - kY2k), 2);
    long lOther = OtherProcessSeconds();
    EXPECT_LE(std::abs(lOther - kY2k), 2);
    // The host's clock did not move.
    EXPECT_GT(HostSeconds(), kY2k + 20L * 365 * 86400);

    // Step back by an hour with clock_settime.
    struct timespec ts{};
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &ts), 0);
    ts.tv_sec -= 3600;
    ASSERT_EQ(clock_settime(CLOCK_REALTIME, &ts), 0);
    EXPECT_LE(std::abs(OtherProcessSeconds() - (kY2k - 3600)), 2);

    // The coarse clock and gettimeofday agree.
    struct timespec tsCoarse{};
    clock_gettime(CLOCK_REALTIME_COARSE, &tsCoarse);
    EXPECT_LE(std::abs(tsCoarse.tv_sec - (kY2k - 3600)), 2);
    gettimeofday(&tv, nullptr);
    EXPECT_LE(std::abs(tv.tv_sec - (kY2k - 3600)), 2);

    // Steps do not move the monotonic clock: it runs on the twin's
    // oscillator, a few ppm away from the host's.
    struct timespec tsMono{};
    clock_gettime(CLOCK_MONOTONIC, &tsMono);
    struct timespec tsRawMono{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &tsRawMono);
    EXPECT_LE(std::abs(tsRawMono.tv_sec - tsMono.tv_sec), 1);
}

TEST_F(TwinClock, AdjtimexStepsAndKeepsDisciplineState)
{
    struct timeval tv{kY2k, 0};
    ASSERT_EQ(settimeofday(&tv, nullptr), 0);
    struct timex tx{};
    tx.modes = ADJ_SETOFFSET;
    tx.time.tv_sec = 86400;
    // A step leaves the clock unsynchronised, as the kernel reports it.
    ASSERT_EQ(adjtimex(&tx), TIME_ERROR) << std::strerror(errno);
    EXPECT_LE(std::abs(OtherProcessSeconds() - (kY2k + 86400)), 2);

    tx = {};
    tx.modes = ADJ_FREQUENCY | ADJ_STATUS | ADJ_TIMECONST | ADJ_MAXERROR | ADJ_NANO;
    tx.freq = 12L << 16;
    tx.status = STA_PLL;
    tx.constant = 4;
    tx.maxerror = 1000;
    ASSERT_EQ(ntp_adjtime(&tx), TIME_OK);
    // Another process reads the same discipline state.
    pid_t pid = fork();
    if (pid == 0) {
        struct timex txRead{};
        int nRc = adjtimex(&txRead);
        _exit(nRc == TIME_OK && txRead.freq == (12L << 16) && txRead.constant == 4 && (txRead.status & STA_NANO) &&
                      (txRead.status & STA_PLL) && !(txRead.status & STA_UNSYNC)
                  ? 0
                  : 1);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);

    // Nothing reached the host's discipline: its frequency is not ours.
    struct timex txHost{};
    syscall(SYS_adjtimex, &txHost);
    EXPECT_NE(txHost.freq, 12L << 16);
    tx = {};
    tx.modes = ADJ_FREQUENCY;
    adjtimex(&tx);
}

TEST_F(TwinClock, NonRootIsRefusedAndRawSetsFail)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        struct timeval tv{kY2k, 0};
        if (settimeofday(&tv, nullptr) != -1 || errno != EPERM)
            _exit(11);
        struct timespec ts{kY2k, 0};
        if (clock_settime(CLOCK_REALTIME, &ts) != -1 || errno != EPERM)
            _exit(12);
        struct timex tx{};
        tx.modes = ADJ_FREQUENCY;
        if (adjtimex(&tx) != -1 || errno != EPERM)
            _exit(13);
        tx = {};
        if (adjtimex(&tx) < 0) // reading is allowed
            _exit(14);
        _exit(0);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0);

    // Past the library the kernel refuses: no CAP_SYS_TIME in the twin.
    struct timespec ts{kY2k, 0};
    EXPECT_EQ(syscall(SYS_clock_settime, CLOCK_REALTIME, &ts), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_GT(HostSeconds(), kY2k + 20L * 365 * 86400);
}

TEST_F(TwinClock, RealtimeDeadlinesFollowTheVirtualClock)
{
    struct timeval tv{kY2k, 0};
    ASSERT_EQ(settimeofday(&tv, nullptr), 0);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    struct timespec tsStart{}, tsEnd{}, tsDeadline{};
    clock_gettime(CLOCK_MONOTONIC, &tsStart);
    clock_gettime(CLOCK_REALTIME, &tsDeadline);
    tsDeadline.tv_nsec += 300000000;
    if (tsDeadline.tv_nsec >= 1000000000) {
        tsDeadline.tv_nsec -= 1000000000;
        tsDeadline.tv_sec++;
    }
    pthread_mutex_lock(&mutex);
    int nRc = pthread_cond_timedwait(&cond, &mutex, &tsDeadline);
    pthread_mutex_unlock(&mutex);
    EXPECT_EQ(nRc, ETIMEDOUT);
    EXPECT_EQ(clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &tsDeadline, nullptr), 0);
    clock_gettime(CLOCK_MONOTONIC, &tsEnd);
    double dElapsed = (tsEnd.tv_sec - tsStart.tv_sec) + (tsEnd.tv_nsec - tsStart.tv_nsec) / 1e9;
    // Neither returned at once (a deadline 26 years in the past for the
    // host) nor waited for the host to reach it.
    EXPECT_GT(dElapsed, 0.2);
    EXPECT_LT(dElapsed, 30.0);
}

// The kernel's receive time stamps of a datagram, as a program of the twin
// gets them: on the twin's clock (set to 2000 here), not the host's.
TEST_F(TwinClock, PacketTimeStampsAreOnTheTwinsClock)
{
    struct timeval tv{kY2k, 0};
    ASSERT_EQ(settimeofday(&tv, nullptr), 0);
    struct tstCase {
        const char *pszName;
        int nOption, nValue, nType;
        bool bMmsg;
    };
    const int nStamping = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    const tstCase astCases[] = {
        {"SO_TIMESTAMPNS, recvmsg", SO_TIMESTAMPNS, 1, SCM_TIMESTAMPNS, false},
        {"SO_TIMESTAMP, recvmsg", SO_TIMESTAMP, 1, SCM_TIMESTAMP, false},
        {"SO_TIMESTAMPING, recvmsg", SO_TIMESTAMPING, nStamping, SCM_TIMESTAMPING, false},
        {"SO_TIMESTAMPNS, recvmmsg", SO_TIMESTAMPNS, 1, SCM_TIMESTAMPNS, true},
    };
    for (const tstCase &c : astCases) {
        SCOPED_TRACE(c.pszName);
        int nRx = socket(AF_UNIX, SOCK_DGRAM, 0);
        int anPair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, anPair), 0);
        close(nRx);
        ASSERT_EQ(setsockopt(anPair[1], SOL_SOCKET, c.nOption, &c.nValue, sizeof(c.nValue)), 0);
        struct timespec tsBefore{}, tsAfter{};
        clock_gettime(CLOCK_REALTIME, &tsBefore);
        ASSERT_EQ(send(anPair[0], "x", 1, 0), 1);
        char chData = 0;
        struct iovec stIov{&chData, 1};
        alignas(struct cmsghdr) char achControl[256] = {};
        struct mmsghdr stM{};
        stM.msg_hdr.msg_iov = &stIov;
        stM.msg_hdr.msg_iovlen = 1;
        stM.msg_hdr.msg_control = achControl;
        stM.msg_hdr.msg_controllen = sizeof(achControl);
        if (c.bMmsg)
            ASSERT_EQ(recvmmsg(anPair[1], &stM, 1, 0, nullptr), 1);
        else
            ASSERT_EQ(recvmsg(anPair[1], &stM.msg_hdr, 0), 1);
        clock_gettime(CLOCK_REALTIME, &tsAfter);
        close(anPair[0]);
        close(anPair[1]);
        struct timespec tsStamp{};
        bool bFound = false;
        for (cmsghdr *pstC = CMSG_FIRSTHDR(&stM.msg_hdr); pstC != nullptr; pstC = CMSG_NXTHDR(&stM.msg_hdr, pstC)) {
            if (pstC->cmsg_level != SOL_SOCKET || pstC->cmsg_type != c.nType)
                continue;
            bFound = true;
            if (c.nType == SCM_TIMESTAMP) {
                struct timeval tvStamp{};
                std::memcpy(&tvStamp, CMSG_DATA(pstC), sizeof(tvStamp));
                tsStamp = {tvStamp.tv_sec, tvStamp.tv_usec * 1000};
            } else {
                std::memcpy(&tsStamp, CMSG_DATA(pstC), sizeof(tsStamp)); // the first (software) one
            }
        }
        if (!bFound && c.nType == SCM_TIMESTAMPING) {
            std::printf("%s: no software stamp on a local socket from this kernel\n", c.pszName);
            continue;
        }
        ASSERT_TRUE(bFound);
        auto Ns = [](const timespec &ts) { return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec; };
        // Between the twin's clock before the send and after the receive: a
        // microsecond of truncation for the timeval, and the conversion's
        // own reads of both clocks, which a loaded machine can pull apart by
        // some microseconds (the host's stamp would be decades off).
        constexpr int64_t SLACK_NS = 50000;
        EXPECT_GE(Ns(tsStamp), Ns(tsBefore) - SLACK_NS) << tsStamp.tv_sec;
        EXPECT_LE(Ns(tsStamp), Ns(tsAfter) + SLACK_NS) << tsStamp.tv_sec;
    }
}

// ---- reading the twin and the host together ---------------------------------

// (host ns, twin ns) of the host's clock nId and the twin's nTwin read close
// together: the pair of the tightest of a few tries, the host's time taken
// as the middle of its two reads.
std::pair<int64_t, int64_t> Sample(clockid_t nId, clockid_t nTwin)
{
    auto Ns = [](const timespec &ts) { return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec; };
    int64_t llBest = INT64_MAX;
    std::pair<int64_t, int64_t> stPair;
    for (int n = 0; n < 20; n++) {
        timespec ts0{}, tsTwin{}, ts1{};
        syscall(SYS_clock_gettime, nId, &ts0);
        clock_gettime(nTwin, &tsTwin);
        syscall(SYS_clock_gettime, nId, &ts1);
        if (Ns(ts1) - Ns(ts0) < llBest) {
            llBest = Ns(ts1) - Ns(ts0);
            stPair = {(Ns(ts0) + Ns(ts1)) / 2, Ns(tsTwin)};
        }
    }
    return stPair;
}

// ---- children with a clock page of their own -------------------------------
// The library maps its page once per process, so a test that needs another
// clock runs this binary again with ZEB_VCLOCK_FILE naming a new page and
// ZEB_VCLOCK_CHILD set; the Child tests do nothing otherwise.

bool IsChild()
{
    return std::getenv("ZEB_VCLOCK_CHILD") != nullptr;
}

int64_t RawNs(clockid_t nId)
{
    timespec ts{};
    syscall(SYS_clock_gettime, nId, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::pair<int64_t, int64_t> Sample(clockid_t nId)
{
    return Sample(nId, nId);
}

// Measures the twin's rate against the host's over at least 3 s of host time.
TEST(Child, Drift)
{
    if (!IsChild())
        GTEST_SKIP() << "runs as a child of TwinClock tests";
    auto stRt0 = Sample(CLOCK_REALTIME);
    auto stMono0 = Sample(CLOCK_MONOTONIC);
    for (int n = 0; n < 300 && Sample(CLOCK_MONOTONIC).first - stMono0.first < 3000000000LL; n++)
        usleep(50000);
    auto stRt1 = Sample(CLOCK_REALTIME);
    auto stMono1 = Sample(CLOCK_MONOTONIC);
    // The raw clock: the crystal alone, whatever the discipline does. A
    // frequency correction of -20 ppm moves the others only.
    auto stRaw0 = Sample(CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW);
    struct timex tx{};
    tx.modes = ADJ_FREQUENCY;
    tx.freq = -(20L << 16);
    ASSERT_GE(adjtimex(&tx), 0);
    auto stMono2 = Sample(CLOCK_MONOTONIC);
    for (int n = 0; n < 300 && Sample(CLOCK_MONOTONIC).first - stMono2.first < 3000000000LL; n++)
        usleep(50000);
    auto stMono3 = Sample(CLOCK_MONOTONIC);
    auto stRaw1 = Sample(CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW);
    auto Ppm = [](std::pair<int64_t, int64_t> a, std::pair<int64_t, int64_t> b) {
        double dHost = static_cast<double>(b.first - a.first);
        return (static_cast<double>(b.second - a.second) - dHost) / dHost * 1e6;
    };
    std::printf("drift realtime_ppm %.3f monotonic_ppm %.3f corrected_ppm %.3f raw_ppm %.3f\n",
                Ppm(stRt0, stRt1), Ppm(stMono0, stMono1), Ppm(stMono2, stMono3), Ppm(stRaw0, stRaw1));
}

// Waits for absolute deadlines 200 ms ahead on the twin's monotonic clock,
// which the parent has put 10 s ahead of the host's.
TEST(Child, MonotonicDeadlines)
{
    if (!IsChild())
        GTEST_SKIP() << "runs as a child of TwinClock tests";
    timespec tsTwin{};
    clock_gettime(CLOCK_MONOTONIC, &tsTwin);
    double dAhead = (static_cast<int64_t>(tsTwin.tv_sec) * 1000000000 + tsTwin.tv_nsec - RawNs(CLOCK_MONOTONIC)) / 1e9;
    ASSERT_GT(dAhead, 9.0) << "the twin's monotonic clock is not ahead";
    auto Deadline = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_nsec += 200000000;
        if (ts.tv_nsec >= 1000000000) {
            ts.tv_nsec -= 1000000000;
            ts.tv_sec++;
        }
        return ts;
    };
    struct Wait {
        const char *pszName;
        std::function<void()> fn;
    } aWaits[] = {
        {"condition_variable on steady_clock",
         [] {
             std::mutex mtx;
             std::condition_variable cv;
             std::unique_lock<std::mutex> lk(mtx);
             cv.wait_until(lk, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
         }},
        {"clock_nanosleep",
         [&] {
             timespec ts = Deadline();
             clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
         }},
        {"pthread_cond_timedwait, monotonic condition",
         [&] {
             pthread_condattr_t attr;
             pthread_condattr_init(&attr);
             pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
             pthread_cond_t cond;
             pthread_cond_init(&cond, &attr);
             pthread_mutex_t mtx = PTHREAD_MUTEX_INITIALIZER;
             timespec ts = Deadline();
             pthread_mutex_lock(&mtx);
             pthread_cond_timedwait(&cond, &mtx, &ts);
             pthread_mutex_unlock(&mtx);
             pthread_cond_destroy(&cond);
         }},
        {"sem_clockwait",
         [&] {
             sem_t sem;
             sem_init(&sem, 0, 0);
             timespec ts = Deadline();
             sem_clockwait(&sem, CLOCK_MONOTONIC, &ts);
             sem_destroy(&sem);
         }},
        {"pthread_mutex_clocklock",
         [&] {
             pthread_mutex_t mtx = PTHREAD_MUTEX_INITIALIZER;
             pthread_mutex_lock(&mtx);
             std::thread th([&] {
                 timespec ts = Deadline();
                 if (pthread_mutex_clocklock(&mtx, CLOCK_MONOTONIC, &ts) == 0)
                     pthread_mutex_unlock(&mtx);
             });
             th.join();
             pthread_mutex_unlock(&mtx);
         }},
    };
    for (const Wait &w : aWaits) {
        int64_t llStart = RawNs(CLOCK_MONOTONIC);
        w.fn();
        double dElapsed = (RawNs(CLOCK_MONOTONIC) - llStart) / 1e9;
        // Neither at once nor after the 10 s by which the clocks differ.
        EXPECT_GT(dElapsed, 0.1) << w.pszName;
        EXPECT_LT(dElapsed, 5.0) << w.pszName;
    }
}

// A fresh page file in a new directory, with a settings file if pszOsc.
class ChildPage {
public:
    explicit ChildPage(const char *pszOsc, const tstVClockPage *pstInit = nullptr)
    {
        char szDir[] = "/tmp/vclock-child.XXXXXX";
        if (mkdtemp(szDir) == nullptr)
            return;
        m_strDir = szDir;
        m_strPage = m_strDir + "/clock";
        std::string strData(4096, '\0');
        if (pstInit != nullptr)
            std::memcpy(strData.data(), pstInit, sizeof(*pstInit));
        WriteFile(m_strPage, strData);
        if (pszOsc != nullptr)
            WriteFile(m_strPage + ".osc", pszOsc);
    }
    ~ChildPage()
    {
        std::remove((m_strPage + ".osc").c_str());
        std::remove(m_strPage.c_str());
        rmdir(m_strDir.c_str());
    }
    // Runs the Child test pszTest on this page; its output.
    std::string Run(const char *pszTest, int *pnRc)
    {
        char szExe[4096] = {};
        if (readlink("/proc/self/exe", szExe, sizeof(szExe) - 1) <= 0)
            return "";
        std::string strCmd = "ZEB_VCLOCK_CHILD=1 ZEB_VCLOCK_FILE=" + m_strPage + " " + szExe +
                             " --gtest_filter=Child." + pszTest + " 2>&1";
        FILE *pf = popen(strCmd.c_str(), "r");
        std::string strOut;
        char szLine[512];
        while (pf != nullptr && std::fgets(szLine, sizeof(szLine), pf) != nullptr)
            strOut += szLine;
        *pnRc = pf != nullptr ? pclose(pf) : -1;
        return strOut;
    }

private:
    static void WriteFile(const std::string &strPath, const std::string &strData)
    {
        FILE *pf = std::fopen(strPath.c_str(), "w");
        if (pf == nullptr)
            return;
        std::fwrite(strData.data(), 1, strData.size(), pf);
        std::fclose(pf);
    }
    std::string m_strDir, m_strPage;
};

TEST_F(TwinClock, FreeRunningClockDriftsByTheConfiguredPpm)
{
    struct Case {
        const char *pszOsc; // the settings file, nullptr: none
        double dPpm;
        double dTolerance;
    } aCases[] = {
        {nullptr, 35.0, 2.0}, // the default crystal, with its slow wander
        {"freq_ppm -80\nwander_ppm 0\n", -80.0, 1.0},
    };
    for (const Case &c : aCases) {
        ChildPage oPage(c.pszOsc);
        int nRc = -1;
        std::string strOut = oPage.Run("Drift", &nRc);
        EXPECT_EQ(nRc, 0) << strOut;
        double dRt = 1e9, dMono = 1e9, dCorrected = 1e9, dRaw = 1e9;
        const char *psz = std::strstr(strOut.c_str(), "drift ");
        if (psz != nullptr)
            std::sscanf(psz, "drift realtime_ppm %lf monotonic_ppm %lf corrected_ppm %lf raw_ppm %lf", &dRt,
                        &dMono, &dCorrected, &dRaw);
        std::printf("configured %.1f ppm: measured realtime %.3f ppm, monotonic %.3f ppm; "
                    "corrected by -20 ppm: monotonic %.3f ppm, raw %.3f ppm\n",
                    c.dPpm, dRt, dMono, dCorrected, dRaw);
        EXPECT_NEAR(dRt, c.dPpm, c.dTolerance) << strOut;
        EXPECT_NEAR(dMono, c.dPpm, c.dTolerance) << strOut;
        EXPECT_NEAR(dCorrected, c.dPpm - 20.0, c.dTolerance) << strOut;
        EXPECT_NEAR(dRaw, c.dPpm, c.dTolerance) << strOut;
    }
}

TEST_F(TwinClock, MonotonicDeadlinesFollowTheTwinsMonotonicClock)
{
    // A twin that started 50000 s ago with a 200 ppm crystal: its monotonic
    // clock is 10 s ahead of the host's.
    tstVClockPage stPage{};
    tstVClockOsc stOsc{200 * VCLOCK_PPT_PER_PPM, 0, 1};
    VClockInitPage(&stPage, &stOsc, RawNs(CLOCK_MONOTONIC) - 50000LL * 1000000000);
    ChildPage oPage(nullptr, &stPage);
    int nRc = -1;
    std::string strOut = oPage.Run("MonotonicDeadlines", &nRc);
    EXPECT_EQ(nRc, 0) << strOut;
    EXPECT_NE(strOut.find("[       OK ] Child.MonotonicDeadlines"), std::string::npos) << strOut;
}

} // namespace
