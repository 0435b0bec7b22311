/*
 * Exercises WriteFileAtomic and its mode-forcing, link-replacing, option-taking and streaming
 * forms, each test in a fresh folder made by mkdtemp. Each result is checked through stat, lstat,
 * reading the file back and listing the folder. The tests cover the mode a new file gets against
 * the mode a replaced file keeps, writing through a symbolic link and writing in place of one.
 * They also check that a failing or impossible write returns -1 with errno set, keeps the old
 * content and leaves no extra folder entry behind.
 */
#include "atomicfile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char szDir[] = "/tmp/atomicfile.XXXXXX";
    // mkdtemp fills in the X's of szDir itself; the ASSERT ends SetUp on failure, so m_strDir is
    // never built from a null result.
    ASSERT_NE(mkdtemp(szDir), nullptr);
    m_strDir = szDir;
  }
  // The whole folder goes with a shell command, so anything a failed write left behind is removed
  // as well.
  void TearDown() override { std::system(("rm -rf " + m_strDir).c_str()); }
  std::string Path(const char *pszName) const { return m_strDir + "/" + pszName; }
  static std::string Read(const std::string &strPath) {
    std::ifstream in(strPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> v;
    DIR *pDir = opendir(m_strDir.c_str());
    // Names starting with '.' are kept unless they are exactly "." or "..", so a hidden temporary
    // file would still show up in the entry checks.
    while (dirent *pEnt = readdir(pDir))
      if (pEnt->d_name[0] != '.' || (std::string(pEnt->d_name) != "." && std::string(pEnt->d_name) != ".."))
        v.emplace_back(pEnt->d_name);
    closedir(pDir);
    return v;
  }
  std::string m_strDir;
};

TEST_F(AtomicFileTest, NewFileGetsModeAndReplacementKeepsIt) {
  const std::string strPath = Path("rtc.diff");
  ASSERT_EQ(WriteFileAtomic(strPath.c_str(), "12\n", 3, 0640), 0);
  struct stat st;
  ASSERT_EQ(stat(strPath.c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Read(strPath), "12\n");

  // Setting 0604 by hand before the second write shows that the mode argument (0600) is not
  // applied to a file that already exists: 0604 is expected afterwards.
  chmod(strPath.c_str(), 0604);
  ASSERT_EQ(WriteFileAtomic(strPath.c_str(), "345\n", 4, 0600), 0);
  ASSERT_EQ(stat(strPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u) << "the replaced file's mode is kept";
  EXPECT_EQ(Read(strPath), "345\n");
  // Only the target name may remain, so a temporary file made during the write must have been
  // renamed over it or removed.
  EXPECT_EQ(Entries(), std::vector<std::string>{"rtc.diff"}) << "no temporary file is left";
}

// The forcing forms give the file the mode asked for, replaced or new, and
// still keep a link pointing to the new file.
TEST_F(AtomicFileTest, ForcedModeReplacesTheOldMode) {
  const std::string strPath = Path("ntp.keys");
  ASSERT_EQ(WriteFileAtomic(strPath.c_str(), "old\n", 4, 0644), 0);
  ASSERT_EQ(symlink("ntp.keys", Path("keys.link").c_str()), 0);
  ASSERT_EQ(WriteFileAtomicMode(Path("keys.link").c_str(), "new\n", 4, 0600), 0);
  struct stat st;
  ASSERT_EQ(stat(strPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Read(strPath), "new\n");
  ASSERT_EQ(lstat(Path("keys.link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The callback writes into the open FILE and reports success when fputs returned a non-negative
  // value.
  auto fnWrite = [](FILE *pFile, void *) { return std::fputs("streamed\n", pFile) >= 0; };
  ASSERT_EQ(WriteFileAtomicStreamMode(strPath.c_str(), 0640, fnWrite, nullptr), 0);
  ASSERT_EQ(stat(strPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Read(strPath), "streamed\n");
}

// In a folder that others can write a planted link is replaced, never
// followed: what it points to keeps its content and mode.
TEST_F(AtomicFileTest, ReplaceLinkOptionNeverWritesThroughALink) {
  const std::string strVictim = Path("shadow");
  ASSERT_EQ(WriteFileAtomic(strVictim.c_str(), "secret\n", 7, 0600), 0);
  ASSERT_EQ(symlink(strVictim.c_str(), Path("copy").c_str()), 0);
  ASSERT_EQ(WriteFileAtomicBufferOpts(Path("copy").c_str(), "copy\n", 5, 0644, AF_FORCE_MODE | AF_REPLACE_LINK), 0);
  EXPECT_EQ(Read(strVictim), "secret\n");
  struct stat st;
  ASSERT_EQ(stat(strVictim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(lstat(Path("copy").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(Read(Path("copy")), "copy\n");
}

TEST_F(AtomicFileTest, LinkKeepsPointingToTheNewFile) {
  const std::string strReal = Path("real.conf");
  const std::string strLink = Path("link.conf");
  ASSERT_EQ(WriteFileAtomic(strReal.c_str(), "old", 3, 0644), 0);
  ASSERT_EQ(symlink("real.conf", strLink.c_str()), 0);
  ASSERT_EQ(WriteFileAtomic(strLink.c_str(), "new", 3, 0644), 0);
  struct stat st;
  ASSERT_EQ(lstat(strLink.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read(strReal), "new");
}

// Writes part of the content, then fails with ENOSPC, imitating a full disk; the test expects this
// errno to reach the caller unchanged.
bool FailAfterWriting(FILE *pFile, void *) {
  std::fputs("half", pFile);
  errno = ENOSPC;
  return false;
}

TEST_F(AtomicFileTest, FailedWriteLeavesOldFileAndNoTemporary) {
  const std::string strPath = Path("zeb.conf");
  ASSERT_EQ(WriteFileAtomic(strPath.c_str(), "whole", 5, 0644), 0);
  // Cleared first, so an ENOSPC seen afterwards can only have come from this call.
  errno = 0;
  EXPECT_EQ(WriteFileAtomicStream(strPath.c_str(), 0644, FailAfterWriting, nullptr), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(Read(strPath), "whole");
  EXPECT_EQ(Entries(), std::vector<std::string>{"zeb.conf"});
}

TEST_F(AtomicFileTest, MissingDirectoryFailsWithErrno) {
  // Two missing folder levels make the write fail before anything is created, with ENOENT.
  const std::string strPath = Path("no/such/file");
  errno = 0;
  EXPECT_EQ(WriteFileAtomic(strPath.c_str(), "x", 1, 0644), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
