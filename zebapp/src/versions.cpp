/*
 * Gathers product and version data into the shared configuration buffer and mirrors it to a text
 * log. FillVersionsData first writes the product fields from stActProdData, then one 60-byte line
 * per component. Files that carry a record are read by ReadComponentRecord and formatted by
 * ComposeComponentLine; the root file system, snmpd, language and season lines come from their own
 * sources. Identifiers collected on the way fill a tstFirmwareIds, which ComposeFirmwareNumber
 * turns into the firmware field. WriteVersionsLog runs last and reads every field back from the
 * buffer.
 */
#include "versions.h"

#include <cstdio>
#include <cstring>

#include "configdata.h"
#include "langtable.h"
#include "season.h"
#include "zebglobals.h"

// One entry per teVerComponent value, in enum order, because FillVersionsData indexes the table by
// that value; the third text is the perror prefix used when the file cannot be opened.
const tstVerComponent astVerComponents[VER_COMP_COUNT] = {
    {"/dev/mtd2", OFS_VER_KERNEL, "fopen Kernel"},
    {"/lib/modules/zeb_time.ko", OFS_VER_ZEB_TIME, "fopen ZEB_MOD_FILE"},
    {"/zebapp/bin/kiro-snmpd", OFS_VER_SNMPSUBAGENT, "fopen SNMP_SUB_AGENT_FILE"},
    {"/zebapp/bin/ntpd", OFS_VER_NTPD, "fopen NTPD_FILE"},
    {"/bin/busybox", OFS_VER_BUSYBOX, "fopen Busybox"},
};

namespace {

/* A record's text field as a terminated string (records read from files need
 * not be terminated within their fields). */
template <size_t N> void FieldText(const char (&acField)[N], char (&szOut)[N + 1]) {
  // Copies all N bytes, NULs included, and terminates after them, so szOut needs N+1 bytes; a
  // field filled to its last byte still reads as N characters.
  std::memcpy(szOut, acField, N);
  szOut[N] = '\0';
}

// Always writes exactly nWidth bytes: the text cut at nWidth, then zeros to the field's end;
// nWidth has to stay within the 256-byte staging buffer.
void SetTextField(int nOffset, const char *pszText, int nWidth) {
  unsigned char aby[256] = {};
  // Zero-filled field; the text may fill it to the last byte.
  std::memcpy(aby, pszText, strnlen(pszText, static_cast<size_t>(nWidth)));
  poConfigData->SetConfigData(nOffset, aby, nWidth, 0);
}

// Reads nWidth bytes and terminates them, so pszOut needs nWidth+1 bytes; WriteVersionsLog passes
// a 64-byte buffer for widths up to 60.
void GetTextField(int nOffset, char *pszOut, int nWidth) {
  unsigned char aby[256] = {};
  poConfigData->GetConfigData(nOffset, aby, nWidth, 0);
  std::memcpy(pszOut, aby, static_cast<size_t>(nWidth));
  pszOut[nWidth] = '\0'; // a field may be filled to its last byte
}

struct tstLogLine {
  const char *pszFormat;
  int nOffset;
  int nWidth;
};
// Log lines in output order, each with its field width; the entry without a format marks the HW
// code, whose 8 binary bytes WriteVersionsLog prints as dotted decimals.
constexpr tstLogLine astLogLines[] = {
    {"HW name:     %s\n", OFS_PROD_HW_NAME, 60},   {"Prod nbr:    %s\n", OFS_PROD_PROD_NR, 20},
    {nullptr, OFS_PROD_HW_CODE, 8},                 {"Art. nbr:    %s\n", OFS_PROD_ART_NR, 8},
    {"HW. nbr:     %s\n", OFS_PROD_HW_VER, 20},    {"Kernel:      %s\n", OFS_VER_KERNEL, 60},
    {"File system: %s\n", OFS_VER_FILESYS, 60},    {"busybox:     %s\n", OFS_VER_BUSYBOX, 60},
    {"Time module: %s\n", OFS_VER_ZEB_TIME, 60},   {"snmpd:       %s\n", OFS_VER_SNMPMASTER, 60},
    {"kiro-snmpd:  %s\n", OFS_VER_SNMPSUBAGENT, 60}, {"ntpd:        %s\n", OFS_VER_NTPD, 60},
    {"zebapp:      %s\n", OFS_VER_ZEB, 60},        {"language:    %s\n", OFS_VER_LANGUAGE, 60},
    {"season:      %s\n", OFS_VER_SEASON, 60},     {"firmware:    %s\n", OFS_PROD_FIRMW_VER, 40},
};

void WriteVersionsLog() {
  FILE *pstFile = std::fopen(VERSIONS_LOG_FILE, "w");
  // When the log cannot be created nothing is written, and the buffer fields stay as they are.
  if (pstFile == nullptr)
    return;
  for (const tstLogLine &st : astLogLines) {
    if (st.pszFormat == nullptr) {
      unsigned char aby[8] = {};
      poConfigData->GetConfigData(OFS_PROD_HW_CODE, aby, 8, 0);
      std::fprintf(pstFile, "HW code:     %i.%i.%i.%i.%i.%i.%i.%i\n", aby[0], aby[1], aby[2], aby[3], aby[4],
                   aby[5], aby[6], aby[7]);
      continue;
    }
    char sz[64];
    GetTextField(st.nOffset, sz, st.nWidth);
    std::fprintf(pstFile, st.pszFormat, sz);
  }
  std::fflush(pstFile);
  std::fclose(pstFile);
}

} // namespace

