/* Integer helpers of the virtual clock's arithmetic (internal). */
#ifndef ZEB_VCLOCK_INT_H
#define ZEB_VCLOCK_INT_H

#include <stdint.h>

/* llA / llB rounded towards minus infinity (llB > 0): the clock never
 * rounds a negative phase towards zero. */
static inline int64_t VClockFloorDiv(__int128 llA, int64_t llB)
{
    if (llA == (int64_t)llA) { /* the common case, without a 128-bit division */
        int64_t llA64 = (int64_t)llA, llQ64 = llA64 / llB;
        if ((llA64 % llB) != 0 && ((llA64 < 0) != (llB < 0)))
            llQ64--;
        return llQ64;
    }
    __int128 llQ = llA / llB;
    if ((llA % llB) != 0 && ((llA < 0) != (llB < 0)))
        llQ--;
    return (int64_t)llQ;
}

/* A recent instant of the host's realtime -> the twin's realtime of that
 * instant, in place (vclock_preload.c; unchanged when no page is mapped). */
struct timespec;
void VClockToTwinRealtime(struct timespec *pts) __attribute__((visibility("hidden")));

#endif
