// Segment and semaphore life cycle through CConfigData. Runs in its own IPC
// namespace, where the fixed keys belong to this test alone.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <pthread.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "configdata.h"

namespace {

int SemValue() {
  int nId = semget(CONFIG_SEM_KEY, 1, 0);
  return nId == -1 ? -1 : semctl(nId, 0, GETVAL);
}

bool SegmentExists() { return shmget(CONFIG_SHM_KEY, 0, 0) != -1; }

class IpcTest : public ::testing::Test {
protected:
  void TearDown() override {
    // Leave a clean namespace for the next case whatever happened.
    int nShm = shmget(CONFIG_SHM_KEY, 0, 0);
    if (nShm != -1)
      shmctl(nShm, IPC_RMID, nullptr);
    int nSem = semget(CONFIG_SEM_KEY, 1, 0);
    if (nSem != -1)
      semctl(nSem, 0, IPC_RMID);
  }
};

} // namespace

TEST_F(IpcTest, OwnerCreatesAndRemovesSegmentAndSemaphore) {
  {
    CConfigData oOwner;
    EXPECT_EQ(oOwner.GetBufferSize(), 0);
    ASSERT_TRUE(oOwner.CreateConfigDataBuffer(true));
    EXPECT_EQ(oOwner.GetBufferSize(), CONFIG_BUFFER_SIZE);
    ASSERT_NE(oOwner.GetBufferAddr(), nullptr);

    struct shmid_ds stShm {};
    ASSERT_EQ(shmctl(oOwner.oDataBuffer.nShmId, IPC_STAT, &stShm), 0);
    EXPECT_EQ(stShm.shm_segsz, static_cast<size_t>(CONFIG_BUFFER_SIZE));
    EXPECT_EQ(stShm.shm_perm.mode & 0777, 0666u);
    struct semid_ds stSem {};
    ASSERT_EQ(semctl(oOwner.oSemaphor.nSemId, 0, IPC_STAT, &stSem), 0);
    EXPECT_EQ(stSem.sem_perm.mode & 0777, 0666u);
    EXPECT_EQ(stSem.sem_nsems, 1u);
    EXPECT_EQ(SemValue(), 1);
  }
  EXPECT_FALSE(SegmentExists());
  EXPECT_EQ(semget(CONFIG_SEM_KEY, 1, 0), -1);
}

TEST_F(IpcTest, ClientSeesOwnerValuesAndNeverRemoves) {
  CConfigData oOwner;
  ASSERT_TRUE(oOwner.CreateConfigDataBuffer(true));
  ASSERT_EQ(oOwner.SetConfigLong(OFS_ZEB_STATE, 0x02000001UL, 0), 0);
  unsigned char abyName[20] = "ZEB-1234";
  oOwner.SetConfigData(OFS_PROD_PROD_NR, abyName, sizeof abyName, 0);
  {
    CConfigData oClient;
    ASSERT_TRUE(oClient.CreateConfigDataBuffer(false));
    unsigned long lState = 0;
    oClient.GetConfigLong(OFS_ZEB_STATE, &lState, 0);
    EXPECT_EQ(lState, 0x02000001UL);
    unsigned char abyRead[20] = {};
    oClient.GetConfigData(OFS_PROD_PROD_NR, abyRead, sizeof abyRead, 0);
    EXPECT_STREQ(reinterpret_cast<char *>(abyRead), "ZEB-1234");
    oClient.SetConfigByte(OFS_NTP_CHANGED, 1, 0);
    unsigned short w = 0;
    oClient.SetConfigWord(OFS_SERVICE_HTTP_PORT, 8080, 0);
    oOwner.GetConfigWord(OFS_SERVICE_HTTP_PORT, &w, 0);
    EXPECT_EQ(w, 8080);
  }
  EXPECT_TRUE(SegmentExists());
  EXPECT_EQ(SemValue(), 1);
  unsigned char by = 0;
  oOwner.GetConfigByte(OFS_NTP_CHANGED, &by, 0);
  EXPECT_EQ(by, 1);
}

TEST_F(IpcTest, AttachWithoutOwnerFailsAtTheSemaphore) {
  CConfigData oClient;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(oClient.CreateConfigDataBuffer(false));
  std::string sErr = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(sErr.find("ERROR CreateSemaphor : semget: "), std::string::npos);
  EXPECT_EQ(oClient.oSemaphor.nSemId, -1);
  EXPECT_EQ(oClient.GetBufferAddr(), nullptr);
  EXPECT_FALSE(SegmentExists());
}

