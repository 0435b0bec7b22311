/*
 * Converts one configuration key between its field in a group record and its field in the shared
 * buffer, with the access width given by the key. WriteKeyToBuffer (fill direction) follows
 * eShmFill and ReadKeyFromBuffer (save direction) follows eShmSave, so one key can be written in
 * one form and read back in another. Leap-second dates are shown as text made by FormatLeapDate
 * and are skipped on read.
 */
#include "configshm.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "configfile.h"
#include "validate.h"

// The whole buffer is zeroed first, so a failed gmtime_r leaves an empty text. The year is printed
// as tm_year % 100: a date in 2016 has tm_year 116 and prints as 16.
void FormatLeapDate(uint32_t lSeconds, char *pszText, int nWidth) {
  std::memset(pszText, 0, static_cast<size_t>(nWidth));
  const time_t tMoment = static_cast<time_t>(lSeconds);
  struct tm stTm;
  if (gmtime_r(&tMoment, &stTm) == nullptr)
    return;
  std::snprintf(pszText, static_cast<size_t>(nWidth), DATETIME_PRINT_FORMAT, stTm.tm_hour, stTm.tm_min, stTm.tm_sec,
                stTm.tm_mday, stTm.tm_mon + 1, stTm.tm_year % 100);
}

void WriteKeyToBuffer(CConfigData *poData, const tstConfigKey &stKey, const void *pvRecord) {
  const unsigned char *pbyField = static_cast<const unsigned char *>(pvRecord) + stKey.stRec.nOfs;
  switch (stKey.eShmFill) {
  case SHM_BYTE:
    poData->SetConfigByte(stKey.nShmOfs, static_cast<unsigned char>(RecordNumber(stKey, pvRecord)), 0);
    break;
  case SHM_WORD:
    poData->SetConfigWord(stKey.nShmOfs, static_cast<unsigned short>(RecordNumber(stKey, pvRecord)), 0);
    break;
  case SHM_LONG:
    poData->SetConfigLong(stKey.nShmOfs, RecordNumber(stKey, pvRecord), 0);
    break;
  // The text goes through a stack buffer, limited by CopyConfigText to the key's width.
  case SHM_TEXT: {
    unsigned char abyText[256];
    CopyConfigText(reinterpret_cast<char *>(abyText), stKey.nWidth, reinterpret_cast<const char *>(pbyField));
    poData->SetConfigData(stKey.nShmOfs, abyText, stKey.nWidth, 0);
    break;
  }
  case SHM_MASK:
    poData->SetConfigData(stKey.nShmOfs, pbyField, ALARM_MASK_LEN, 0);
    break;
  // The number is stored as formatted date text of TXT_LEAP_DATE bytes, zero padding included.
  case SHM_LEAPTEXT: {
    char szText[TXT_LEAP_DATE];
    FormatLeapDate(RecordNumber(stKey, pvRecord), szText, TXT_LEAP_DATE);
    poData->SetConfigData(stKey.nShmOfs, reinterpret_cast<unsigned char *>(szText), TXT_LEAP_DATE, 0);
    break;
  }
  }
}

void ReadKeyFromBuffer(CConfigData *poData, const tstConfigKey &stKey, void *pvRecord) {
  unsigned char *pbyField = static_cast<unsigned char *>(pvRecord) + stKey.stRec.nOfs;
  switch (stKey.eShmSave) {
  case SHM_BYTE: {
    unsigned char by = 0;
    poData->GetConfigByte(stKey.nShmOfs, &by, 0);
    SetRecordNumber(stKey, pvRecord, by);
    break;
  }
  case SHM_WORD: {
    unsigned short w = 0;
    poData->GetConfigWord(stKey.nShmOfs, &w, 0);
    SetRecordNumber(stKey, pvRecord, w);
    break;
  }
  case SHM_LONG: {
    unsigned long l = 0;
    poData->GetConfigLong(stKey.nShmOfs, &l, 0);
    SetRecordNumber(stKey, pvRecord, static_cast<uint32_t>(l));
    break;
  }
  case SHM_TEXT: {
    // Zero-filled, so the bytes past those GetConfigData writes read as zeros.
    unsigned char abyText[256] = {0};
    poData->GetConfigData(stKey.nShmOfs, abyText, stKey.nWidth, 0);
    CopyConfigText(reinterpret_cast<char *>(pbyField), stKey.nWidth, reinterpret_cast<const char *>(abyText));
    break;
  }
  case SHM_MASK:
    poData->GetConfigData(stKey.nShmOfs, pbyField, ALARM_MASK_LEN, 0);
    break;
  // The date text is not read back here; the time group's save step parses it.
  case SHM_LEAPTEXT:
    break; /* converted by the save of the time group */
  }
}
