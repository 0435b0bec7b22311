/*
 * Exercises the ini object of filehand: loading from disk, querying, updating, saving and reading
 * back what was saved. Each test writes its input into a fresh temporary directory, loads it
 * through LoadText, and compares either query results or the exact saved text from SavedText.
 * Section and key names are matched without regard to case and stored in lower case, while values
 * are kept byte for byte. tIni disposes each loaded object when it goes out of scope, also after a
 * failed ASSERT.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "filehand/mini.h"
#include "filehand/table.h"
#include "tempdir.h"

namespace {

struct tIni {
  ListStruct* pst;
  explicit tIni(ListStruct* p) : pst(p) {}
  // DisposeIniFile accepts null, as MissingFileGivesNull shows, so a failed load needs no special
  // case.
  ~tIni() { DisposeIniFile(pst); }
};

ListStruct* LoadText(const tTempDir& dir, const std::string& strText) {
  WriteText(dir.File("in.ini"), strText);
  return NewIniFileFromDisk(dir.File("in.ini").c_str());
}

std::string SavedText(const tTempDir& dir, const ListStruct* pstIni) {
  EXPECT_TRUE(SaveIniFile(pstIni, dir.File("out.ini").c_str()));
  return ReadText(dir.File("out.ini"));
}

struct tQueryCase {
  const char* pszFile;
  const char* pszSection;
  const char* pszKey;
  const char* pszExpected;  // null: not found
};

TEST(IniLoad, LineRules) {
  // Each row is one whole file and one query: the key is split at the first '=' and loses blanks
  // and case, while the value keeps its spaces; a trailing CR, leading blanks and a form feed
  // inside the key are dropped; lines starting with '#', with an empty key or without '=' add
  // nothing.
  const tQueryCase aCases[] = {
      {"[Sec]\nKey = Value \n", "SEC", "key", " Value "},
      {"[Sec]\r\nKey=V\r\n", "sec", "KEY", "V"},
      {"a=b=c\n", "", "a", "b=c"},
      {"  \tindented=1\n", "", "indented", "1"},
      {"k=\n", "", "k", ""},
      {"mid\fdle=1\n", "", "middle", "1"},
      {"#k=v\n", "", "#k", nullptr},
      {"=v\n", "", "", nullptr},
      {"k\n", "", "k", nullptr},
      {"[]\nk=1\n", "", "k", "1"},
      {"[ a ]  \nk=1\n", "a", "k", "1"},
      {"[x\nk=1\n", "", "k", "1"},
      {"[\xC4RGER]\nk=1\n", "\xE4rger", "K", "1"},
      {"[Sec]\nKey=1\n", "Sec", nullptr, nullptr},
  };
  // "[]" selects the unnamed section, "[ a ]" is trimmed to a, a line "[x" without its bracket is
  // no header, and the header byte 0xC4 matches the query byte 0xE4, as in the case table tested
  // in pchar_test.
  for (const tQueryCase& stCase : aCases) {
    tTempDir dir;
    tIni ini(LoadText(dir, stCase.pszFile));
    ASSERT_NE(ini.pst, nullptr) << stCase.pszFile;
    const char* pszValue = QueryIniFile(ini.pst, stCase.pszSection, stCase.pszKey);
    if (stCase.pszExpected == nullptr) {
      EXPECT_EQ(pszValue, nullptr) << stCase.pszFile;
    } else {
      ASSERT_NE(pszValue, nullptr) << stCase.pszFile;
      EXPECT_STREQ(pszValue, stCase.pszExpected) << stCase.pszFile;
    }
  }
  // A null object gives null.
  EXPECT_EQ(QueryIniFile(nullptr, "a", "b"), nullptr);
}

TEST(IniLoad, RepeatedSectionsAndKeysMergeAndSaveAsOneBlock) {
  tTempDir dir;
  tIni ini(LoadText(dir,
                    "a=1\n"
                    "# comment\n"
                    "[x]\nk1=1\nx=1\n"
                    "[Y]\ny=1\n"
                    "[X]\nk2=2\nX=2\n"));
  ASSERT_NE(ini.pst, nullptr);
  // Five entries: a, k1, x, k2 and y; x=1 and X=2 count once, as do the headers [x] and [X].
  EXPECT_EQ(IniFileEntryCount(ini.pst), 5);
  // The comment line is not saved; [X] merges into [x], X=2 overwrites x=1 in its place and k2
  // follows; each section ends with a blank line.
  EXPECT_EQ(SavedText(dir, ini.pst),
            "a=1\n\n"
            "[x]\nk1=1\nx=2\nk2=2\n\n"
            "[y]\ny=1\n\n");
}

TEST(IniLoad, MissingFileGivesNull) {
  tTempDir dir;
  EXPECT_EQ(NewIniFileFromDisk(dir.File("nothing").c_str()), nullptr);
  // Disposing null is accepted.
  DisposeIniFile(nullptr);
}

TEST(IniUpdate, NamesAreCaseInsensitiveAndNewOnesGoToTheEnd) {
  tTempDir dir;
  tIni ini(LoadText(dir, "[NW_SERVICES]\nSSH_Mode=1\n[other]\no=1\n"));
  ASSERT_TRUE(UpdateIniFile(ini.pst, "nw_services", "Telnet_Mode", "0"));
  ASSERT_TRUE(UpdateIniFile(ini.pst, "NW_Services", "SSH_MODE", "Keep Case"));
  ASSERT_TRUE(UpdateIniFile(ini.pst, "New", "k", ""));
  ASSERT_NE(QueryIniFile(ini.pst, "NW_SERVICES", "Telnet_mode"), nullptr);
  EXPECT_STREQ(QueryIniFile(ini.pst, "NW_SERVICES", "Telnet_mode"), "0");
  // Names come out in lower case; the updated SSH key keeps its place, Telnet_Mode is appended
  // after it, and the new section goes last with its empty value.
  EXPECT_EQ(SavedText(dir, ini.pst),
            "[nw_services]\nssh_mode=Keep Case\ntelnet_mode=0\n\n"
            "[other]\no=1\n\n"
            "[new]\nk=\n\n");
}

TEST(IniUpdate, RefusesWhatCouldAddOrLoseALine) {
  tTempDir dir;
  tIni ini(LoadText(dir, "[s]\nk=old\n"));
  // Each row is section, key, value: CR, LF or form feed anywhere, an empty key, '=' in a key, a
  // key starting with '#', or a null key or value is refused.
  const char* aapszBad[][3] = {
      {"s", "k", "new\n[evil]"}, {"s", "k", "a\rb"},  {"s", "k", "a\fb"}, {"s\n", "k", "v"},
      {"s", "k\n", "v"},         {"s", "", "v"},      {"s", "a=b", "v"}, {"s", "#k", "v"},
      {"s", nullptr, "v"},       {"s", "k", nullptr},
  };
  for (auto& apsz : aapszBad) {
    EXPECT_FALSE(UpdateIniFile(ini.pst, apsz[0], apsz[1], apsz[2])) << (apsz[2] ? apsz[2] : "(null)");
  }
  EXPECT_STREQ(QueryIniFile(ini.pst, "s", "k"), "old");
  EXPECT_EQ(IniFileEntryCount(ini.pst), 1);
  // Two sections, the unnamed one and [s]: the refused update to section "s\n" left no new section
  // behind.
  EXPECT_EQ(TableSize(ini.pst), 2);  // unnamed section and [s], nothing added
}

TEST(IniSave, LayoutOfEmptySections) {
  tTempDir dir;
  tIni ini(NewIniFile());
  ASSERT_TRUE(UpdateIniFile(ini.pst, "empty", "k", "v"));
  tIni loaded(LoadText(dir, "[empty]\n[full]\nk=v\n"));
  // The empty section gets only its header, without the blank line that follows a section with
  // entries; the unnamed section, empty here, writes nothing.
  EXPECT_EQ(SavedText(dir, loaded.pst), "[empty]\n[full]\nk=v\n\n");
}

// Entries of the unnamed section are written before the first header
// wherever that section stands in the object, so that a reload keeps them
// outside the named sections.
TEST(IniSave, UnnamedSectionFirst) {
  tTempDir dir;
  tIni ini(NewIniFile());
  ASSERT_TRUE(UpdateIniFile(ini.pst, "first", "a", "1"));
  ASSERT_TRUE(UpdateIniFile(ini.pst, "", "top", "2"));
  ASSERT_TRUE(UpdateIniFile(ini.pst, "second", "b", "3"));
  // A null section name reaches the same unnamed section as the empty name.
  ASSERT_TRUE(UpdateIniFile(ini.pst, nullptr, "more", "4"));
  EXPECT_EQ(SavedText(dir, ini.pst), "top=2\nmore=4\n\n[first]\na=1\n\n[second]\nb=3\n\n");
  tIni back(NewIniFileFromDisk(dir.File("out.ini").c_str()));
  ASSERT_NE(back.pst, nullptr);
  EXPECT_STREQ(QueryIniFile(back.pst, "", "top"), "2");
  EXPECT_STREQ(QueryIniFile(back.pst, "", "more"), "4");
  EXPECT_EQ(QueryIniFile(back.pst, "first", "top"), nullptr);
  EXPECT_EQ(QueryIniFile(back.pst, "second", "more"), nullptr);
}

TEST(IniSave, RoundTripKeepsEveryEntry) {
  tTempDir dir;
  tIni ini(NewIniFile());
  // n % 7 spreads the 50 keys over sec0 to sec6; each value has a leading space, '=', a tab and
  // '#', all of which must survive the round trip.
  for (int n = 0; n < 50; n++) {
    const std::string strSec = "sec" + std::to_string(n % 7);
    const std::string strKey = "Key" + std::to_string(n);
    const std::string strVal = " v=" + std::to_string(n * 31) + " \t#";
    ASSERT_TRUE(UpdateIniFile(ini.pst, strSec.c_str(), strKey.c_str(), strVal.c_str()));
  }
  ASSERT_TRUE(SaveIniFile(ini.pst, dir.File("rt.ini").c_str()));
  tIni back(NewIniFileFromDisk(dir.File("rt.ini").c_str()));
  ASSERT_NE(back.pst, nullptr);
  EXPECT_EQ(IniFileEntryCount(back.pst), 50);
  for (int n = 0; n < 50; n++) {
    // Queried in the other case, so matching after the reload also ignores case.
    const std::string strSec = "SEC" + std::to_string(n % 7);
    const std::string strKey = "key" + std::to_string(n);
    ASSERT_NE(QueryIniFile(back.pst, strSec.c_str(), strKey.c_str()), nullptr);
    EXPECT_EQ(std::string(QueryIniFile(back.pst, strSec.c_str(), strKey.c_str())),
              " v=" + std::to_string(n * 31) + " \t#");
  }
}

// Saving replaces the file in one step: the target of a link is replaced and
// the link stays, permissions are kept, and no temporary file is left over.
TEST(IniSave, ReplacesTheFileBehindALinkAndKeepsItsMode) {
  tTempDir dir;
  WriteText(dir.File("real.init"), "[network]\nhostname=old\n");
  chmod(dir.File("real.init").c_str(), 0640);
  ASSERT_EQ(symlink("real.init", dir.File("link.conf").c_str()), 0);
  tIni ini(NewIniFileFromDisk(dir.File("link.conf").c_str()));
  ASSERT_TRUE(UpdateIniFile(ini.pst, "NETWORK", "Hostname", "ZEB3D4E5F"));
  ASSERT_TRUE(SaveIniFile(ini.pst, dir.File("link.conf").c_str()));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.conf")));
  // The name is stored in lower case, and the file ends with the section's blank line.
  EXPECT_EQ(ReadText(dir.File("real.init")), "[network]\nhostname=ZEB3D4E5F\n\n");
  struct stat st;
  ASSERT_EQ(stat(dir.File("real.init").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  int nFiles = 0;
  // Only real.init and link.conf may remain.
  for (auto& entry : std::filesystem::directory_iterator(dir.strPath)) {
    (void)entry;
    nFiles++;
  }
  EXPECT_EQ(nFiles, 2);
}

TEST(IniSave, FailureLeavesTheOldFile) {
  tTempDir dir;
  tIni ini(NewIniFile());
  ASSERT_TRUE(UpdateIniFile(ini.pst, "s", "k", "v"));
  // A missing directory fails the save.
  EXPECT_FALSE(SaveIniFile(ini.pst, dir.File("no/such/dir.ini").c_str()));
  std::filesystem::create_directory(dir.File("ro"));
  WriteText(dir.File("ro/f.ini"), "old\n");
  // Only the directory becomes read-only; the file inside stays writable.
  chmod(dir.File("ro").c_str(), 0555);
  if (geteuid() != 0) {  // root may write anyway
    EXPECT_FALSE(SaveIniFile(ini.pst, dir.File("ro/f.ini").c_str()));
    EXPECT_EQ(ReadText(dir.File("ro/f.ini")), "old\n");
  }
  // Restores write access so the temporary directory can be removed.
  chmod(dir.File("ro").c_str(), 0755);
}

}  // namespace
