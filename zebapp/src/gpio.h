/*
 * The appliance's sysfs GPIO lines: lamps, relay keep-alive, DCF77 output,
 * reset button and test-mode jumper.
 */
#ifndef GPIO_H
#define GPIO_H

inline constexpr unsigned char GPIO_STATUS_LED = 66;
inline constexpr unsigned char GPIO_LINK_LED = 69;
inline constexpr unsigned char GPIO_TEST_OUT = 71;
inline constexpr unsigned char GPIO_TESTMODE = 80;
inline constexpr unsigned char GPIO_DCF_OUT = 84;
inline constexpr unsigned char GPIO_SYNC_LED = 116;
inline constexpr unsigned char GPIO_RESET_BUTTON = 119;
inline constexpr unsigned char GPIO_ALARM_RELAY = 122;

inline constexpr int GPIO_DIR_IN = 0;
inline constexpr int GPIO_DIR_OUT = 1;

/* One line as InitHardware sets it up, in set-up order. */
struct tstGPIOInit {
  unsigned char byLine;
  int nDirection;
  int nLevel;
};
inline constexpr tstGPIOInit astGPIOInit[] = {
    {GPIO_SYNC_LED, GPIO_DIR_OUT, 0},  {GPIO_ALARM_RELAY, GPIO_DIR_OUT, 1}, {GPIO_STATUS_LED, GPIO_DIR_OUT, 1},
    {GPIO_DCF_OUT, GPIO_DIR_OUT, 1},   {GPIO_TESTMODE, GPIO_DIR_IN, 0},     {GPIO_RESET_BUTTON, GPIO_DIR_IN, 0},
    {GPIO_LINK_LED, GPIO_DIR_OUT, 0},  {GPIO_TEST_OUT, GPIO_DIR_OUT, 1},
};

/* Exports the line and sets its direction ("in", or "high"/"low" for an
 * output); the line's value file is opened anew at its next access. 0, or
 * -1 when a sysfs file cannot be opened. */
int InitGPIOPin(unsigned char byLine, int nDirection, int nLevel);
/* The value file of a line is opened on its first access and kept open
 * (read at offset 0, written in place); a failed access, or a file that was
 * removed meanwhile, is tried once more on a new descriptor. Whoever else
 * changes a value file writes it in place, so the kept descriptor sees it.
 * 1 when the value file begins with "1", else 0; -1 when it cannot be opened. */
int GetGPIOPinState(unsigned char byLine);
/* Write "1" / "0" into the value file; -1 when it cannot be opened. */
int SetGPIOPin(unsigned char byLine);
int ClearGPIOPin(unsigned char byLine);
/* Sets up all lines of the table. */
void InitHardware();

#endif
