/*
 * The default host name of a device.
 */
#ifndef DISC_HOSTNAME_H
#define DISC_HOSTNAME_H

#include <cstddef>
#include <cstdint>

inline constexpr const char *DEFAULT_HOSTNAME_FORMAT = "ZEB%02X%02X%02X";

/* "ZEB" and the last three MAC bytes in hexadecimal. */
void FormatDefaultHostname(const uint8_t *pbyMac, char *pszOut, size_t nLen);

#endif
