/*
 * Version display: the product and version fields of the shared buffer, the
 * firmware number and /var/log/versions.log.
 */
#ifndef VERSIONS_H
#define VERSIONS_H

#include <cstddef>

#include "krversion.h"

inline constexpr const char *VERSIONS_LOG_FILE = "/var/log/versions.log";
inline constexpr const char *ROOTFS_VER_FILE = "/boot/build.ver";
inline constexpr const char *SNMP_VERSION_FILE = "/ram/snmpd.ver";
inline constexpr const char *VERSION_NO_INFO = "no info";
inline constexpr int VERSION_LINE_SIZE = 60;
inline constexpr int FIRMW_VER_SIZE = 40;

/* The record-bearing components, in fill order. */
enum teVerComponent { VER_KERNEL, VER_ZEB_TIME, VER_SNMPSUBAGENT, VER_NTPD, VER_BUSYBOX, VER_COMP_COUNT };

struct tstVerComponent {
  const char *pszPath;
  int nOffset;          /* shared field of its line */
  const char *pszError; /* printed with the system's error text when it cannot be opened */
};
extern const tstVerComponent astVerComponents[VER_COMP_COUNT];

/* "V<version 12> SWNbr <sw number 9> Date <release date 10>" of a record. */
void ComposeComponentLine(const tstKRVersion *pstRec, char *pszLine, size_t nSize);

/* Identifiers for the firmware number; -1 = unknown. */
struct tstFirmwareIds {
  int nKernel = -1;
  int nModule = -1;
  int nSubagent = -1;
  int nNtpd = -1;
  int nZebapp = -1;
  char szFileSys[7] = {}; /* characters 6..11 of /boot/build.ver; empty = unknown */
  bool bFileSys = false;
};

/* The 18-character firmware number into a 40-byte field. */
void ComposeFirmwareNumber(const tstFirmwareIds &stIds, char *pszOut);

/* Reads record 0 of a component file; false when the file cannot be opened
 * (the error text is printed) or holds no record. */
bool ReadComponentRecord(const char *pszPath, const char *pszError, tstKRVersion *pstRec, bool *pbOpened);

/* Fills the product and version fields and writes the versions log. */
void FillVersionsData();

#endif
