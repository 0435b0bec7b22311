// The daemon's path through the real shared segment and /etc inside a
// throwaway twin root: factory file as working file, fill, a front end's
// edit through a second attachment, save to /etc/zeb.conf and the copy for
// the shell users.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config_fixture.h"
#include "configcommand.h"
#include "dataofs.h"
#include "zebstate.h"

namespace {

// Runs only inside a twin root; the daemon's owner attachment creates the segment and a second
// attachment plays a front end.
TEST(ConfigInTwin, FillEditSaveThroughTheSegment) {
  ASSERT_TRUE(std::filesystem::exists("/etc/zeb.conf.init")) << "not inside a twin root";
  // The working file starts as a fresh copy of the factory file each run.
  std::filesystem::copy_file("/etc/zeb.conf.init", ZEB_CONFIG_FILE, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::create_directories("/tmp/zebhome/etc");
  SetConfigHomeCopy(ZEB_CONFIG_HOME_COPY);
  SetConfigVariant(ZEB_VARIANT_ZEB);
  ASSERT_EQ(OpenConfigFile(ZEB_CONFIG_FILE), 0);

  CConfigData *poOwner = new CConfigData();
  // true creates the segment as its owner; the front end below attaches with false.
  ASSERT_TRUE(poOwner->CreateConfigDataBuffer(true));
  poConfigData = poOwner;
  FillConfigData();

  CConfigData oFrontEnd;
  ASSERT_TRUE(oFrontEnd.CreateConfigDataBuffer(false));
  unsigned char abyText[64] = {0};
  // The address comes from the factory file through FillConfigData.
  oFrontEnd.GetConfigData(OFS_NW_IP_V4, abyText, sizeof(abyText), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(abyText), "192.168.46.46");
  unsigned char byValue = 0xEE;
  oFrontEnd.GetConfigByte(OFS_TIME_ESTRATUM, &byValue, 0);
  EXPECT_EQ(byValue, 16);

  std::memset(abyText, 0, sizeof(abyText));
  std::strcpy(reinterpret_cast<char *>(abyText), "ntp1.example");
  oFrontEnd.SetConfigData(OFS_NTP_SERVER1, abyText, sizeof(abyText), 0);
  // The changed flag marks the edit, which SaveNTPConfig then writes to the file.
  oFrontEnd.SetConfigByte(OFS_NTP_CHANGED, 1, 0);
  SaveNTPConfig();

  const std::string strSaved = ReadWholeFile(ZEB_CONFIG_FILE);
  // Saved names are lower case and the factory file's comments are gone.
  EXPECT_NE(strSaved.find("[timesource1]\nserver=ntp1.example\n"), std::string::npos);
  EXPECT_EQ(strSaved.find('#'), std::string::npos);
  EXPECT_EQ(ReadWholeFile(ZEB_CONFIG_HOME_COPY), strSaved);
  // The factory file itself is never written.
  EXPECT_EQ(ReadWholeFile("/etc/zeb.conf.init").find("ntp1.example"), std::string::npos);

  // The global is cleared before the owner is deleted, so nothing uses a freed object.
  poConfigData = nullptr;
  delete poOwner;
  CloseConfigFile();
}

// A front end's NTP change through the real segment is stored and announced
// by the very next pass of the command steps.
TEST(ConfigInTwin, NtpChangeAppliedInOnePass) {
  std::filesystem::copy_file("/etc/zeb.conf.init", ZEB_CONFIG_FILE, std::filesystem::copy_options::overwrite_existing);
  // No copy for the shell users in this test.
  SetConfigHomeCopy(nullptr);
  ASSERT_EQ(OpenConfigFile(ZEB_CONFIG_FILE), 0);
  CConfigData *poOwner = new CConfigData();
  ASSERT_TRUE(poOwner->CreateConfigDataBuffer(true));
  poConfigData = poOwner;
  FillConfigData();
  tstConfigureLoop stLoop;
  InitConfigureLoop(&stLoop);
  // Change word and log are reset, so the checks below see only this pass.
  lConfigChanged.store(0);
  aConfigLog.clear();

  CConfigData oFrontEnd;
  ASSERT_TRUE(oFrontEnd.CreateConfigDataBuffer(false));
  unsigned char abyText[64] = {0};
  std::strcpy(reinterpret_cast<char *>(abyText), "pool.example");
  oFrontEnd.SetConfigData(OFS_NTP_SERVER2, abyText, sizeof(abyText), 0);
  oFrontEnd.SetConfigByte(OFS_NTP_CHANGED, 1, 0);
  // A single pass must pick up the flag, store, save and announce.
  ProcessCommandSteps(&stLoop);

  unsigned char byChanged = 9, byUpdate = 0;
  oFrontEnd.GetConfigByte(OFS_NTP_CHANGED, &byChanged, 0);
  oFrontEnd.GetConfigByte(OFS_NTP_UPDATE, &byUpdate, 0);
  // The changed flag is cleared and the update field reads 3 after a successful save.
  EXPECT_EQ(byChanged, 0);
  EXPECT_EQ(byUpdate, 3);
  EXPECT_EQ(lConfigChanged.load(), CFG_CHANGED_NTP);
  ASSERT_FALSE(aConfigLog.empty());
  // The log line is "level text" as PrintLogMsg records it, here level 6.
  EXPECT_EQ(aConfigLog.front(), "6 P_Configure: New ntp config");
  EXPECT_NE(ReadWholeFile(ZEB_CONFIG_FILE).find("[timesource2]\nserver=pool.example\n"), std::string::npos);

  poConfigData = nullptr;
  delete poOwner;
  CloseConfigFile();
}

} // namespace
