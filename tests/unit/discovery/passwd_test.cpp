// SetZEBPasswd on fixture password files: only the "zeb" entry changes, its
// hash is strong and checks, a damaged file is recovered from the default.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "discfile.h"
#include "discovery.h"
#include "passwd.h"
#include "pwhash.h"
#include "testlog.h"

namespace {

// Longer than the recovery limit, with lines a line-by-line rewrite must
// keep byte for byte (a comment, an entry without fields, no final line feed
// is covered by a case below).
std::string PasswdFixture(const std::string &strZebField) {
  // "zebra" begins with "zeb", so the entry has to be matched by its whole name; ntp has an empty
  // field.
  std::string s = "root:x:0:0:root:/root:/bin/sh\n"
                  "# appliance accounts\n"
                  "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                  "zebra:abcdefghijklm:1001:100:not the system user:/home/zebra:/bin/sh\n"
                  "zeb:" + strZebField + ":1000:100:ZEB user:/tmp/zebhome:/zebapp/bin/zebmenu\n"
                  "httpd:x:33:33:web server:/var/www:/usr/sbin/nologin\n"
                  "ntp:x:104:104::/nonexistent:/usr/sbin/nologin\n";
  // Filler lines with distinct names are added until the text is at least 600 bytes.
  while (s.size() < 600)
    s += "filler" + std::to_string(s.size()) + ":x:2000:2000::/nonexistent:/usr/sbin/nologin\n";
  return s;
}

std::string ReadFile(const char *psz) {
  std::string s;
  ReadWholeFile(psz, &s);
  return s;
}

void WriteFile(const char *psz, const std::string &s) { ASSERT_EQ(WriteFileAtomic(psz, s, 0644), 0) << psz; }

std::string ZebField(const std::string &strPasswd) {
  // "\nzeb:" does not match an entry on the first line, which is why callers prepend "\n".
  const size_t n = strPasswd.find("\nzeb:");
  if (n == std::string::npos)
    return "";
  const size_t nStart = n + 5;
  // The field runs from after "zeb:" up to the next colon, so an empty field yields "".
  return strPasswd.substr(nStart, strPasswd.find(':', nStart) - nStart);
}

// Everything but the zeb field, to compare the rest of the file.
std::string WithoutZebField(const std::string &strPasswd) {
  std::string s = strPasswd;
  const std::string strField = ZebField(s);
  // The field is cut out and the "zeb:" and ":" around it stay, so two files compare equal when
  // only the hash differs.
  const size_t n = s.find("\nzeb:") + 5;
  return s.erase(n, strField.size());
}

class SetZEBPasswdTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test starts with an empty log and without the default or new files, so its recovery
    // path is chosen only by what it writes.
    CaughtLog().clear();
    unlink(PASSWD_DEFAULT_FILE);
    unlink(PASSWD_NEW_FILE);
    // Creates the zeb home the fixture names, and its etc directory.
    mkdir("/tmp/zebhome", 0755);
    mkdir("/tmp/zebhome/etc", 0755);
  }
};

} // namespace

TEST_F(SetZEBPasswdTest, OnlyTheZebEntryChangesAndTheMethodIsStrong) {
  struct tstCase {
    const char *pszName;
    std::string strOld;
    const char *pszPrefix;
  };
  // A weak, locked, shadow or empty field becomes SHA-512 ("$6$"); an existing SHA-512 with rounds
  // keeps its rounds, and yescrypt stays "$y$".
  const tstCase aCases[] = {
      {"DES", "ab01234567890", "$6$"},
      {"MD5", "$1$saltsalt$qjXMvbEw8oaL.CzflDugX/", "$6$"},
      {"locked", "!", "$6$"},
      {"shadow", "x", "$6$"},
      {"empty", "", "$6$"},
      {"SHA-512 with rounds", "$6$rounds=10000$abcdefgh$xyz", "$6$rounds=10000$"},
      {"yescrypt", "$y$j9T$abcdefghijklmnop$xyz", "$y$"},
  };
  for (const tstCase &c : aCases) {
    const std::string strBefore = PasswdFixture(c.strOld);
    WriteFile(PASSWD_FILE, strBefore);
    WriteFile(PASSWD_DEFAULT_FILE, strBefore);
    // The new password contains a colon and a space, which must survive hashing.
    char szPw[] = "n3w:Pass word";
    SetZEBPasswd(szPw);
    const std::string strAfter = ReadFile(PASSWD_FILE);
    const std::string strField = ZebField(strAfter);
    // rfind with start position 0 returns 0 only when the field starts with the prefix.
    EXPECT_EQ(strField.rfind(c.pszPrefix, 0), 0u) << c.pszName << ": " << strField;
    EXPECT_NE(strField, c.strOld) << c.pszName;
    EXPECT_TRUE(CheckPasswordHash("n3w:Pass word", strField.c_str())) << c.pszName;
    EXPECT_FALSE(CheckPasswordHash("n3w:Pass wort", strField.c_str())) << c.pszName;
    // Apart from the zeb hash, the file must stay byte for byte the same.
    EXPECT_EQ(WithoutZebField(strAfter), WithoutZebField(strBefore)) << c.pszName;
    // The temporary new file must be gone once the change is done.
    EXPECT_NE(access(PASSWD_NEW_FILE, F_OK), 0) << c.pszName;
    // The shell users' copy holds the lines beginning with "zeb".
    const std::string strHome = ReadFile(PASSWD_HOME_COPY);
    EXPECT_NE(strHome.find("zeb:" + strField + ":1000:"), std::string::npos) << c.pszName;
    // Only lines beginning with "zeb" are copied, so root's line must be absent.
    EXPECT_EQ(strHome.find("root:"), std::string::npos) << c.pszName;
  }
}

