/*
 * The menu's view of the shared data buffer: one attached CConfigData and
 * small typed accessors. Every accessor is one semaphore-guarded call; with
 * no buffer attached, reads give 0 or an empty text and writes do nothing.
 */
#ifndef MENUDATA_H
#define MENUDATA_H

#include "configdata.h"
#include "dataofs.h"

/* Distances between the fields of one NTP server, broadcast entry, trap
 * receiver, SNMPv3 user or view and those of the next one. */
inline constexpr int MENU_SERVER_STRIDE = OFS_NTP_SERVER2 - OFS_NTP_SERVER1;
inline constexpr int MENU_BCAST_STRIDE = OFS_NTP_BCASTIP2 - OFS_NTP_BCASTIP1;
inline constexpr int MENU_TRAP_STRIDE = OFS_TRAP_SERVER2 - OFS_TRAP_SERVER1;
inline constexpr int MENU_V3USER_STRIDE = OFS_SNMPV3_USERPW2 - OFS_SNMPV3_USERPW1;
inline constexpr int MENU_V3VIEW_STRIDE = OFS_SNMPV3_VIEW2_1 - OFS_SNMPV3_VIEW1_1;

extern CConfigData *poMenuData;

unsigned char MenuByte(int nOfs);
unsigned short MenuWord(int nOfs);
unsigned long MenuLong(int nOfs);
/* The field of nWidth bytes as a terminated text; pszOut holds nWidth + 1. */
void MenuText(int nOfs, int nWidth, char *pszOut);
void MenuBytes(int nOfs, int nLen, unsigned char *pbyOut);

void MenuSetByte(int nOfs, unsigned char byValue);
void MenuSetWord(int nOfs, unsigned short wValue);
void MenuSetLong(int nOfs, unsigned long lValue);
/* Stores the text zero-filled over the whole field, cut to nWidth - 1. */
void MenuSetText(int nOfs, int nWidth, const char *pszText);
void MenuSetBytes(int nOfs, int nLen, const unsigned char *pbyIn);

#endif
