// The virtual clock as the twin's processes see it. Runs only inside a twin
// (run-in-sandbox): it sets the system clock.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

    // Monotonic time is untouched: it still counts from the host's boot.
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
    ASSERT_EQ(adjtimex(&tx), TIME_OK) << std::strerror(errno);
    EXPECT_LE(std::abs(OtherProcessSeconds() - (kY2k + 86400)), 2);

    tx = {};
    tx.modes = ADJ_FREQUENCY | ADJ_STATUS | ADJ_TIMECONST;
    tx.freq = 12L << 16;
    tx.status = STA_PLL;
    tx.constant = 4;
    ASSERT_EQ(ntp_adjtime(&tx), TIME_OK);
    // Another process reads the same discipline state.
    pid_t pid = fork();
    if (pid == 0) {
        struct timex txRead{};
        int nRc = adjtimex(&txRead);
        _exit(nRc == TIME_OK && txRead.freq == (12L << 16) && txRead.constant == 4 &&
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
        if (adjtimex(&tx) != TIME_OK) // reading is allowed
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

} // namespace
