/*
 * CConfigData: typed, semaphore-guarded access to the shared data buffer.
 * With bNoLock 0 every get or set takes and releases the semaphore by itself;
 * any other value runs without it (for a caller that already holds it).
 *
 * GetConfigLong/SetConfigLong move 32-bit values: a set stores the low 32 bits
 * of its argument, a get yields them zero-extended. Signed quantities are kept
 * in two's complement; read them back through a cast to int32_t.
 */
#ifndef CONFIGDATA_H
#define CONFIGDATA_H

#include "databuffer.h"
#include "dataofs.h"
#include "semaphor.h"
#include "shmconst.h"

class CConfigData {
public:
  CConfigData();
  ~CConfigData();

  bool CreateConfigDataBuffer(bool bCreate);

  unsigned char *GetBufferAddr() const { return oDataBuffer.GetBufferAddr(); }
  int GetBufferSize() const { return oDataBuffer.GetBufferSize(); }
  int LockSemaphor() { return oSemaphor.LockSemaphor(); }
  int UnlockSemaphor() { return oSemaphor.UnlockSemaphor(); }

  int GetConfigByte(int nOffset, unsigned char *pbyOut, unsigned char bNoLock);
  int GetConfigWord(int nOffset, unsigned short *pwOut, unsigned char bNoLock);
  int GetConfigLong(int nOffset, unsigned long *plOut, unsigned char bNoLock);
  int GetConfigData(int nOffset, unsigned char *pbyDest, int nLen, unsigned char bNoLock);
  int SetConfigByte(int nOffset, unsigned char byValue, unsigned char bNoLock);
  int SetConfigWord(int nOffset, unsigned short wValue, unsigned char bNoLock);
  int SetConfigLong(int nOffset, unsigned long lValue, unsigned char bNoLock);
  int SetConfigData(int nOffset, const unsigned char *pbySrc, int nLen, unsigned char bNoLock);

  CDataBuffer oDataBuffer;
  CSemaphor oSemaphor;
};

/* zebapp's one instance; null while the configuration thread has none. */
extern CConfigData *poConfigData;

#endif
