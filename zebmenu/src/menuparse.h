/*
 * Checks of the operator's input lines: numbers, key numbers, poll
 * intervals, texts that reach configuration files, key script words and the
 * static IPv4 settings.
 */
#ifndef MENUPARSE_H
#define MENUPARSE_H

/* 1 when nBad is 0 and the whole text is one decimal number (leading blanks
 * and a sign allowed) within lMin..lMax; *plValue gets it. Else 0 and 0. */
int CheckNumber(const char *pszText, int nBad, long lMin, long lMax, long *plValue);
/* 1 when the text holds an ESC character. */
int CheckESC(const char *pszText);
/* Key number entry: a first character "A"/"a" means automatic (0xFFFF),
 * else a number 0..65534. 1 and *pwKey, or 0. */
int ParseKeyNumber(const char *pszText, int nBad, unsigned short *pwKey);
/* Poll exponent e with 2^e <= lSeconds < 2^(e+1), for 1..65535. */
int PollExponent(long lSeconds);
/* Multicast port entry: non-empty, nBad 0, leading number below 65536 (no
 * digits read as 0). 1 and *plPort, or 0. */
int ParsePortPrefix(const char *pszText, int nBad, long *plPort);
/* Inverts bit n (bit n mod 8 of byte n / 8) of an eight-byte mask. */
void ToggleMaskBit(unsigned char *pbyMask, int nBit);
/* A text that may be written into a configuration file or passed to a
 * program: no control characters, no leading "-"; with bNoBlank no blank
 * either (names and addresses). 1 = acceptable. */
int CheckSafeText(const char *pszText, bool bNoBlank);
/* 1 when the text is one of the key script's fixed command words. */
int CheckKeygenWord(const char *pszText);
/* The static IPv4 settings check: 0 fine (or DHCP / no address), 1 address
 * unreadable, 2 mask, 3 gateway, 5 host name. */
int CheckNWConfigValues(unsigned char byDhcp, const char *pszIP, const char *pszMask, const char *pszGW,
                        const char *pszHost);

#endif
