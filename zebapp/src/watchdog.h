/*
 * The hardware watchdog /dev/watchdog (through the device seam).
 */
#ifndef WATCHDOG_H
#define WATCHDOG_H

inline constexpr const char *WATCHDOG_DEVICE = "/dev/watchdog";
inline constexpr int WD_START_TIMEOUT = 15;
inline constexpr int WD_RUN_TIMEOUT = 10;
inline constexpr int WD_STOP_TIMEOUT = 255;

/* Opens the watchdog when nHandle is 0 and sets its time-out. Returns the
 * descriptor, or -1 when it cannot be opened. */
int StartWD(int nHandle, int nSeconds);
/* Restarts the watchdog timer (nothing with handle 0). */
void ClearWD(int nHandle);
/* Sets the time-out to 255 s and closes the descriptor. */
void StopWD(int nHandle);

#endif