TEST_F(SetZEBPasswdTest, FreshSaltEveryTimeAndNoPasswordInTheLog) {
  WriteFile(PASSWD_FILE, PasswdFixture("$6$abcdefgh$xyz"));
  char szPw[] = "s3cretPW";
  SetZEBPasswd(szPw);
  const std::string strFirst = ZebField(ReadFile(PASSWD_FILE));
  SetZEBPasswd(szPw);
  const std::string strSecond = ZebField(ReadFile(PASSWD_FILE));
  // The same password hashed twice differs, which shows a new salt each time.
  EXPECT_NE(strFirst, strSecond);
  EXPECT_TRUE(CheckPasswordHash("s3cretPW", strSecond.c_str()));
  EXPECT_FALSE(LogHas("s3cretPW"));
}

TEST_F(SetZEBPasswdTest, ShortPasswdIsReplacedByTheDefaultFirst) {
  std::string strShort = "root:x:0:0:root:/root:/bin/sh\nzeb:old:1000:100::/tmp/zebhome:/bin/sh\n";
  // Padded to 300 bytes and ended with a line feed, this file counts as damaged, and the log calls
  // it empty.
  strShort.resize(300, '#');
  strShort += "\n";
  WriteFile(PASSWD_FILE, strShort);
  const std::string strDefault = PasswdFixture("ab01234567890");
  WriteFile(PASSWD_DEFAULT_FILE, strDefault);
  char szPw[] = "pw";
  SetZEBPasswd(szPw);
  EXPECT_TRUE(LogHas("SetZEBPasswd: passwd file empty -> recover"));
  const std::string strAfter = ReadFile(PASSWD_FILE);
  EXPECT_EQ(WithoutZebField(strAfter), WithoutZebField(strDefault));
  EXPECT_TRUE(CheckPasswordHash("pw", ZebField(strAfter).c_str()));
  // Recovery reads the default file and does not change it.
  EXPECT_EQ(ReadFile(PASSWD_DEFAULT_FILE), strDefault); // the default itself is kept
}

TEST_F(SetZEBPasswdTest, MissingFilesAreRecoveredOrCopied) {
  const std::string strFixture = PasswdFixture("x");
  // No passwd: recovered from the default.
  unlink(PASSWD_FILE);
  WriteFile(PASSWD_DEFAULT_FILE, strFixture);
  char szPw[] = "pw";
  SetZEBPasswd(szPw);
  EXPECT_TRUE(LogHas("SetZEBPasswd: no passwd file -> recover"));
  EXPECT_TRUE(CheckPasswordHash("pw", ZebField(ReadFile(PASSWD_FILE)).c_str()));

  // No default: the current file becomes it (before the change).
  CaughtLog().clear();
  unlink(PASSWD_DEFAULT_FILE);
  const std::string strBefore = ReadFile(PASSWD_FILE);
  char szPw2[] = "pw2";
  SetZEBPasswd(szPw2);
  EXPECT_TRUE(LogHas("SetZEBPasswd: no passwd.default file -> copy"));
  EXPECT_EQ(ReadFile(PASSWD_DEFAULT_FILE), strBefore);
  EXPECT_TRUE(CheckPasswordHash("pw2", ZebField(ReadFile(PASSWD_FILE)).c_str()));
}

TEST(PasswdText, RewriteKeepsEveryOtherByte) {
  struct tstCase {
    const char *pszName;
    std::string strIn;
    int nChanged;
  };
  const tstCase aCases[] = {
      {"no final line feed", "root:x:0:0::/:/bin/sh\nzeb:old:1:1::/:/bin/sh", 1},
      {"no zeb entry", "root:x:0:0::/:/bin/sh\nzebra:x:1:1::/:/bin/sh\n", 0},
      {"zeb without fields", "zeb\nroot:x:0:0::/:/bin/sh\n", 0},
      {"blank lines", "\n\nzeb::1:1::/:/bin/sh\n\n", 1},
  };
  for (const tstCase &c : aCases) {
    std::string strOut;
    // The result is the number of entries changed: "zebra" and a bare "zeb" without fields do not
    // match.
    EXPECT_EQ(RewritePasswdEntry(c.strIn, "zeb", "pw", &strOut), c.nChanged) << c.pszName;
    if (c.nChanged == 0) {
      // When nothing matches, the output is exactly the input.
      EXPECT_EQ(strOut, c.strIn) << c.pszName;
      continue;
    }
    // The "\n" prefix lets ZebField find a zeb entry on the first line; blank lines and a missing
    // final line feed are kept.
    EXPECT_EQ(WithoutZebField("\n" + strOut), WithoutZebField("\n" + c.strIn)) << c.pszName;
    EXPECT_TRUE(CheckPasswordHash("pw", ZebField("\n" + strOut).c_str())) << c.pszName;
  }
}
