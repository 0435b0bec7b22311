/*
 * Reads three host clocks as nanoseconds since their epoch. TrueTimeNs uses the raw system call
 * rather than the library wrapper that the other two use.
 */
#include "truetime.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int64_t TrueTimeNs()
{
    timespec st{};
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &st);
    // The 64-bit cast comes before the multiply, so seconds times 10^9 cannot overflow a 32-bit
    // time_t product.
    return static_cast<int64_t>(st.tv_sec) * 1000000000 + st.tv_nsec;
}

int64_t SystemTimeNs()
{
    timespec st{};
    clock_gettime(CLOCK_REALTIME, &st);
    return static_cast<int64_t>(st.tv_sec) * 1000000000 + st.tv_nsec;
}

int64_t MonoTimeNs()
{
    timespec st{};
    clock_gettime(CLOCK_MONOTONIC, &st);
    return static_cast<int64_t>(st.tv_sec) * 1000000000 + st.tv_nsec;
}