void ComposeComponentLine(const tstKRVersion *pstRec, char *pszLine, size_t nSize) {
  char szVer[13], szSW[11], szDate[13];
  FieldText(pstRec->szVersion, szVer);
  FieldText(pstRec->szSWNbr, szSW);
  FieldText(pstRec->szReleaseDate, szDate);
  // Each part is padded or cut to a fixed width (12, 9 and 10), so a line always has 1+12+7+9+6+10
  // = 45 characters, within the 60-byte field.
  std::snprintf(pszLine, nSize, "V%-*.*s SWNbr %-*.*s Date %-*.*s", 12, 12, szVer, 9, 9, szSW, 10, 10, szDate);
}

void ComposeFirmwareNumber(const tstFirmwareIds &st, char *pszOut) {
  // Zeroes all 40 bytes so the unused tail is NUL; the layout is kernel 2, file system up to 6
  // plus a dot, module 2 plus a dot, then subagent, ntpd and zebapp 2 each.
  std::memset(pszOut, 0, FIRMW_VER_SIZE);
  // Each item ends with a NUL that the next one overwrites.
  auto fnId = [](int n) { return n < 0 ? 0 : n % 100; };
  std::snprintf(pszOut + 0, 3, "%02i", fnId(st.nKernel));
  if (st.bFileSys)
    std::snprintf(pszOut + 2, 8, "%s.", st.szFileSys);
  else
    std::snprintf(pszOut + 2, 8, "000000.");
  // The position comes from strlen because the file system part varies in length; sizes 4 and 3
  // leave room for two digits, the dot and the NUL.
  size_t nAt = std::strlen(pszOut);
  std::snprintf(pszOut + nAt, 4, "%02i.", fnId(st.nModule));
  nAt = std::strlen(pszOut);
  std::snprintf(pszOut + nAt, 3, "%02i", fnId(st.nSubagent));
  nAt = std::strlen(pszOut);
  std::snprintf(pszOut + nAt, 3, "%02i", fnId(st.nNtpd));
  nAt = std::strlen(pszOut);
  std::snprintf(pszOut + nAt, 3, "%02i", fnId(st.nZebapp));
}

bool ReadComponentRecord(const char *pszPath, const char *pszError, tstKRVersion *pstRec, bool *pbOpened) {
  FILE *pstFile = std::fopen(pszPath, "rb");
  // pbOpened, when given, tells a missing file apart from one that holds no record.
  if (pbOpened != nullptr)
    *pbOpened = pstFile != nullptr;
  if (pstFile == nullptr) {
    std::perror(pszError);
    return false;
  }
  int nFound = read_krversion(pstFile, pstRec, 0);
  std::fclose(pstFile);
  // Success only when read_krversion returns 1.
  return nFound == 1;
}

