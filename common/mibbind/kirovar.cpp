// Access to shared-data fields through their bindings.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>

#include "configdata.h"
#include "mibbind.h"

namespace {

// Pairs the text form of a variable type with its numeric code for ParseVarType.
struct tstVarTypeName {
  const char *pszName;
  int nCode;
};

constexpr tstVarTypeName astVarTypes[] = {
    {"VARTYPE_STRING", VARTYPE_STRING},     {"VARTYPE_BYTE", VARTYPE_BYTE},
    {"VARTYPE_WORD", VARTYPE_WORD},         {"VARTYPE_DWORD", VARTYPE_DWORD},
    {"VARTYPE_QWORD", VARTYPE_QWORD},       {"VARTYPE_INTEGER", VARTYPE_INTEGER},
    {"VARTYPE_BYTEARR", VARTYPE_BYTEARR},   {"VARTYPE_WORDARR", VARTYPE_WORDARR},
    {"VARTYPE_DWORDARR", VARTYPE_DWORDARR}, {"VARTYPE_QWORDARR", VARTYPE_QWORDARR},
    {"VARTYPE_FLOAT", VARTYPE_FLOAT},       {"VARTYPE_STRUCTARR", VARTYPE_STRUCTARR},
    {"VARTYPE_SIGNED_BYTE", VARTYPE_SIGNED_BYTE},
};

// Holds the version text, which is served in place of segment data for every version offset.
constexpr int VERSION_AREA = 26;
unsigned char abyVersionArea[VERSION_AREA];

// Null until MibBindAttachBuffer succeeds. Every segment access and lock goes through it.
CConfigData *poBindData = nullptr;

bool IsVersionOffset(int nOffset) {
  return nOffset >= MIBBIND_VERSION_OFS_FIRST && nOffset <= MIBBIND_VERSION_OFS_LAST;
}

/* Bytes from pbyAddr to the end of the area it lies in (segment or version
 * text); -1 when it lies in neither. */
long BytesAvailable(const unsigned char *pbyAddr) {
  // Example: an address 20 bytes into the version area yields 6. Segment addresses yield the
  // distance to GetBufferSize().
  if (pbyAddr >= abyVersionArea && pbyAddr < abyVersionArea + VERSION_AREA)
    return abyVersionArea + VERSION_AREA - pbyAddr;
  if (poBindData != nullptr && poBindData->GetBufferAddr() != nullptr) {
    const unsigned char *pbyBase = poBindData->GetBufferAddr();
    if (pbyAddr >= pbyBase && pbyAddr < pbyBase + poBindData->GetBufferSize())
      return pbyBase + poBindData->GetBufferSize() - pbyAddr;
  }
  return -1;
}

// Without an attached buffer, the lock is treated as taken (0) and nothing is locked. Callers read
// any nonzero result as failure.
int Lock() { return poBindData != nullptr ? poBindData->LockSemaphor() : 0; }
void Unlock() {
  if (poBindData != nullptr)
    poBindData->UnlockSemaphor();
}

} // namespace

// Names must match exactly, case included; a null or unlisted name gives VARTYPE_UNKNOWN.
int ParseVarType(const char *pszName) {
  if (pszName == nullptr)
    return VARTYPE_UNKNOWN;
  for (const tstVarTypeName &st : astVarTypes) {
    if (std::strcmp(st.pszName, pszName) == 0)
      return st.nCode;
  }
  return VARTYPE_UNKNOWN;
}

// Repeated calls keep the first buffer. After a failure the object is deleted, so a later call
// tries again.
bool MibBindAttachBuffer() {
  if (poBindData != nullptr)
    return true;
  poBindData = new CConfigData();
  if (!poBindData->CreateConfigDataBuffer(false)) {
    delete poBindData;
    poBindData = nullptr;
    return false;
  }
  return true;
}

// After this, only version offsets still resolve in GetKiroVarAddr.
void MibBindDetachBuffer() {
  delete poBindData;
  poBindData = nullptr;
}

unsigned char *GetKiroVarAddr(int nOffset) {
  if (IsVersionOffset(nOffset)) {
    // The text is rewritten on each call and copied with its NUL into 26 bytes, so it must stay
    // shorter than 26 characters.
    std::memcpy(abyVersionArea, MIBBIND_VERSION_TEXT, std::strlen(MIBBIND_VERSION_TEXT) + 1);
    return abyVersionArea;
  }
  if (poBindData == nullptr || poBindData->GetBufferAddr() == nullptr)
    return nullptr;
  /* An offset outside the segment has no address. */
  if (nOffset < 0 || nOffset >= poBindData->GetBufferSize())
    return nullptr;
  return poBindData->GetBufferAddr() + nOffset;
}