TEST_F(IpcTest, SecondOwnerReusesSegmentAndFreesSemaphore) {
  // A first owner that died: its segment and a held semaphore stay behind.
  {
    CDataBuffer oOld;
    ASSERT_TRUE(oOld.CreateDataBuffer(CONFIG_SHM_KEY, CONFIG_BUFFER_SIZE, 0666, true));
    oOld.SetDWordAt(OFS_TINFO_DCF_SECCNT, 4711);
    CSemaphor oSem;
    ASSERT_TRUE(oSem.CreateSemaphor(CONFIG_SEM_KEY, 0666, false) || oSem.CreateSemaphor(CONFIG_SEM_KEY, 0666, true));
    oSem.bOwner = false; // keep it
    oSem.InitSemaphor(0);
    shmdt(oOld.pbyData);
  }
  ASSERT_EQ(SemValue(), 0);

  CConfigData oOwner;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(oOwner.CreateConfigDataBuffer(true));
  std::string sOut = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(sOut.find("Use existing shm\n"), std::string::npos);
  EXPECT_NE(sOut.find("CreateDataBuffer: attaching shared mem with ID "), std::string::npos);
  EXPECT_NE(sOut.find("CreateDataBuffer: shared mem allocated at address "), std::string::npos);
  EXPECT_EQ(SemValue(), 1);
  EXPECT_TRUE(oOwner.oDataBuffer.bOwner);
  unsigned long l = 0;
  oOwner.GetConfigLong(OFS_TINFO_DCF_SECCNT, &l, 0);
  EXPECT_EQ(l, 4711UL);
}

TEST_F(IpcTest, DestroyReportsTheRemoval) {
  auto *poData = new CConfigData;
  ASSERT_TRUE(poData->CreateConfigDataBuffer(true));
  int nId = poData->oDataBuffer.nShmId;
  ::testing::internal::CaptureStdout();
  delete poData;
  std::string sOut = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(sOut, "shared mem with ID " + std::to_string(nId) + " marked to destroy\n");
}

TEST_F(IpcTest, LockExcludesOtherAccessors) {
  CConfigData oOwner;
  ASSERT_TRUE(oOwner.CreateConfigDataBuffer(true));
  CConfigData oClient;
  ASSERT_TRUE(oClient.CreateConfigDataBuffer(false));
  // Two holders increment one counter under the lock (read and write without
  // locking again); a broken mutex loses increments.
  constexpr int nRounds = 3000;
  auto fnIncrement = [](CConfigData *po) {
    for (int n = 0; n < nRounds; ++n) {
      po->LockSemaphor();
      unsigned long l = 0;
      po->GetConfigLong(OFS_TINFO_DCF_SECCNT, &l, 1);
      po->SetConfigLong(OFS_TINFO_DCF_SECCNT, l + 1, 1);
      po->UnlockSemaphor();
    }
  };
  std::thread oA(fnIncrement, &oOwner);
  std::thread oB(fnIncrement, &oClient);
  oA.join();
  oB.join();
  unsigned long l = 0;
  oOwner.GetConfigLong(OFS_TINFO_DCF_SECCNT, &l, 0);
  EXPECT_EQ(l, static_cast<unsigned long>(2 * nRounds));
  EXPECT_EQ(SemValue(), 1);
}

