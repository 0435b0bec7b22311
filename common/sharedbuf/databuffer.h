/*
 * CDataBuffer: one System V shared-memory segment, accessed byte by byte in
 * little-endian order whatever the host's order. Every access is bounded by
 * nSize: reads outside return 0 (or copy nothing), writes outside are dropped
 * or cut at the end.
 */
#ifndef DATABUFFER_H
#define DATABUFFER_H

class CDataBuffer {
public:
  CDataBuffer();
  ~CDataBuffer();

  unsigned char *GetBufferAddr() const { return pbyData; }
  int GetBufferSize() const { return nSize; }

  bool CreateDataBuffer(int nKey, int nSize, int nPerms, bool bCreate);
  bool DestroyDataBuffer();

  unsigned char GetByteAt(int nPos) const;
  void SetByteAt(int nPos, unsigned char byValue);
  unsigned short GetWordAt(int nPos) const;
  void SetWordAt(int nPos, unsigned short wValue);
  unsigned long GetDWordAt(int nPos) const;
  void SetDWordAt(int nPos, unsigned long lValue);
  int SetBufferAt(int nPos, const unsigned char *pbySrc, int nLen);
  int GetBufferAt(int nPos, unsigned char *pbyDest, int nLen) const;

  unsigned char *pbyData;
  int nSize;
  int nShmId; /* -1 while no segment is obtained */
  bool bOwner;
};

#endif