int GetKiroVarSize(const unsigned char *pbyAddr, int nLength, int nVarType) {
  switch (nVarType) {
  case VARTYPE_STRING: {
    if (pbyAddr == nullptr)
      return nLength;
    // The scan stops at NUL, newline, the area end or nLength. Example: nLength 8 over "abc\0"
    // gives 3. An address outside both areas is bounded by nLength alone.
    long nCap = BytesAvailable(pbyAddr);
    if (nCap < 0)
      nCap = nLength > 0 ? nLength : 0;
    if (nLength > 0 && nLength < nCap)
      nCap = nLength;
    int nSize = 0;
    while (nSize < nCap && pbyAddr[nSize] != '\0' && pbyAddr[nSize] != '\n')
      ++nSize;
    return nSize;
  }
  case VARTYPE_BYTE:
  case VARTYPE_SIGNED_BYTE:
    return 1;
  case VARTYPE_WORD:
    return 2;
  case VARTYPE_DWORD:
  case VARTYPE_INTEGER:
  case VARTYPE_FLOAT:
    return 4;
  case VARTYPE_QWORD:
    return 8;
  case VARTYPE_BYTEARR:
  case VARTYPE_WORDARR:
  case VARTYPE_DWORDARR:
  case VARTYPE_QWORDARR:
  case VARTYPE_STRUCTARR:
    return nLength;
  default:
    return 0;
  }
}

int SetKiroVar(int nOffset, int nAsnType, int nLength, size_t nValueLen, const void *pValue) {
  unsigned char *pbyAddr = GetKiroVarAddr(nOffset);
  if (pbyAddr == nullptr || pValue == nullptr) {
    snmp_log(LOG_WARNING, "SNMP Kiro subagent: SetKiroVar failure.\n");
    return -1;
  }
  // Example: a 5-byte octet string needs 6 bytes. A 3-byte value copies 3, zeroes 2, then zeroes
  // byte 5.
  const bool bOddString = nAsnType == ASN_OCTET_STR && (nLength % 2) != 0;
  /* The whole write (and the terminating byte of an odd string field) must
   * lie inside the area the address belongs to. */
  long nNeeded = static_cast<long>(nLength) + (bOddString ? 1 : 0);
  if (nLength <= 0 || nNeeded > BytesAvailable(pbyAddr)) {
    snmp_log(LOG_WARNING, "SNMP Kiro subagent: SetKiroVar failure.\n");
    return -1;
  }
  if (Lock() != 0) {
    snmp_log(LOG_WARNING, "SNMP Kiro subagent: SetKiroVar failure.\n");
    return -1;
  }
  // A value longer than the field is cut to nLength, and the rest of the field is zero-filled. The
  // warning below is logged only for odd strings.
  size_t nCopy = nValueLen < static_cast<size_t>(nLength) ? nValueLen : static_cast<size_t>(nLength);
  if (nCopy > 0)
    std::memcpy(pbyAddr, pValue, nCopy);
  std::memset(pbyAddr + nCopy, 0, static_cast<size_t>(nLength) - nCopy);
  if (bOddString)
    pbyAddr[nLength] = 0;
  Unlock();
  if (bOddString && nValueLen > static_cast<size_t>(nLength))
    snmp_log(LOG_WARNING, "SNMP Kiro subagent: SetKiroVar Data size too big.\n");
  return 0;
}

// Returns the masked bits as they were before clearing. Example: byte 0x05 with mask 0x04 returns
// 4 and leaves 0x01. The result is 0 to 255, so -1 stays distinct as the failure value.
int TestAndClearKiroBits(int nOffset, unsigned char byMask) {
  unsigned char *pbyAddr = GetKiroVarAddr(nOffset);
  if (pbyAddr == nullptr || BytesAvailable(pbyAddr) < 1 || Lock() != 0)
    return -1;
  const unsigned char bySet = static_cast<unsigned char>(*pbyAddr & byMask);
  *pbyAddr = static_cast<unsigned char>(*pbyAddr & ~byMask);
  Unlock();
  return bySet;
}

int ReadKiroVar(int nOffset, unsigned char *pbyDest, int nMax) {
  unsigned char *pbyAddr = GetKiroVarAddr(nOffset);
  if (pbyAddr == nullptr || pbyDest == nullptr || nMax < 0)
    return -1;
  long nAvail = BytesAvailable(pbyAddr);
  // Copies at most to the end of the area, so a version offset yields at most 26 bytes.
  int nCopy = nMax < nAvail ? nMax : static_cast<int>(nAvail);
  if (Lock() != 0)
    return -1;
  std::memcpy(pbyDest, pbyAddr, static_cast<size_t>(nCopy));
  Unlock();
  return nCopy;
}

/* Effective size of a bound field, measured under the lock. */
int GetKiroVarSizeLocked(const unsigned char *pbyAddr, int nLength, int nVarType) {
  // When the lock fails, a null address is measured instead, so strings report nLength without
  // reading unlocked memory.
  if (Lock() != 0)
    return GetKiroVarSize(nullptr, nLength, nVarType);
  int nSize = GetKiroVarSize(pbyAddr, nLength, nVarType);
  Unlock();
  return nSize;
}

long KiroVarBytesAvailable(const unsigned char *pbyAddr) { return BytesAvailable(pbyAddr); }
