/*
 * Checks and conversions of operator input shared by zebapp and zebmenu:
 * IPv4/IPv6 address texts, host and domain names, the product's
 * date-and-time text, IPv6 mask prefix lengths, and the dual-stack UDP
 * socket of the network services.
 */
#ifndef VALIDATE_H
#define VALIDATE_H

#include <sys/time.h>

/* Log of the program that links these helpers (zebapp, zebmenu). */
void PrintLogMsg(int nLevel, const char *pszText);

/* Log levels used here. */
inline constexpr int VALIDATE_LOG_ERROR = 3;
inline constexpr int VALIDATE_LOG_INFO = 6;

/* Texts that tell the kinds of refused input apart in the log. */
inline constexpr const char *VALIDATE_TXT_TOO_MUCH = "too much values";
inline constexpr const char *VALIDATE_TXT_TOO_FEW = "too few values";
inline constexpr const char *VALIDATE_TXT_TWICE = "twice ::";
inline constexpr const char *VALIDATE_TXT_PREFIX_CHAR = "wrong char prefix";
inline constexpr const char *VALIDATE_TXT_WRONG_CHAR = "wrong char";
inline constexpr const char *VALIDATE_TXT_NO_PREFIX = "no prefix";
inline constexpr const char *VALIDATE_TXT_INVALID = "invalid value";
inline constexpr const char *VALIDATE_TXT_NO_MATCH = "ValidateNetworkHostname No more matches";
inline constexpr const char *VALIDATE_TXT_NO_MATCH_DOMAIN = "ValidateNetworkDomainname No more matches";
inline constexpr const char *VALIDATE_TXT_SOCKET = "InitOpenSocketv6v4: Create Socket";
inline constexpr const char *VALIDATE_TXT_BIND = "InitOpenSocketv6v4: Bind Socket";

/* Longest host name accepted (characters). */
inline constexpr int VALIDATE_HOSTNAME_MAX = 12;
/* Longest domain name accepted (characters). */
inline constexpr int VALIDATE_DOMAIN_MAX = 64;
/* The date-and-time text: read and written forms. */
inline constexpr const char *DATETIME_SCAN_FORMAT = "%u:%u:%u %u.%u.%u";
inline constexpr const char *DATETIME_PRINT_FORMAT = "%02d:%02d:%02d %02d.%02d.%02d";
/* Texts of this length or longer are refused by CalcTimeDiffManual. */
inline constexpr int DATETIME_TEXT_LIMIT = 18;

/* 1 and the text rewritten as "%u.%u.%u.%u", or 0 (text untouched). */
int CheckIPV4AdrType(char *pszText);

/* 1 when the text is an IPv6 address (optionally with "/prefix"), else 0.
 * With bPrefixRequired a text without "/" is refused; otherwise the text is
 * cut at the "/" and *pbyPrefix receives the prefix length (modulo 256).
 * Without bPrefixRequired a prefix is accepted and stays in the text. */
int CheckIPV6AdrType(char *pszText, bool bPrefixRequired, unsigned char *pbyPrefix);

int ValidateNetworkHostname(const char *pszText);
int ValidateNetworkDomainname(const char *pszText, bool bEmptyAllowed);

/* Address family (2 = IPv4, 10 = IPv6) of the first address of host, or -1. */
int getaddrfamily(const char *pszHost, bool bNumericOnly);

/* Number of one bits of the hexadecimal digits of an IPv6 mask text; the
 * text is used up (left empty). */
int CalcPrefix(char *pszMask);

/* 0 and the moment (local time, no daylight saving) of a date-and-time text,
 * or -1. */
int CalcTimeDateToSec(const char *pszText, struct timeval *pstTime);

/* Same checks, the text read as UTC (the form the daemon writes dates of
 * its own in, such as the leap second date). */
int CalcUtcDateToSec(const char *pszText, struct timeval *pstTime);

/* 0 and the moment minus the current system time, or -1. */
int CalcTimeDiffManual(const char *pszText, struct timeval *pstTime);

/* A bound, non-blocking dual-stack UDP socket on the port, or -1. */
int InitOpenSocketv6v4(unsigned short wPort);

#endif
