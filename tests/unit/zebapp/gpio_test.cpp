// The GPIO value files kept open by the daemon: another writer's change in
// place is seen through the kept descriptor, a removed or replaced file is
// opened anew, a line whose file is gone gets its error line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gpio.h"

namespace {

std::string ValuePath(int nLine) { return "/sys/class/gpio/gpio" + std::to_string(nLine) + "/value"; }

std::string ReadFile(const std::string &sPath) {
  std::ifstream oIn(sPath);
  return std::string((std::istreambuf_iterator<char>(oIn)), std::istreambuf_iterator<char>());
}

/* Replaces the file by a new one (a new inode), as a tool that writes a
 * temporary file and renames it would. */
void ReplaceFile(const std::string &sPath, const std::string &sText) {
  const std::string sTemp = sPath + ".new";
  std::ofstream(sTemp) << sText;
  ASSERT_EQ(std::rename(sTemp.c_str(), sPath.c_str()), 0);
}

/* Descriptors of this process open on the file (by the name the kernel
 * keeps for them). */
int OpenDescriptors(const std::string &sPath) {
  int nCount = 0;
  DIR *pDir = opendir("/proc/self/fd");
  if (pDir == nullptr)
    return -1;
  while (dirent *pst = readdir(pDir)) {
    char szTarget[256];
    const std::string sLink = std::string("/proc/self/fd/") + pst->d_name;
    ssize_t n = readlink(sLink.c_str(), szTarget, sizeof szTarget - 1);
    if (n > 0 && std::string(szTarget, static_cast<size_t>(n)).rfind(sPath, 0) == 0)
      ++nCount;
  }
  closedir(pDir);
  return nCount;
}

} // namespace

// The daemon reads and writes through one kept descriptor per line; every
// other writer (the twin's tools, the tests) writes in place, and each of
// their ways of doing so is seen at the next read.
TEST(GpioKept, ChangesInPlaceAreSeenThroughTheKeptDescriptor) {
  const std::string sPath = ValuePath(GPIO_RESET_BUTTON);
  std::ofstream(sPath) << "1\n";
  ASSERT_EQ(GetGPIOPinState(GPIO_RESET_BUTTON), 1);
  EXPECT_EQ(OpenDescriptors(sPath), 1);

  // a truncating writer (the shell's ">", a stream)
  std::ofstream(sPath) << "0\n";
  EXPECT_EQ(GetGPIOPinState(GPIO_RESET_BUTTON), 0);
  // a writer at offset 0 without truncating
  int nFd = open(sPath.c_str(), O_WRONLY);
  ASSERT_GE(nFd, 0);
  ASSERT_EQ(pwrite(nFd, "1", 1, 0), 1);
  EXPECT_EQ(GetGPIOPinState(GPIO_RESET_BUTTON), 1);
  ASSERT_EQ(ftruncate(nFd, 0), 0);
  ASSERT_EQ(pwrite(nFd, "0\n", 2, 0), 2);
  close(nFd);
  EXPECT_EQ(GetGPIOPinState(GPIO_RESET_BUTTON), 0);

  // the daemon's own writes reach the file and its reads see them
  const std::string sRelay = ValuePath(GPIO_ALARM_RELAY);
  std::ofstream(sRelay) << "0\n";
  for (int n = 0; n < 3; ++n) {
    ASSERT_EQ(SetGPIOPin(GPIO_ALARM_RELAY), 0);
    EXPECT_EQ(ReadFile(sRelay).substr(0, 1), "1");
    EXPECT_EQ(GetGPIOPinState(GPIO_ALARM_RELAY), 1);
    ASSERT_EQ(ClearGPIOPin(GPIO_ALARM_RELAY), 0);
    EXPECT_EQ(ReadFile(sRelay).substr(0, 1), "0");
    EXPECT_EQ(GetGPIOPinState(GPIO_ALARM_RELAY), 0);
  }
  // still one descriptor per line after many accesses
  EXPECT_EQ(OpenDescriptors(sPath), 1);
  EXPECT_EQ(OpenDescriptors(sRelay), 1);
}

// A file removed under the kept descriptor (a line unexported and exported
// again, a file replaced by rename) is opened anew: reads see the new file,
// writes land in it. With the file gone, the access reports the line's error
// line, and the line works again once the file is back.
TEST(GpioKept, AVanishedFileIsOpenedAnew) {
  const std::string sPath = ValuePath(GPIO_STATUS_LED);
  std::ofstream(sPath) << "1\n";
  ASSERT_EQ(GetGPIOPinState(GPIO_STATUS_LED), 1);

  ReplaceFile(sPath, "0\n");
  EXPECT_EQ(GetGPIOPinState(GPIO_STATUS_LED), 0);

  ReplaceFile(sPath, "0\n");
  ASSERT_EQ(SetGPIOPin(GPIO_STATUS_LED), 0);
  EXPECT_EQ(ReadFile(sPath).substr(0, 1), "1");

  ASSERT_EQ(std::remove(sPath.c_str()), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetGPIOPinState(GPIO_STATUS_LED), -1);
  EXPECT_EQ(SetGPIOPin(GPIO_STATUS_LED), -1);
  EXPECT_EQ(ClearGPIOPin(GPIO_STATUS_LED), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "GetGPIOPinState: Cannot open value file. 66\n"
                                                    "SetGPIOPin: Cannot open value file. 66\n"
                                                    "ClearGPIOPin: Cannot open value file. 66\n");
  EXPECT_EQ(OpenDescriptors(sPath), 0);

  std::ofstream(sPath) << "1\n";
  EXPECT_EQ(GetGPIOPinState(GPIO_STATUS_LED), 1);
  ASSERT_EQ(ClearGPIOPin(GPIO_STATUS_LED), 0);
  EXPECT_EQ(ReadFile(sPath).substr(0, 1), "0");
  EXPECT_EQ(OpenDescriptors(sPath), 1);
}

// Setting a line up again (export, direction) drops its kept descriptor: the
// export may have made a new value file.
TEST(GpioKept, InitOpensTheValueFileAnew) {
  const std::string sPath = ValuePath(GPIO_LINK_LED);
  std::ofstream(sPath) << "0\n";
  ASSERT_EQ(GetGPIOPinState(GPIO_LINK_LED), 0);
  ASSERT_EQ(OpenDescriptors(sPath), 1);
  ASSERT_EQ(InitGPIOPin(GPIO_LINK_LED, GPIO_DIR_OUT, 1), 0);
  EXPECT_EQ(OpenDescriptors(sPath), 0);
  std::ofstream(sPath) << "1\n";
  EXPECT_EQ(GetGPIOPinState(GPIO_LINK_LED), 1);
}
