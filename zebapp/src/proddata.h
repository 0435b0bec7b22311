/*
 * Product data: the one-line file that names the appliance (product number,
 * article number, hardware version, hardware type code, a fifth field carried
 * along), and the variant chosen from the type code.
 */
#ifndef PRODDATA_H
#define PRODDATA_H

#include <cstdint>

#include "zebconf.h"

struct tstProdData {
  uint8_t abyHWCode[8];
  char szProdNr[17];
  char szArtNr[9];
  char szHWVer[17];
  char szFifth[17];
};

inline constexpr const char *PRODDATA_FILE = "/etc/ProductVersion.txt";
inline constexpr const char *PRODDATA_BKUP_FILE = "/zebapp/ProductVersion.txt";
inline constexpr const char *PRODDATA_FACTORY_FILE = "/var/log/ProductVersion.txt";
inline constexpr const char *PRODDATA_RAM_FILE = "/ram/ProductVersion.txt";
/* A factory file with this product number stays and is applied at every start. */
inline constexpr const char *PRODDATA_KEEP_PREFIX = "12345678";

/* Type codes of the variants; the first four bytes are compared. */
inline constexpr uint8_t ZEB_TYPE_CODE1[8] = {5, 0, 0, 0, 0, 0, 0, 0};
inline constexpr uint8_t ZEB_IT_TYPE_CODE1[8] = {5, 0, 0, 1, 0, 0, 0, 0};
/* byZEBType values: the configuration's variant numbers. */
enum teZEBType : unsigned char { ZEB_TYPE_ZEB = ZEB_VARIANT_ZEB, ZEB_TYPE_ZEB_IT = ZEB_VARIANT_ZEB_IT };

/* Clears the record and reads the file's line. 0, or -1 when the file cannot
 * be opened or holds fewer than the 12 items. */
int GetProdDataFromFile(const char *pszPath, tstProdData *pstData);

/* Writes the record's line (the file is replaced whole). 0 or -1. */
int WriteProdDataToFile(const char *pszPath, const tstProdData *pstData);

/* Reads pszPath and writes it to /etc/ProductVersion.txt. 0, or -1 when
 * reading fails. */
int WriteProductData(const char *pszPath);

/* The variant of a type code: ZEB IT for 5.0.0.1, else ZEB. */
unsigned char ZEBTypeOfCode(const uint8_t *pbyHWCode);

/* True when the record's product number begins with the keep prefix. */
bool ProdDataKeepFactoryFile(const tstProdData *pstData);

#endif
