/*
 * Mode-6 packets, fragment reassembly and the variable text.
 */
#include "mode6.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Byte 0 of a header holds the version in bits 3 to 5 and the mode in bits 0 to 2; byte 1 holds
// the response, error and more flags and the opcode in its low five bits.
constexpr uint8_t MODE_CONTROL = 6;
constexpr uint8_t FLAG_RESPONSE = 0x80;
constexpr uint8_t FLAG_ERROR = 0x40;
constexpr uint8_t FLAG_MORE = 0x20;
constexpr uint8_t OPCODE_MASK = 0x1F;
/* Longest name and value taken from the text. */
constexpr size_t NAME_MAX_LEN = 64;
constexpr size_t VALUE_MAX_LEN = 256;

// Header fields are big-endian 16-bit words.
uint16_t Get16(const uint8_t *pby) { return static_cast<uint16_t>((pby[0] << 8) | pby[1]); }

void Put16(uint8_t *pby, uint16_t w) {
  pby[0] = static_cast<uint8_t>(w >> 8);
  pby[1] = static_cast<uint8_t>(w & 0xFF);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

// Byte 0 becomes 0x16 for version 2 and mode 6; status, offset and count stay 0, so the request
// carries no data.
void BuildMode6Request(uint8_t byOpcode, uint16_t wSequence, uint16_t wAssoc, uint8_t *pbyOut) {
  std::memset(pbyOut, 0, MODE6_HEADER_LEN);
  pbyOut[0] = static_cast<uint8_t>((MODE6_VERSION << 3) | MODE_CONTROL);
  pbyOut[1] = byOpcode & OPCODE_MASK;
  Put16(pbyOut + 2, wSequence);
  Put16(pbyOut + 6, wAssoc);
}

bool ParseMode6Header(const uint8_t *pbyData, size_t nLen, tstMode6Header *pstHeader) {
  if (pbyData == nullptr || nLen < MODE6_HEADER_LEN)
    return false;
  pstHeader->byVersion = static_cast<uint8_t>((pbyData[0] >> 3) & 0x07);
  pstHeader->byMode = static_cast<uint8_t>(pbyData[0] & 0x07);
  pstHeader->bResponse = (pbyData[1] & FLAG_RESPONSE) != 0;
  pstHeader->bError = (pbyData[1] & FLAG_ERROR) != 0;
  pstHeader->bMore = (pbyData[1] & FLAG_MORE) != 0;
  pstHeader->byOpcode = pbyData[1] & OPCODE_MASK;
  pstHeader->wSequence = Get16(pbyData + 2);
  pstHeader->wStatus = Get16(pbyData + 4);
  pstHeader->wAssoc = Get16(pbyData + 6);
  pstHeader->wOffset = Get16(pbyData + 8);
  pstHeader->wCount = Get16(pbyData + 10);
  // nLen is at least 12 here, so the subtraction cannot wrap; the fields are filled in even when
  // the count is rejected.
  return pstHeader->wCount <= nLen - MODE6_HEADER_LEN;
}

// Resets every field, pieces included, so one reassembly can be reused for the next request.
void Mode6Start(tstMode6Reassembly *pst, uint8_t byOpcode, uint16_t wSequence, uint16_t wAssoc) {
  *pst = tstMode6Reassembly{};
  pst->byOpcode = byOpcode;
  pst->wSequence = wSequence;
  pst->wAssoc = wAssoc;
}

int Mode6AddDatagram(tstMode6Reassembly *pst, const uint8_t *pbyData, size_t nLen) {
  tstMode6Header stHeader;
  if (!ParseMode6Header(pbyData, nLen, &stHeader))
    return MODE6_IGNORED;
  // A datagram that answers another opcode or sequence, or has version 0, leaves the reassembly
  // unchanged.
  if (stHeader.byMode != MODE_CONTROL || !stHeader.bResponse || stHeader.byOpcode != pst->byOpcode ||
      stHeader.wSequence != pst->wSequence || stHeader.byVersion == 0)
    return MODE6_IGNORED;
  /* The association of a read-status response of the system is 0, of a
   * read-variables response the one asked for. */
  if (stHeader.wAssoc != pst->wAssoc)
    return MODE6_IGNORED;
  if (stHeader.bError)
    return MODE6_FAILED;
  const size_t nOffset = stHeader.wOffset;
  const size_t nCount = stHeader.wCount;
  const size_t nFragEnd = nOffset + nCount;
  // Offset plus count can reach 131070 from two 16-bit fields; anything past 65535 fails.
  if (nFragEnd > MODE6_RESPONSE_MAX)
    return MODE6_FAILED;
  // The fragment without the more flag fixes the end; a second one with another end is
  // inconsistent.
  if (!stHeader.bMore) {
    if (pst->bLastSeen && pst->nEnd != nFragEnd)
      return MODE6_FAILED;
    pst->bLastSeen = true;
    pst->nEnd = nFragEnd;
  }
  // Once the end is known, no fragment may reach past it.
  if (pst->bLastSeen && nFragEnd > pst->nEnd)
    return MODE6_FAILED;
  /* A repeated fragment is taken once; one that overlaps another is an
   * inconsistent response. */
  for (const tstMode6Reassembly::tstPiece &stPiece : pst->astPieces) {
    const size_t nPieceEnd = stPiece.wOffset + stPiece.strData.size();
    // An exact repeat is not stored again; the result is worked out from the pieces already held.
    if (stPiece.wOffset == nOffset && nPieceEnd == nFragEnd)
      return pst->bLastSeen && Mode6Data(pst).size() == pst->nEnd ? MODE6_COMPLETE : MODE6_PENDING;
    if (nOffset < nPieceEnd && stPiece.wOffset < nFragEnd)
      return MODE6_FAILED;
    // Rechecks older pieces against an end this fragment may just have fixed.
    if (pst->bLastSeen && nPieceEnd > pst->nEnd)
      return MODE6_FAILED;
  }
  // At most 64 pieces are held.
  if (static_cast<int>(pst->astPieces.size()) >= MODE6_FRAGMENTS_MAX)
    return MODE6_FAILED;
  pst->astPieces.push_back(
      {stHeader.wOffset, std::string(reinterpret_cast<const char *>(pbyData + MODE6_HEADER_LEN), nCount)});
  // The status word comes from the fragment at offset 0.
  if (nOffset == 0)
    pst->wStatus = stHeader.wStatus;
  if (!pst->bLastSeen)
    return MODE6_PENDING;
  // Stored pieces never overlap and all end within nEnd, so their sizes add up to nEnd only when
  // the range is covered. Example: 468 bytes at 0 with more set, then 100 bytes at 468 without it,
  // give nEnd 568 and 568 covered, so the second returns complete.
  size_t nCovered = 0;
  for (const tstMode6Reassembly::tstPiece &stPiece : pst->astPieces)
    nCovered += stPiece.strData.size();
  return nCovered == pst->nEnd ? MODE6_COMPLETE : MODE6_PENDING;
}

std::string Mode6Data(const tstMode6Reassembly *pst) {
  // Sorting pointers orders the pieces by offset without moving their data.
  std::vector<const tstMode6Reassembly::tstPiece *> apstPieces;
  for (const tstMode6Reassembly::tstPiece &stPiece : pst->astPieces)
    apstPieces.push_back(&stPiece);
  std::sort(apstPieces.begin(), apstPieces.end(),
            [](const auto *pA, const auto *pB) { return pA->wOffset < pB->wOffset; });
  std::string strData;
  for (const tstMode6Reassembly::tstPiece *pstPiece : apstPieces) {
    // Before completion only the contiguous start comes back.
    if (pstPiece->wOffset != strData.size())
      break; /* a gap: only the contiguous start */
    strData += pstPiece->strData;
  }
  return strData;
}

// Each call resumes at nPos and stops at nLen or a NUL. Example: for a=1, b="x y" z, c the calls
// yield a with 1, b with x y (the z is skipped), c with an empty value, then false.
bool Mode6NextVar(tstMode6VarCursor *pst, std::string *pstrName, std::string *pstrValue) {
  pstrName->clear();
  pstrValue->clear();
  const char *psz = pst->pszData;
  size_t &nPos = pst->nPos;
  while (nPos < pst->nLen) {
    while (nPos < pst->nLen && (IsBlank(psz[nPos]) || psz[nPos] == ','))
      nPos++;
    if (nPos >= pst->nLen || psz[nPos] == '\0')
      return false;
    size_t nNameStart = nPos;
    // The name runs to '=', ',' or NUL and then loses trailing blanks.
    while (nPos < pst->nLen && psz[nPos] != '=' && psz[nPos] != ',' && psz[nPos] != '\0')
      nPos++;
    size_t nNameEnd = nPos;
    while (nNameEnd > nNameStart && IsBlank(psz[nNameEnd - 1]))
      nNameEnd--;
    // A longer name is cut to 64 characters, but the position still moves past all of it.
    std::string strName(psz + nNameStart, std::min(nNameEnd - nNameStart, NAME_MAX_LEN));
    std::string strValue;
    if (nPos < pst->nLen && psz[nPos] == '=') {
      nPos++;
      while (nPos < pst->nLen && (psz[nPos] == ' ' || psz[nPos] == '\t'))
        nPos++;
      // A quoted value may hold commas; it ends at the closing quote or a NUL and is cut to 256
      // characters.
      if (nPos < pst->nLen && psz[nPos] == '"') {
        nPos++;
        size_t nStart = nPos;
        while (nPos < pst->nLen && psz[nPos] != '"' && psz[nPos] != '\0')
          nPos++;
        strValue.assign(psz + nStart, std::min(nPos - nStart, VALUE_MAX_LEN));
        if (nPos < pst->nLen && psz[nPos] == '"')
          nPos++;
        /* anything up to the next separator belongs to nothing */
        while (nPos < pst->nLen && psz[nPos] != ',' && psz[nPos] != '\0')
          nPos++;
      } else {
        // An unquoted value runs to the next comma or NUL and loses trailing blanks.
        size_t nStart = nPos;
        while (nPos < pst->nLen && psz[nPos] != ',' && psz[nPos] != '\0')
          nPos++;
        size_t nEnd = nPos;
        while (nEnd > nStart && IsBlank(psz[nEnd - 1]))
          nEnd--;
        strValue.assign(psz + nStart, std::min(nEnd - nStart, VALUE_MAX_LEN));
      }
    }
    // An empty name, as in =5, is skipped and the walk goes on to the next pair.
    if (strName.empty())
      continue;
    *pstrName = strName;
    *pstrValue = strValue;
    return true;
  }
  return false;
}

// Scales by 1000 through the decimal exponent, without floating point. Example: 1.5 gives digits
// 15 with exponent -1, plus 3 is 2, so 1500; -0.0004 gives digits 4 with exponent -4, plus 3 is
// -1, and 4 / 10 truncates to 0.
bool Mode6DecodeMilli(const std::string &strValue, int32_t *plOut) {
  *plOut = 0;
  size_t n = 0;
  const size_t nLen = strValue.size();
  bool bNegative = false;
  if (n < nLen && (strValue[n] == '-' || strValue[n] == '+'))
    bNegative = strValue[n++] == '-';
  /* Significant digits (at most 19, beyond that only their count matters)
   * and the decimal exponent that goes with them. */
  int64_t llDigits = 0;
  int nDigits = 0;
  int nExponent = 0;
  bool bAny = false;
  bool bPoint = false;
  for (; n < nLen; n++) {
    const char c = strValue[n];
    if (c == '.' && !bPoint) {
      bPoint = true;
      continue;
    }
    if (c < '0' || c > '9')
      break;
    bAny = true;
    // Leading zeros add no digit; after the point each lowers the exponent.
    if (llDigits == 0 && c == '0') {
      if (bPoint)
        nExponent--;
      continue;
    }
    // After 18 significant digits further ones are dropped; before the point each still raises the
    // exponent by one.
    if (nDigits < 18) {
      llDigits = llDigits * 10 + (c - '0');
      nDigits++;
      if (bPoint)
        nExponent--;
    } else if (!bPoint) {
      nExponent++;
    }
  }
  if (!bAny)
    return false;
  if (n < nLen && (strValue[n] == 'e' || strValue[n] == 'E')) {
    n++;
    bool bExpNegative = false;
    if (n < nLen && (strValue[n] == '-' || strValue[n] == '+'))
      bExpNegative = strValue[n++] == '-';
    int nExp = 0;
    bool bExpDigits = false;
    for (; n < nLen && strValue[n] >= '0' && strValue[n] <= '9'; n++) {
      bExpDigits = true;
      // nExp stays below 10000, so it cannot overflow.
      if (nExp < 1000)
        nExp = nExp * 10 + (strValue[n] - '0');
    }
    if (!bExpDigits)
      return false;
    nExponent += bExpNegative ? -nExp : nExp;
  }
  // Any trailing character makes the text no number.
  if (n != nLen)
    return false;
  nExponent += 3; /* x 1000 */
  int64_t llResult = llDigits;
  if (llDigits != 0) {
    for (; nExponent > 0; nExponent--) {
      // Stops once the value passes INT32_MAX, which keeps the product far below the 64-bit limit.
      if (llResult > INT32_MAX) {
        break;
      }
      llResult *= 10;
    }
    for (; nExponent < 0 && llResult != 0; nExponent++)
      llResult /= 10;
  }
  // A negative text clamps to 2147483648, so the negation gives INT32_MIN.
  if (llResult > INT32_MAX)
    llResult = bNegative ? static_cast<int64_t>(INT32_MAX) + 1 : INT32_MAX;
  *plOut = static_cast<int32_t>(bNegative ? -llResult : llResult);
  return true;
}

uint32_t Mode6DecodeUnsigned(const std::string &strValue) {
  const size_t nLen = strValue.size();
  if (nLen == 0)
    return 0;
  uint32_t lBase = 10;
  size_t n = 0;
  // Example: 0x1F is 31 in base 16, 017 is 15 in base 8, a lone 0 is decimal 0; a bare 0x is read
  // as octal and fails at the x.
  if (nLen > 2 && strValue[0] == '0' && (strValue[1] == 'x' || strValue[1] == 'X')) {
    lBase = 16;
    n = 2;
  } else if (nLen > 1 && strValue[0] == '0') {
    lBase = 8;
    n = 1;
  }
  uint64_t llValue = 0;
  for (; n < nLen; n++) {
    const char c = strValue[n];
    uint32_t lDigit = 0;
    if (c >= '0' && c <= '9')
      lDigit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      lDigit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      lDigit = static_cast<uint32_t>(c - 'A' + 10);
    else
      return 0;
    // A digit too big for the base, such as 8 in 08, makes the value 0.
    if (lDigit >= lBase)
      return 0;
    llValue = llValue * lBase + lDigit;
    // Checked after each digit, so a value past 32 bits gives 0 instead of wrapping.
    if (llValue > UINT32_MAX)
      return 0;
  }
  return static_cast<uint32_t>(llValue);
}

bool Mode6DecodeAddress(const std::string &strValue, uint8_t *pbyAddress) {
  std::memset(pbyAddress, 0, 16);
  std::string strText = strValue;
  // Only what lies inside the brackets is kept, so anything after them, such as a port, is
  // dropped.
  if (strText.size() > 2 && strText.front() == '[') {
    size_t nClose = strText.find(']');
    if (nClose == std::string::npos)
      return false;
    strText = strText.substr(1, nClose - 1);
  }
  // A zone suffix such as %eth0 is cut before parsing.
  size_t nZone = strText.find('%');
  if (nZone != std::string::npos)
    strText.resize(nZone);
  if (strText.size() > 45)
    return false;
  struct in_addr stV4;
  // IPv4 is tried first and fills only the first 4 bytes; the rest stays zero from the memset.
  if (inet_pton(AF_INET, strText.c_str(), &stV4) == 1) {
    std::memcpy(pbyAddress, &stV4, 4);
    return true;
  }
  struct in6_addr stV6;
  if (inet_pton(AF_INET6, strText.c_str(), &stV6) == 1) {
    std::memcpy(pbyAddress, &stV6, 16);
    return true;
  }
  return false;
}

void Mode6ParseAssocList(const std::string &strData, std::vector<std::pair<uint16_t, uint16_t>> *pastOut) {
  pastOut->clear();
  const uint8_t *pby = reinterpret_cast<const uint8_t *>(strData.data());
  // Each record is 4 bytes, id then status, both big-endian; 1 to 3 trailing bytes are dropped.
  for (size_t n = 0; n + 4 <= strData.size(); n += 4)
    pastOut->emplace_back(Get16(pby + n), Get16(pby + n + 2));
}
