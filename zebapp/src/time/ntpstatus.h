/*
 * The state of the local ntpd, read over the NTP control protocol (mode 6)
 * on 127.0.0.1 port 123, and its publication in the shared buffer.
 */
#ifndef TIME_NTPSTATUS_H
#define TIME_NTPSTATUS_H

#include <cstdint>

inline constexpr int NTP_PEER_ENTRIES = 6;

/* Selection tally of a peer entry. */
inline constexpr int32_t NTP_TALLY_EMPTY = 0;
inline constexpr int32_t NTP_TALLY_SYSPEER = 1;   /* '*' */
inline constexpr int32_t NTP_TALLY_CANDIDATE = 2; /* '+' */
inline constexpr int32_t NTP_TALLY_REJECTED = 3;  /* ' ' */
inline constexpr int32_t NTP_TALLY_OUTLIER = 4;   /* '-' */
inline constexpr int32_t NTP_TALLY_FALSETICKER = 5; /* 'x' */

struct tstNTPPeer {
  int32_t lTally;
  int32_t lOffset;  /* microseconds */
  int32_t lJitter;  /* microseconds */
  uint8_t byReach;
  int32_t lStratum; /* 16 when not reported */
  /* IPv4: first 4 bytes (network order), next 4 bytes 0; or IPv6. */
  uint8_t abyAddress[16];
};

struct tstNTPData {
  int32_t lValid;     /* 1 after the system variables were read */
  int32_t lFrequency; /* ppm x 1000 */
  int32_t lStratum;   /* at most 16 */
  tstNTPPeer astPeer[NTP_PEER_ENTRIES]; /* 0 = system peer */
  int32_t lOffset;    /* microseconds */
  uint8_t byLeap;
};

/* Reads the state of ntpd; 1, or 0 (no answer, bad answer, an association
 * that does not answer). The record is cleared first. The whole call waits
 * at most about two seconds. */
int GetNTPData(tstNTPData *pstData);

/* Publishes source, offset, jitter, stratum, frequency and reach. */
void FillNTPState(const tstNTPData *pstData);

/* Where GetNTPData asks, and how long it waits (milliseconds): for the first
 * fragment of an answer, for each further one, and for the whole call. The
 * default is 127.0.0.1, port 123, 1000 / 500 / 2000. */
struct tstNTPQueryTarget {
  char szHost[64];
  unsigned short wPort;
  int nFirstMs;
  int nNextMs;
  int nTotalMs;
};
void SetNTPQueryTarget(const tstNTPQueryTarget *pstTarget); /* null: default */

/* The text shown as the source, for the record and the time settings
 * (nLocalType, nFixStratum) and the local-source bit of the state word; at
 * most nLen - 1 characters. */
void MakeNTPSourceText(const tstNTPData *pstData, int nLocalType, int nFixStratum, bool bLocalSource,
                       char *pszText, int nLen);

#endif
