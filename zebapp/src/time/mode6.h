/*
 * The NTP control protocol (mode 6) as far as the status read needs it:
 * request packets, checking and reassembling the fragments of a response,
 * the "name=value" text of the variables and the decoding of their values.
 * Every length and offset is checked against the datagram it came in.
 */
#ifndef TIME_MODE6_H
#define TIME_MODE6_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t MODE6_HEADER_LEN = 12;
/* Largest datagram taken in, and largest reassembled response. */
inline constexpr size_t MODE6_DATAGRAM_MAX = 2048;
inline constexpr size_t MODE6_RESPONSE_MAX = 65535;
inline constexpr int MODE6_FRAGMENTS_MAX = 64;
inline constexpr uint8_t MODE6_OP_READSTAT = 1;
inline constexpr uint8_t MODE6_OP_READVAR = 2;
inline constexpr uint8_t MODE6_VERSION = 2;

struct tstMode6Header {
  uint8_t byVersion;
  uint8_t byMode;
  bool bResponse;
  bool bError;
  bool bMore;
  uint8_t byOpcode;
  uint16_t wSequence;
  uint16_t wStatus;
  uint16_t wAssoc;
  uint16_t wOffset;
  uint16_t wCount;
};

/* A request without data (12 bytes). */
void BuildMode6Request(uint8_t byOpcode, uint16_t wSequence, uint16_t wAssoc, uint8_t *pbyOut);

/* Header of a datagram; false when it is shorter than a header or its count
 * reaches beyond the datagram. */
bool ParseMode6Header(const uint8_t *pbyData, size_t nLen, tstMode6Header *pstHeader);

/* Collects the fragments of one response. */
struct tstMode6Reassembly {
  uint8_t byOpcode = 0;
  uint16_t wSequence = 0;
  uint16_t wAssoc = 0;
  struct tstPiece {
    uint16_t wOffset;
    std::string strData;
  };
  std::vector<tstPiece> astPieces;
  bool bLastSeen = false;
  size_t nEnd = 0; /* end of the last fragment */
  uint16_t wStatus = 0;
};

/* Results of Mode6AddDatagram. */
inline constexpr int MODE6_IGNORED = 0;  /* not an answer to this request */
inline constexpr int MODE6_PENDING = 1;  /* taken; more fragments to come */
inline constexpr int MODE6_COMPLETE = 2; /* the response is whole */
inline constexpr int MODE6_FAILED = -1;  /* error answer or inconsistent fragments */

void Mode6Start(tstMode6Reassembly *pst, uint8_t byOpcode, uint16_t wSequence, uint16_t wAssoc);
int Mode6AddDatagram(tstMode6Reassembly *pst, const uint8_t *pbyData, size_t nLen);
/* The data of a complete response, in order. */
std::string Mode6Data(const tstMode6Reassembly *pst);

/* Walks the "name=value" list: each call yields the next pair (value
 * without quotes; empty for a name without value); false at the end. */
struct tstMode6VarCursor {
  const char *pszData;
  size_t nLen;
  size_t nPos;
};
bool Mode6NextVar(tstMode6VarCursor *pst, std::string *pstrName, std::string *pstrValue);

/* Value decoders. Time (ms) and frequency (ppm) texts x 1000, truncated
 * toward zero and limited to 32 bits; false for a text that is no number. */
bool Mode6DecodeMilli(const std::string &strValue, int32_t *plOut);
/* Unsigned integer in decimal, octal (leading 0) or hexadecimal (leading
 * 0x); 0 for a text that does not decode. */
uint32_t Mode6DecodeUnsigned(const std::string &strValue);
/* IPv4 (first 4 bytes, rest 0) or IPv6 address into 16 bytes; false when
 * it is neither. */
bool Mode6DecodeAddress(const std::string &strValue, uint8_t *pbyAddress);

/* Association list of a read-status response: pairs (id, status). */
void Mode6ParseAssocList(const std::string &strData, std::vector<std::pair<uint16_t, uint16_t>> *pastOut);

#endif