TEST_F(IpcTest, HeldSemaphoreBlocksAnotherAccess) {
  CConfigData oOwner;
  ASSERT_TRUE(oOwner.CreateConfigDataBuffer(true));
  oOwner.LockSemaphor();
  EXPECT_EQ(SemValue(), 0);
  std::atomic<bool> bDone{false};
  std::thread oReader([&] {
    unsigned char by;
    oOwner.GetConfigByte(OFS_NW_LINK, &by, 0);
    bDone = true;
  });
  // The positive sign of the wait: the thread is counted as waiting in the
  // semaphore operation (generous bound), and has not got past it.
  bool bWaiting = false;
  for (int n = 0; n < 1000 && !bWaiting; n++) {
    bWaiting = semctl(oOwner.oSemaphor.nSemId, 0, GETNCNT) == 1;
    if (!bWaiting)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(bWaiting);
  EXPECT_FALSE(bDone.load());
  oOwner.UnlockSemaphor();
  oReader.join();
  EXPECT_TRUE(bDone.load());
}

// A leftover segment of another size under the key: the owner's create
// fails with the messages of the failed get, and the object removes nothing
// it did not obtain (not the leftover, not whatever segment has the
// identifier 0).
TEST_F(IpcTest, LeftoverSegmentOfAnotherSizeFailsAndRemovesNothing) {
  const int nOther = shmget(IPC_PRIVATE, 64, 0600);
  ASSERT_NE(nOther, -1);
  const int nLeftover = shmget(CONFIG_SHM_KEY, 100, IPC_CREAT | 0666);
  ASSERT_NE(nLeftover, -1);
  {
    auto *poData = new CConfigData;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(poData->CreateConfigDataBuffer(true));
    delete poData;
    const std::string sErr = ::testing::internal::GetCapturedStderr();
    const std::string sOut = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(sOut, "Use existing shm\n");
    EXPECT_EQ(sErr, std::string("ERROR CDataBuffer : shmget: ") + std::strerror(EINVAL) + "\n");
  }
  struct shmid_ds st {};
  EXPECT_EQ(shmctl(nLeftover, IPC_STAT, &st), 0) << "the leftover segment was removed";
  EXPECT_EQ(st.shm_segsz, 100u);
  EXPECT_EQ(st.shm_perm.mode & SHM_DEST, 0) << "the leftover segment was marked for removal";
  EXPECT_EQ(shmctl(nOther, IPC_STAT, &st), 0) << "segment " << nOther << " was removed";
  EXPECT_EQ(st.shm_perm.mode & SHM_DEST, 0);
  // The semaphore it created is its own and goes with it.
  EXPECT_EQ(semget(CONFIG_SEM_KEY, 1, 0), -1);
  shmctl(nOther, IPC_RMID, nullptr);
}

// A front end killed while it holds the lock: the kernel gives the lock back
// (SEM_UNDO), the owner and the other front ends go on.
TEST_F(IpcTest, FrontEndKilledWhileHoldingTheLock) {
  CConfigData oOwner;
  ASSERT_TRUE(oOwner.CreateConfigDataBuffer(true));
  int anPipe[2];
  ASSERT_EQ(pipe(anPipe), 0);
  const pid_t nPid = fork();
  ASSERT_NE(nPid, -1);
  if (nPid == 0) {
    CConfigData oFrontEnd;
    if (!oFrontEnd.CreateConfigDataBuffer(false))
      _exit(1);
    oFrontEnd.LockSemaphor();
    oFrontEnd.SetConfigByte(OFS_NTP_CHANGED, 1, 1);
    const char by = 'L';
    if (write(anPipe[1], &by, 1) != 1)
      _exit(1);
    for (;;)
      pause();
  }
  close(anPipe[1]);
  char by = 0;
  ASSERT_EQ(read(anPipe[0], &by, 1), 1) << "the front end did not take the lock";
  close(anPipe[0]);
  EXPECT_EQ(SemValue(), 0);
  ASSERT_EQ(kill(nPid, SIGKILL), 0);
  int nStatus = 0;
  ASSERT_EQ(waitpid(nPid, &nStatus, 0), nPid);
  ASSERT_TRUE(WIFSIGNALED(nStatus));
  // Checked before anyone waits for the lock, so a lost lock fails here
  // instead of hanging the test.
  ASSERT_EQ(SemValue(), 1) << "the dead front end's lock was not given back";
  unsigned char byRead = 0;
  oOwner.GetConfigByte(OFS_NTP_CHANGED, &byRead, 0);
  EXPECT_EQ(byRead, 1);
  CConfigData oOther;
  ASSERT_TRUE(oOther.CreateConfigDataBuffer(false));
  oOther.SetConfigByte(OFS_NTP_CHANGED, 2, 0);
  oOwner.GetConfigByte(OFS_NTP_CHANGED, &byRead, 0);
  EXPECT_EQ(byRead, 2);
  EXPECT_EQ(SemValue(), 1);
}

namespace {
std::atomic<int> nSignalsSeen{0};
void CountSignal(int) { nSignalsSeen++; }
} // namespace

// A signal that arrives while a thread waits for the lock does not let the
// thread past it: the access still waits for the holder and the lock count
// stays right.
TEST_F(IpcTest, SignalWhileWaitingForTheLock) {
  CConfigData oOwner;
  ASSERT_TRUE(oOwner.CreateConfigDataBuffer(true));
  struct sigaction stNew {}, stOld {};
  stNew.sa_handler = CountSignal;
  sigemptyset(&stNew.sa_mask);
  stNew.sa_flags = SA_RESTART; // semop is never restarted by the kernel
  ASSERT_EQ(sigaction(SIGUSR1, &stNew, &stOld), 0);
  nSignalsSeen = 0;
  const int nSemId = oOwner.oSemaphor.nSemId;

  oOwner.LockSemaphor();
  oOwner.SetConfigByte(OFS_NW_LINK, 5, 1);
  std::atomic<int> nRead{-1};
  std::thread oWaiter([&] {
    unsigned char by = 0;
    oOwner.GetConfigByte(OFS_NW_LINK, &by, 0);
    nRead = by;
  });
  // Until the thread waits in the semaphore operation.
  bool bWaiting = false;
  for (int n = 0; n < 1000 && !bWaiting; n++) {
    bWaiting = semctl(nSemId, 0, GETNCNT) == 1;
    if (!bWaiting)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(bWaiting);
  pthread_kill(oWaiter.native_handle(), SIGUSR1);
  for (int n = 0; n < 1000 && nSignalsSeen.load() == 0; n++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(nSignalsSeen.load(), 1);
  // The holder changes the field before it lets go: a waiter that waited
  // reads the new value.
  oOwner.SetConfigByte(OFS_NW_LINK, 7, 1);
  oOwner.UnlockSemaphor();
  oWaiter.join();
  sigaction(SIGUSR1, &stOld, nullptr);
  EXPECT_EQ(nRead.load(), 7);
  EXPECT_EQ(SemValue(), 1) << "the interrupted wait released a lock it never held";
}
