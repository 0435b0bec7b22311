/*
 * Pairs a CDataBuffer shared-memory segment with a CSemaphor so typed gets and sets run under the
 * semaphore. CreateConfigDataBuffer must succeed before any access; it makes the semaphore first
 * and the buffer only if that worked. Every accessor hands a lambda to Guarded, which locks, runs
 * it and unlocks unless bNoLock is non-zero.
 */
#include "configdata.h"

CConfigData::CConfigData() {}

// DestroyDataBuffer removes the segment only in the object that created it.
CConfigData::~CConfigData() {
  oDataBuffer.DestroyDataBuffer();
  oSemaphor.DestroySemaphor();
}

bool CConfigData::CreateConfigDataBuffer(bool bCreate) {
  if (!oSemaphor.CreateSemaphor(CONFIG_SEM_KEY, CONFIG_IPC_PERMS, bCreate))
    return false;
  return oDataBuffer.CreateDataBuffer(CONFIG_SHM_KEY, CONFIG_BUFFER_SIZE, CONFIG_IPC_PERMS, bCreate);
}

namespace {
/* Runs one access under the semaphore unless the caller already holds it. */
template <typename tFn> int Guarded(CSemaphor &oSem, unsigned char bNoLock, tFn fnAccess) {
  // Lock and unlock test the same bNoLock, so a call that locks also unlocks.
  if (bNoLock == 0)
    oSem.LockSemaphor();
  fnAccess();
  if (bNoLock == 0)
    oSem.UnlockSemaphor();
  // Returns 0 whatever happened; an out-of-range offset is absorbed by CDataBuffer, which reads 0
  // or drops the write.
  return 0;
}
} // namespace

int CConfigData::GetConfigByte(int nOffset, unsigned char *pbyOut, unsigned char bNoLock) {
  return Guarded(oSemaphor, bNoLock, [&] { *pbyOut = oDataBuffer.GetByteAt(nOffset); });
}

int CConfigData::GetConfigWord(int nOffset, unsigned short *pwOut, unsigned char bNoLock) {
  return Guarded(oSemaphor, bNoLock, [&] { *pwOut = oDataBuffer.GetWordAt(nOffset); });
}

int CConfigData::GetConfigLong(int nOffset, unsigned long *plOut, unsigned char bNoLock) {
  return Guarded(oSemaphor, bNoLock, [&] { *plOut = oDataBuffer.GetDWordAt(nOffset); });
}

int CConfigData::GetConfigData(int nOffset, unsigned char *pbyDest, int nLen, unsigned char bNoLock) {
  return Guarded(oSemaphor, bNoLock, [&] { oDataBuffer.GetBufferAt(nOffset, pbyDest, nLen); });
}

int CConfigData::SetConfigByte(int nOffset, unsigned char byValue, unsigned char bNoLock) {
  return Guarded(oSemaphor, bNoLock, [&] { oDataBuffer.SetByteAt(nOffset, byValue); });
}

int CConfigData::SetConfigWord(int nOffset, unsigned short wValue, unsigned char bNoLock) {
  return Guarded(oSemaphor, bNoLock, [&] { oDataBuffer.SetWordAt(nOffset, wValue); });
}

int CConfigData::SetConfigLong(int nOffset, unsigned long lValue, unsigned char bNoLock) {
  return Guarded(oSemaphor, bNoLock, [&] { oDataBuffer.SetDWordAt(nOffset, lValue); });
}

int CConfigData::SetConfigData(int nOffset, const unsigned char *pbySrc, int nLen, unsigned char bNoLock) {
  return Guarded(oSemaphor, bNoLock, [&] { oDataBuffer.SetBufferAt(nOffset, pbySrc, nLen); });
}
