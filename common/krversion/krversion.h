/*
 * The 256-byte version record that every program of the appliance carries in
 * its ELF section ".krversion". Numbers are little-endian; texts are
 * NUL-terminated within their field. The layout is plain C so that the kernel
 * module can use it as well.
 */
#ifndef KRVERSION_H
#define KRVERSION_H

#include <stdint.h>
#include <stdio.h>

#define KRVERSION_SIZE 256
#define KRVERSION_SECTION ".krversion"
/* The magic with its terminating NUL: all 16 bytes are compared. */
#define KRVERSION_MAGIC "DervantaVersion"

typedef struct {
  char szMagic[16];          /*   0 */
  uint16_t wIdent;           /*  16 identifier of the build */
  uint16_t wMajor;           /*  18 */
  uint16_t wMinor;           /*  20 */
  uint16_t wThird;           /*  22 */
  char szVersion[12];        /*  24 e.g. "1.04.0000" */
  char szReleaseDate[12];    /*  36 dd.mm.yyyy */
  char szSWNbr[10];          /*  48 six digits */
  char szProdName[24];       /*  58 */
  uint8_t abyHWCode[8];      /*  82 255 = does not matter */
  char szDescription[64];    /*  90 */
  char szBuildDate[12];      /* 154 "Aug  7 2025" */
  char szBuildTime[90];      /* 166 "11:24:07", rest 0 */
} tstKRVersion;

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(tstKRVersion) == KRVERSION_SIZE, "version record must be 256 bytes");
static_assert(offsetof(tstKRVersion, wIdent) == 16 && offsetof(tstKRVersion, szVersion) == 24 &&
              offsetof(tstKRVersion, szReleaseDate) == 36 && offsetof(tstKRVersion, szSWNbr) == 48 &&
              offsetof(tstKRVersion, szProdName) == 58 && offsetof(tstKRVersion, abyHWCode) == 82 &&
              offsetof(tstKRVersion, szDescription) == 90 && offsetof(tstKRVersion, szBuildDate) == 154 &&
              offsetof(tstKRVersion, szBuildTime) == 166,
              "version record layout");
extern "C" {
#endif

/* Copies record number nIndex of the file's ".krversion" section into pvDest
 * (256 bytes) and returns 1, or returns 0 when there is none. 32-bit ELF
 * objects of either byte order and ar archives of them are parsed (the last
 * member of an archive is searched); any other file is searched byte by byte
 * for the magic. The file position afterwards is undefined. */
int read_krversion(FILE *pstFile, void *pvDest, int nIndex);

#ifdef __cplusplus
}
#endif

#endif
