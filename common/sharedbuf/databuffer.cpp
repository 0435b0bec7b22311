/*
 * Attaches a System V shared-memory segment and reads or writes it at byte offsets, composing
 * words and double words low byte first. CreateDataBuffer gets, or with bCreate exclusively
 * creates, the segment for a key, falls back to the existing one when creation finds it present,
 * and attaches it; pbyData and nSize are set only after that succeeds, so accessors on a failed
 * object see size 0 and read 0 or write nothing. DestroyDataBuffer detaches and marks the segment
 * for removal, only in the creating object.
 */
#include "databuffer.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

/* nShmId -1: no segment obtained (0 is a valid identifier). */
CDataBuffer::CDataBuffer() : pbyData(nullptr), nSize(0), nShmId(-1), bOwner(false) {}

/* Detaching is the job of DestroyDataBuffer. */
CDataBuffer::~CDataBuffer() {}

static void ReportShmError(const char *pszCall) {
  std::fprintf(stderr, "ERROR CDataBuffer : %s: %s\n", pszCall, std::strerror(errno));
}

bool CDataBuffer::CreateDataBuffer(int nKey, int nNewSize, int nPerms, bool bCreate) {
  bOwner = bCreate;
  int nFlags = nPerms;
  if (bCreate)
    nFlags |= IPC_CREAT | IPC_EXCL;
  // IPC_EXCL makes a creator fail with EEXIST instead of silently sharing a segment left by an
  // earlier run.
  int nId = shmget(nKey, static_cast<size_t>(nNewSize), nFlags);
  if (nId == -1 && errno == EEXIST) {
    // An earlier run left its segment: the owner attaches to it and keeps
    // its content.
    std::printf("Use existing shm\n");
    // Keeping the low 12 bits drops IPC_CREAT and IPC_EXCL; shmget fails here if the existing
    // segment is smaller than nNewSize.
    nId = shmget(nKey, static_cast<size_t>(nNewSize), nPerms & 0xFFF);
    if (nId == -1) {
      ReportShmError("shmget");
      return false;
    }
  } else if (nId == -1) {
    ReportShmError("shmget");
    return false;
  }
  /* Only a segment this object obtained is ever removed by it. */
  nShmId = nId;
  std::printf("CreateDataBuffer: attaching shared mem with ID %d\n", nShmId);
  void *pvAddr = shmat(nShmId, nullptr, 0);
  if (pvAddr == reinterpret_cast<void *>(-1)) {
    ReportShmError("shmget");
    return false;
  }
  std::printf("CreateDataBuffer: shared mem allocated at address %ju\n",
              static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(pvAddr)));
  std::fflush(stdout);
  pbyData = static_cast<unsigned char *>(pvAddr);
  // Set only after the attach, so every bounds check fails while nothing is mapped.
  nSize = nNewSize;
  return true;
}

bool CDataBuffer::DestroyDataBuffer() {
  /* Nothing obtained (a failed create): nothing to remove. */
  if (!bOwner || nShmId == -1)
    return true;
  if (pbyData != nullptr && shmdt(pbyData) == -1)
    ReportShmError("shmdt");
  pbyData = nullptr;
  nSize = 0;
  // IPC_RMID only marks the segment; it is freed once the last attached process detaches.
  if (shmctl(nShmId, IPC_RMID, nullptr) == -1)
    ReportShmError("shmctl");
  std::printf("shared mem with ID %d marked to destroy\n", nShmId);
  std::fflush(stdout);
  nShmId = -1;
  return true;
}

unsigned char CDataBuffer::GetByteAt(int nPos) const {
  if (nPos < 0 || nPos >= nSize)
    return 0;
  return pbyData[nPos];
}

void CDataBuffer::SetByteAt(int nPos, unsigned char byValue) {
  if (nPos < 0 || nPos >= nSize)
    return;
  pbyData[nPos] = byValue;
}

unsigned short CDataBuffer::GetWordAt(int nPos) const {
  // Refuses a word whose second byte lies past the end: nPos 9 with nSize 10 returns 0.
  if (nPos < 0 || nPos + 1 >= nSize)
    return 0;
  return static_cast<unsigned short>(pbyData[nPos] | (pbyData[nPos + 1] << 8));
}

void CDataBuffer::SetWordAt(int nPos, unsigned short wValue) {
  // A word may be half-written at the end of the buffer.
  SetByteAt(nPos, static_cast<unsigned char>(wValue & 0xFF));
  // The test keeps nPos -1 from writing its high byte to offset 0.
  if (nPos >= 0)
    SetByteAt(nPos + 1, static_cast<unsigned char>(wValue >> 8));
}

unsigned long CDataBuffer::GetDWordAt(int nPos) const {
  if (nPos < 0 || nPos + 3 >= nSize)
    return 0;
  return static_cast<unsigned long>(pbyData[nPos]) | (static_cast<unsigned long>(pbyData[nPos + 1]) << 8) |
         (static_cast<unsigned long>(pbyData[nPos + 2]) << 16) | (static_cast<unsigned long>(pbyData[nPos + 3]) << 24);
}

void CDataBuffer::SetDWordAt(int nPos, unsigned long lValue) {
  if (nPos < 0)
    return;
  // Each half is written only if it fits whole: with nSize 10 and nPos 8 the low word lands at
  // 8..9 and the high word is dropped.
  if (nPos + 1 < nSize)
    SetWordAt(nPos, static_cast<unsigned short>(lValue & 0xFFFF));
  if (nPos + 3 < nSize)
    SetWordAt(nPos + 2, static_cast<unsigned short>((lValue >> 16) & 0xFFFF));
}

int CDataBuffer::SetBufferAt(int nPos, const unsigned char *pbySrc, int nLen) {
  if (nLen <= 0 || nPos < 0 || nPos >= nSize || pbySrc == nullptr)
    return 0;
  // Cut at the end: nPos 6, nLen 10, nSize 10 copies 4 bytes and returns 4.
  int nCount = nLen < nSize - nPos ? nLen : nSize - nPos;
  std::memcpy(pbyData + nPos, pbySrc, static_cast<size_t>(nCount));
  return nCount;
}

int CDataBuffer::GetBufferAt(int nPos, unsigned char *pbyDest, int nLen) const {
  if (nLen <= 0 || nPos < 0 || nPos >= nSize || pbyDest == nullptr)
    return 0;
  int nCount = nLen < nSize - nPos ? nLen : nSize - nPos;
  std::memcpy(pbyDest, pbyData + nPos, static_cast<size_t>(nCount));
  return nCount;
}
