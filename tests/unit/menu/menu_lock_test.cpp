#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "menulock.h"

namespace {

/* The menu's instance lock: the holder is found exactly, a second taker is
 * refused, and the lock goes with its holder. */
TEST(MenuLock, HolderIsFoundAndSecondIsRefused) {
  char szDir[] = "/tmp/menulockXXXXXX";
  ASSERT_NE(mkdtemp(szDir), nullptr);
  const std::string strPath = std::string(szDir) + "/zebmenu.lock";
  EXPECT_EQ(MenuLockHolder(strPath.c_str()), 0); /* no file */

  int anPipe[2];
  ASSERT_EQ(pipe(anPipe), 0);
  const pid_t nChild = fork();
  ASSERT_NE(nChild, -1);
  if (nChild == 0) {
    const int nFd = MenuLockTake(strPath.c_str());
    const char c = nFd >= 0 ? 'y' : 'n';
    if (write(anPipe[1], &c, 1) != 1)
      _exit(2);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(anPipe[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(MenuLockHolder(strPath.c_str()), nChild);
  EXPECT_EQ(MenuLockTake(strPath.c_str()), -1);

  kill(nChild, SIGKILL);
  waitpid(nChild, nullptr, 0);
  EXPECT_EQ(MenuLockHolder(strPath.c_str()), 0);
  const int nFd = MenuLockTake(strPath.c_str());
  EXPECT_GE(nFd, 0);
  close(nFd);
  /* menus of every login use the file; a link is never followed */
  struct stat st {};
  ASSERT_EQ(stat(strPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  const std::string strLink = std::string(szDir) + "/link.lock";
  ASSERT_EQ(symlink(strPath.c_str(), strLink.c_str()), 0);
  EXPECT_EQ(MenuLockTake(strLink.c_str()), -2);
  unlink(strLink.c_str());
  EXPECT_EQ(MenuLockTake("/nonexistent-dir/zebmenu.lock"), -2);
  unlink(strPath.c_str());
  rmdir(szDir);
  close(anPipe[0]);
  close(anPipe[1]);
}

} // namespace
