/*
 * The I2C bus of the real-time clock (/dev/i2c-0, through the device seam).
 */
#ifndef I2CBUS_H
#define I2CBUS_H

inline constexpr const char *I2C_DEVICE = "/dev/i2c-0";

/* Descriptor of the open bus; 0 = none. */
extern int nI2CHandle;

/* Opens the bus read-write unless it is open. 0, or -1 when it cannot be
 * opened. */
int OpenI2CBus();
/* Closes the bus. */
void CloseI2CBus();

#endif
