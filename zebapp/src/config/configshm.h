/*
 * Moving a group record between the configuration object and the shared
 * buffer, one key at a time, with the access width of the key's field.
 */
#ifndef CONFIGSHM_H
#define CONFIGSHM_H

#include "configdata.h"
#include "configkeys.h"
#include "configrecords.h"

/* Room for the record of any group. */
union tuConfigRecord {
  tstTimeConfig stTime;
  tstDCF_OUTConfig stDCF;
  tstTZSrvConfig stTZ;
  tstGenConfig stGen;
  tstMailConfig stMail;
  tstSNMPConfig stSNMP;
  tstNTPConfig stNTP;
  tstNWConfig stNW;
  tstNWServices stServices;
};

/* The key's record field into its shared field (fill access). */
void WriteKeyToBuffer(CConfigData *poData, const tstConfigKey &stKey, const void *pvRecord);
/* The key's shared field into its record field (save access). */
void ReadKeyFromBuffer(CConfigData *poData, const tstConfigKey &stKey, void *pvRecord);

/* UTC date-and-time text of a moment, as the shared buffer shows it. */
void FormatLeapDate(uint32_t lSeconds, char *pszText, int nWidth);

#endif
