/*
 * CSemaphor: one System V semaphore (number 0 of a set of one) used as the
 * mutex of the shared data buffer. SEM_UNDO lets the kernel release the lock
 * of a process that dies while holding it.
 */
#ifndef SEMAPHOR_H
#define SEMAPHOR_H

class CSemaphor {
public:
  CSemaphor();
  ~CSemaphor();

  bool CreateSemaphor(int nKey, int nPerms, bool bCreate);
  int InitSemaphor(int nValue);
  int LockSemaphor();
  int UnlockSemaphor();
  bool DestroySemaphor();

  int nSemId;
  bool bOwner;
};

#endif
