// Segment and semaphore life cycle through CConfigData. Runs in its own IPC
// namespace, where the fixed keys belong to this test alone.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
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
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(bDone.load());
  oOwner.UnlockSemaphor();
  oReader.join();
  EXPECT_TRUE(bDone.load());
}
