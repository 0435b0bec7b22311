/*
 * zeb_time - the module's version record, in its own ELF section so that the
 * daemon finds it in the installed file.
 */
#include "zeb_time.h"

/* set by the build; the fall-backs keep a hand build working */
#ifndef ZT_RELEASE_DATE
#define ZT_RELEASE_DATE "01.01.2026"
#endif
#ifndef ZT_BUILD_DATE
#define ZT_BUILD_DATE "Jan  1 2026"
#endif
#ifndef ZT_BUILD_TIME
#define ZT_BUILD_TIME "00:00:00"
#endif

const struct tstKRVersion stKRVersion __attribute__((section(".krversion"), used, aligned(1))) = {
	.szMagic = "DervantaVersion",
	.wIdent = 1,
	.wMajor = 1,
	.wMinor = 0,
	.wThird = 0,
	.szVersion = "1.00.0000",
	.szDate = ZT_RELEASE_DATE,
	.szSWNbr = "710021",
	.szProduct = "Network Timeserver ZEB",
	.abyHWCode = { 255, 255, 255, 255, 255, 255, 255, 255 },
	.szDescription = "ZEB Timedriver",
	.szBuildDate = ZT_BUILD_DATE,
	.szBuildTime = ZT_BUILD_TIME,
};