void FillVersionsData() {
  if (poConfigData == nullptr)
    return;
  SetTextField(OFS_PROD_HW_NAME,
               byZEBType == ZEB_TYPE_ZEB_IT ? "Network timeserver IT - ZEB IT" : "Network timeserver - ZEB", 60);
  SetTextField(OFS_PROD_PROD_NR, stActProdData.szProdNr, 20);
  poConfigData->SetConfigData(OFS_PROD_HW_CODE, stActProdData.abyHWCode, 8, 0);
  // The article number may fill all 8 bytes.
  SetTextField(OFS_PROD_ART_NR, stActProdData.szArtNr, 8);
  SetTextField(OFS_PROD_HW_VER, stActProdData.szHWVer, 20);

  tstFirmwareIds stIds;
  // Maps each component to the identifier its record supplies: zeb_time supplies the module id,
  // and busybox supplies none.
  int *apnIds[VER_COMP_COUNT] = {&stIds.nKernel, &stIds.nModule, &stIds.nSubagent, &stIds.nNtpd, nullptr};
  auto fnComponent = [&](int nComp) {
    const tstVerComponent &stComp = astVerComponents[nComp];
    char szLine[VERSION_LINE_SIZE + 1];
    // Preset so that a component whose file is missing or holds no record still gets the
    // VERSION_NO_INFO line.
    std::strcpy(szLine, VERSION_NO_INFO);
    tstKRVersion stRec;
    if (ReadComponentRecord(stComp.pszPath, stComp.pszError, &stRec, nullptr)) {
      ComposeComponentLine(&stRec, szLine, sizeof szLine);
      if (apnIds[nComp] != nullptr)
        *apnIds[nComp] = stRec.wIdent;
    }
    SetTextField(stComp.nOffset, szLine, VERSION_LINE_SIZE);
  };

  fnComponent(VER_KERNEL);

  char szFileSys[VERSION_LINE_SIZE + 1];
  std::strcpy(szFileSys, VERSION_NO_INFO);
  if (FILE *pstFile = std::fopen(ROOTFS_VER_FILE, "r"); pstFile != nullptr) {
    char acBuf[VERSION_LINE_SIZE + 1] = {};
    size_t nRead = std::fread(acBuf, 1, VERSION_LINE_SIZE, pstFile);
    std::fclose(pstFile);
    // The display shows the first 20 characters followed by two blanks; characters 6 to 11 become
    // the file system id, so 9 bytes read gives nTake = 3 (characters 6 to 8).
    std::snprintf(szFileSys, sizeof szFileSys, "%.20s  ", acBuf);
    if (nRead > 6) {
      size_t nTake = nRead - 6 < 6 ? nRead - 6 : 6;
      std::memcpy(stIds.szFileSys, acBuf + 6, nTake);
      stIds.szFileSys[nTake] = '\0';
      stIds.bFileSys = true;
    } else {
      stIds.bFileSys = true; // present but too short: no characters
    }
  } else {
    std::perror("open ROOTFS_VER_FILE");
  }
  SetTextField(OFS_VER_FILESYS, szFileSys, VERSION_LINE_SIZE);

  fnComponent(VER_ZEB_TIME);
  fnComponent(VER_SNMPSUBAGENT);
  fnComponent(VER_NTPD);

  char szOwn[VERSION_LINE_SIZE + 1];
  // This program's own line comes from its compiled-in record rather than a file, so its id is
  // always set.
  ComposeComponentLine(pstKRVersion, szOwn, sizeof szOwn);
  SetTextField(OFS_VER_ZEB, szOwn, VERSION_LINE_SIZE);
  stIds.nZebapp = pstKRVersion->wIdent;

  fnComponent(VER_BUSYBOX);

  char szSnmpd[VERSION_LINE_SIZE + 1];
  std::strcpy(szSnmpd, VERSION_NO_INFO);
  if (FILE *pstFile = std::fopen(SNMP_VERSION_FILE, "r"); pstFile != nullptr) {
    char szWord[61] = {};
    // The first word, at most 60 characters, is taken as the version; the SW number is a fixed
    // text.
    if (std::fscanf(pstFile, "%60s\n", szWord) == 1)
      std::snprintf(szSnmpd, sizeof szSnmpd, "V%-*.*s SWNbr %-*.*s", 12, 12, szWord, 9, 9, "710024");
    else
      std::perror("fread SNMP_VERSION_FILE");
    std::fclose(pstFile);
  } else {
    std::perror("fopen SNMP_VERSION_FILE");
  }
  SetTextField(OFS_VER_SNMPMASTER, szSnmpd, VERSION_LINE_SIZE);

  char szLang[VERSION_LINE_SIZE + 1] = {};
  char szLangLine[VERSION_LINE_SIZE + 1];
  GetMenuString("VERSION", "Version", szLang, VERSION_LINE_SIZE);
  // The language text is cut to 27 characters before it is stored.
  std::snprintf(szLangLine, sizeof szLangLine, "%.27s", szLang);
  SetTextField(OFS_VER_LANGUAGE, szLangLine, VERSION_LINE_SIZE);

  uint8_t abyKiro[SEASON_HEADER_SIZE] = {}, abyUser[SEASON_HEADER_SIZE] = {};
  GetSeasonHeaderKIRO(abyKiro);
  GetSeasonHeaderUser(abyUser);
  int nKiroVer = GetSeasonHeaderVersion(abyKiro);
  int nUserVer = GetSeasonHeaderVersion(abyUser);
  char szSeason[VERSION_LINE_SIZE + 1];
  // Both season header versions are shown as four digits, the built-in one first and the user one
  // second.
  std::snprintf(szSeason, sizeof szSeason, "KIRO V%04i   user V%04i  ", nKiroVer, nUserVer);
  SetTextField(OFS_VER_SEASON, szSeason, VERSION_LINE_SIZE);

  char szFirmware[FIRMW_VER_SIZE];
  ComposeFirmwareNumber(stIds, szFirmware);
  // All 40 bytes are stored, the zero tail included.
  poConfigData->SetConfigData(OFS_PROD_FIRMW_VER, reinterpret_cast<unsigned char *>(szFirmware), FIRMW_VER_SIZE, 0);

  // Runs last so that the log shows every field set above.
  WriteVersionsLog();
}
