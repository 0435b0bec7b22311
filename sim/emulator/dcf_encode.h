/*
 * DCF77 time code: the minute telegram of the long-wave time signal, written
 * from the public format. Bit i of the returned word is second i of the
 * minute (0 ... 58); second 59 carries no mark.
 */
#ifndef DCF_ENCODE_H
#define DCF_ENCODE_H

#include <cstdint>

/* One BCD field of the telegram, least significant bit first */
struct tstDcfField {
    const char *pszName;
    int nFirstBit;
    int nBits;
};

enum teDcfFieldIdx { DCFF_MINUTE = 0, DCFF_HOUR, DCFF_DAY, DCFF_WEEKDAY, DCFF_MONTH, DCFF_YEAR, DCFF_COUNT };
extern const tstDcfField g_astDcfFields[DCFF_COUNT];

/* Single flag bits */
constexpr int DCFBIT_CALL = 15;
constexpr int DCFBIT_ANNOUNCE_ZONE = 16;
constexpr int DCFBIT_CEST = 17;
constexpr int DCFBIT_CET = 18;
constexpr int DCFBIT_ANNOUNCE_LEAP = 19;
constexpr int DCFBIT_START = 20;
constexpr int DCFBIT_PARITY_MINUTE = 28;
constexpr int DCFBIT_PARITY_HOUR = 35;
constexpr int DCFBIT_PARITY_DATE = 58;

/* Days since 1970-01-01 of a civil date, and back */
int64_t DcfDaysFromCivil(int nYear, int nMonth, int nDay);
void DcfCivilFromDays(int64_t lDays, int *pnYear, int *pnMonth, int *pnDay);

/* The two switch instants (UTC seconds) of the European summer time of a year:
 * last Sunday of March and of October, 01:00 UTC */
void DcfSummerSwitches(int nYear, int64_t *plStart, int64_t *plEnd);
bool DcfIsSummer(int64_t lUtc);

/* The telegram sent during the minute that begins at lSendMinute (UTC
 * seconds, a multiple of 60): it carries the local time (CET/CEST) of the
 * next minute, the zone of that minute, the switch announcement while a
 * switch is less than an hour ahead of the sending minute, and bit 19 when
 * bLeapAnnounce is set. */
uint64_t DcfTelegram(int64_t lSendMinute, bool bLeapAnnounce);

#endif
