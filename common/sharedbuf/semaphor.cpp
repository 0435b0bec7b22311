#include "semaphor.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
union tSemArg {
  int nVal;
  struct semid_ds *pstBuf;
  unsigned short *pwArray;
};

void ReportSemError(const char *pszWhat) {
  std::fprintf(stderr, "%s%s\n", pszWhat, std::strerror(errno));
}

int SemOp(int nSemId, short nOp) {
  struct sembuf stOp {};
  stOp.sem_num = 0;
  stOp.sem_op = nOp;
  stOp.sem_flg = SEM_UNDO;
  int nRet;
  // A signal arriving while the lock waits must not skip the operation:
  // the caller would then touch the buffer unlocked or unlock twice.
  do {
    nRet = semop(nSemId, &stOp, 1);
  } while (nRet == -1 && errno == EINTR);
  return nRet;
}
} // namespace

CSemaphor::CSemaphor() : nSemId(-1), bOwner(false) {}

CSemaphor::~CSemaphor() {
  if (nSemId != -1)
    DestroySemaphor();
}

bool CSemaphor::CreateSemaphor(int nKey, int nPerms, bool bCreate) {
  bOwner = bCreate;
  int nFlags = nPerms;
  if (bCreate)
    nFlags |= IPC_CREAT | IPC_EXCL;
  nSemId = semget(nKey, 1, nFlags);
  if (nSemId == -1 && errno == EEXIST)
    nSemId = semget(nKey, 1, nPerms & 0xFFF);
  if (nSemId == -1) {
    ReportSemError("ERROR CreateSemaphor : semget: ");
    nSemId = -1;
    return false;
  }
  // A restarted owner always starts with a free semaphore.
  if (bCreate && InitSemaphor(1) == -1) {
    ReportSemError("ERROR CreateSemaphor : semget: ");
    nSemId = -1;
    return false;
  }
  return true;
}

int CSemaphor::InitSemaphor(int nValue) {
  tSemArg unArg {};
  unArg.nVal = nValue;
  return semctl(nSemId, 0, SETVAL, unArg);
}

int CSemaphor::LockSemaphor() { return SemOp(nSemId, -1); }

int CSemaphor::UnlockSemaphor() { return SemOp(nSemId, 1); }

bool CSemaphor::DestroySemaphor() {
  /* Nothing obtained (a failed create): nothing to remove. */
  if (!bOwner || nSemId == -1)
    return true;
  if (semctl(nSemId, 0, IPC_RMID) == -1) {
    ReportSemError("ERROR DestroySemaphor : semctl: ");
    return false;
  }
  nSemId = -1;
  return true;
}
