// Saving and the controls against the real MIB modules, the offset file and
// a shared buffer in the sandbox, driven in-process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "configdata.h"
#include "controls.h"
#include "dataofs.h"
#include "formparse.h"
#include "mibbind.h"
#include "request.h"
#include "save.h"
#include "tmpl.h"
#include "weblog.h"
#include "webtest_buffer.h"

namespace {

tstBackend stBackend{"ZEB", "/tmp/weblang", "/tmp/webdoc", "/tmp/webup/"};

class SaveEnv : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_EQ(PrintDataOffsetTo(MIBBIND_OFFSET_FILE), 0);
    LoadTestOffsets(MIBBIND_OFFSET_FILE);
    TestOwner() = new CConfigData();
    ASSERT_TRUE(TestOwner()->CreateConfigDataBuffer(true));
    ASSERT_TRUE(MibBindAttachBuffer());
    ASSERT_TRUE(CreateBindTables(MIBBIND_WEB));
    ASSERT_EQ(LoadOffsetHashTable(), 1);
    struct tree *pstHead = MibBindReadModule("ZEB");
    ASSERT_NE(pstHead, nullptr);
    struct tree *pstEnterprise = MibBindEnterpriseNode(pstHead);
    ASSERT_NE(pstEnterprise, nullptr);
    LoadOIDs(pstEnterprise, "ZEB", MIBBIND_WEB, nullptr);
    LoadOIDs(pstEnterprise, "KIRO-COMMON", MIBBIND_WEB, nullptr);
    mkdir("/tmp/webdoc", 0755);
    mkdir("/tmp/webdoc/cfg", 0755);
    mkdir("/tmp/weblang", 0755);
    std::ofstream("/tmp/weblang/Language0.res")
        << "[LANG]\nRedirectCounter=Wait %s seconds\nNoAutoRedirectInfo=Go to %s\n"
           "[ALARMTEXT]\nBit0=Receiver <fail>\nBit9=NTP lost\n";
    SetWebLogPath("/tmp/web.log");
    nBackupWaitSeconds = 0;
  }
  void TearDown() override {
    shutdown_tools();
    MibBindDetachBuffer();
    TestOwner()->oDataBuffer.DestroyDataBuffer();
    delete TestOwner();
  }
};

const ::testing::Environment *pstEnv = ::testing::AddGlobalTestEnvironment(new SaveEnv);

std::string Bytes(std::initializer_list<int> l) {
  std::string s;
  for (int n : l)
    s += static_cast<char>(n);
  return s;
}

tstRequest Post(std::vector<tstFormField> vForm, int *pnResult) {
  tstRequest st;
  st.pstBackend = &stBackend;
  st.bTrustedPost = true;
  st.vForm = std::move(vForm);
  *pnResult = save_post(st);
  st.nSaveResult = *pnResult;
  return st;
}

int Render(tstRequest &st, const std::string &sTemplate) {
  std::string sDiag;
  return TmplRenderText("t.html", sTemplate.data(), sTemplate.size(), &sDiag, web_tag_callback, web_text_callback,
                        &st);
}

void ClearConfirms() {
  for (const char *psz : {"OFS_NTP_CHANGED", "OFS_GEN_CHANGED", "OFS_SNMP_CHANGED", "OFS_NW_CHANGED",
                          "OFS_MANTIME_CHANGED", "OFS_TIME_CHANGED"})
    Set(psz, std::string(1, '\0'));
}

TEST(WebSave, ValuesAreWrittenThenConfirmed) {
  ClearConfirms();
  Set("OFS_NTP_SERVER1", std::string(84 * 4, '\0'));
  int n = 0;
  tstRequest st = Post({{"zebNtpServerTable[2][5]", "1"}, {"__internal__foo", "x"}, {"kiroCommonSnmpLocation", "Lab 1"}},
                       &n);
  EXPECT_EQ(n, SAVE_OK) << st.sMessages;
  // Third row, column sub-identifier 6 (prefer): after address and 3 columns of 4.
  EXPECT_EQ(Get("OFS_NTP_SERVER1", 1, 2 * 84 + 64 + 12), Bytes({1}));
  EXPECT_EQ(CStr(Get("OFS_SNMP_LOCATION", 40)), "Lab 1");
  EXPECT_EQ(Get("OFS_NTP_CHANGED", 1), Bytes({1}));
  EXPECT_EQ(Get("OFS_SNMP_CHANGED", 1), Bytes({1}));
  // The same values again: nothing to confirm.
  ClearConfirms();
  st = Post({{"zebNtpServerTable[2][5]", "1"}, {"kiroCommonSnmpLocation", "Lab 1"}}, &n);
  EXPECT_EQ(n, SAVE_OK);
  EXPECT_EQ(Get("OFS_NTP_CHANGED", 1), Bytes({0}));
  EXPECT_EQ(Get("OFS_SNMP_CHANGED", 1), Bytes({0}));
  // A read-only node: a warning, and the rest still saves.
  st = Post({{"kiroCommonGeneralLastChange", "5"}, {"kiroCommonSnmpLocation", "Lab 2"}}, &n);
  EXPECT_EQ(n, SAVE_OK);
  EXPECT_NE(st.sMessages.find("<div class=\"usermessage-warn\">Warning: kiroCommonGeneralLastChange is not writable!</div>"),
            std::string::npos)
      << st.sMessages;
  EXPECT_EQ(CStr(Get("OFS_SNMP_LOCATION", 40)), "Lab 2");
}

TEST(WebSave, AnyBadFieldRefusesTheWholeForm) {
  static const std::string s40(40, 'a');
  struct {
    const char *pszName, *pszValue, *pszMessage;
  } astBad[] = {
      {"zebNtpServerTable[4][1]", "x.example.org", "Save error: Table col / row out of range!"},
      {"zebNtpServerTable[0][0]", "1", "Save error: Table col / row out of range!"},
      {"zebNtpServerTable[0][2]", "256", "{[SaveErrValueOutOfRange]} zebNtpServerMinPoll"},
      {"zebNtpServerTable[0][2]", "-1", "{[SaveErrValueOutOfRange]} zebNtpServerMinPoll"},
      {"zebNtpServerTable[0][2]", "5x", "{[SaveErrValueInvalid]} zebNtpServerMinPoll"},
      {"zebNtpServerTable[0][1]", "bad host!", "{[SaveErrValueInvalid]} zebNtpServerAddress"},
      {"kiroCommonSnmpLocation", s40.c_str(), "{[SaveErrValueOutOfRange]} kiroCommonSnmpLocation"},
      {"kiroCommonSnmpLocation", "tab\there", "{[SaveErrValueInvalid]} kiroCommonSnmpLocation"},
      {"kiroCommonNwIpV4", "192.168.1.300", "{[SaveErrValueInvalid]} kiroCommonNwIpV4"},
      {"kiroCommonNwIp1V6", "fe80::1::2", "{[SaveErrValueInvalid]} kiroCommonNwIp1V6"},
      {"kiroCommonNwHostname", "bad_host", "{[SaveErrValueInvalid]} kiroCommonNwHostname"},
      {"kiroCommonMailDest1", "no-at-sign", "{[SaveErrValueInvalid]} kiroCommonMailDest1"},
      {"zebManualTimeUtc", "25:00:00 01.01.27", "{[SaveErrValueInvalid]} zebManualTimeUtc"},
      {"kiroCommonSnmpMask", "01 02 03 04 05 06 07 08 09", "{[SaveErrValueOutOfRange]} kiroCommonSnmpMask"},
      {"kiroCommonSnmpMask", "0g", "{[SaveErrValueInvalid]} kiroCommonSnmpMask"},
      {"kiroCommonServiceHttpPort", "0", "{[SaveErrValueOutOfRange]} kiroCommonServiceHttpPort"},
      {"noSuchNode", "1", "Save error: Node not found!"},
  };
  for (const auto &stBad : astBad) {
    ClearConfirms();
    Set("OFS_SNMP_LOCATION", std::string(40, '\0'));
    int n = 0;
    tstRequest st = Post({{"kiroCommonSnmpLocation", "first"}, {stBad.pszName, stBad.pszValue}}, &n);
    EXPECT_EQ(n, SAVE_REFUSED) << stBad.pszName << "=" << stBad.pszValue;
    EXPECT_NE(st.sMessages.find(stBad.pszMessage), std::string::npos) << stBad.pszName << ": " << st.sMessages;
    EXPECT_EQ(CStr(Get("OFS_SNMP_LOCATION", 40)), "") << stBad.pszName;
    EXPECT_EQ(Get("OFS_SNMP_CHANGED", 1), Bytes({0})) << stBad.pszName;
  }
}

TEST(WebSave, ByteArraysAndNormalisedAddresses) {
  int n = 0;
  for (const char *psz : {"01 02 03 04 05 06 07 08", "0102030405060708"}) {
    Set("OFS_SNMP_MASK", std::string(8, '\0'));
    Post({{"kiroCommonSnmpMask", psz}}, &n);
    EXPECT_EQ(n, SAVE_OK) << psz;
    EXPECT_EQ(Get("OFS_SNMP_MASK", 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8})) << psz;
  }
  Post({{"kiroCommonNwIpV4", "192.168.001.010"}, {"kiroCommonNwIp1V6", "fe80::1"}}, &n);
  EXPECT_EQ(n, SAVE_OK);
  EXPECT_EQ(CStr(Get("OFS_NW_IP_V4", 64)), "192.168.1.10");
  EXPECT_EQ(CStr(Get("OFS_NW_IP1_V6", 64)), "fe80::1");
}

TEST(WebSave, SecretsStayUnlessChangedOrCleared) {
  Set("OFS_GEN_PASSWORD", std::string("old\0", 4));
  ClearConfirms();
  int n = 0;
  Post({{"kiroCommonPassword", ""}}, &n);
  EXPECT_EQ(n, SAVE_OK);
  EXPECT_EQ(CStr(Get("OFS_GEN_PASSWORD", 16)), "old");
  EXPECT_EQ(Get("OFS_GEN_CHANGED", 1), Bytes({0}));
  Post({{"kiroCommonPassword", "new"}}, &n);
  EXPECT_EQ(CStr(Get("OFS_GEN_PASSWORD", 16)), "new");
  EXPECT_EQ(Get("OFS_GEN_CHANGED", 1), Bytes({1}));
  Post({{"kiroCommonPassword", ""}, {"__internal__clear__kiroCommonPassword", "1"}}, &n);
  EXPECT_EQ(n, SAVE_OK);
  EXPECT_EQ(Get("OFS_GEN_PASSWORD", 16), std::string(16, '\0'));
  tstRequest st = Post({{"__internal__clear__kiroCommonSnmpLocation", "1"}}, &n);
  EXPECT_EQ(n, SAVE_REFUSED);
  // Rendering never shows a secret.
  Set("OFS_GEN_PASSWORD", std::string("visible?\0", 9));
  tstRequest stPage;
  stPage.pstBackend = &stBackend;
  ASSERT_EQ(Render(stPage, "<TMPL_VAR nodename=\"kiroCommonPassword\"><TMPL_VAR nodename=\"kiroCommonPassword\" "
                           "control=\"label\">"),
            0);
  EXPECT_EQ(stPage.sPage.find("visible"), std::string::npos) << stPage.sPage;
}

TEST(WebSave, ManualTimeIsNeverStale) {
  ClearConfirms();
  Set("OFS_MANTIME_UTC", std::string(20, '\0'));
  Set("OFS_MANTIME_DIFF", std::string(4, '\0'));
  int n = 0;
  // The time the page offered, sent back untouched, sets nothing.
  Post({{"zebManualTimeUtc", "10:00:00 01.02.26"}, {"__internal__shown__zebManualTimeUtc", "10:00:00 01.02.26"}}, &n);
  EXPECT_EQ(n, SAVE_OK);
  EXPECT_EQ(Get("OFS_MANTIME_CHANGED", 1), Bytes({0}));
  EXPECT_EQ(CStr(Get("OFS_MANTIME_UTC", 20)), "");
  // Time and correction in one form are refused.
  tstRequest st = Post({{"zebManualTimeUtc", "11:00:00 01.02.26"}, {"zebManualTimeShift", "500"}}, &n);
  EXPECT_EQ(n, SAVE_REFUSED);
  EXPECT_NE(st.sMessages.find("{[SaveErrTimeAndCorrection]}"), std::string::npos);
  EXPECT_EQ(Get("OFS_MANTIME_CHANGED", 1), Bytes({0}));
  // A correction alone: its value, and only the command 2 of the control.
  st = Post({{"zebManualTimeShift", "500"}}, &n);
  EXPECT_EQ(n, SAVE_OK);
  EXPECT_EQ(Get("OFS_MANTIME_DIFF", 4), Bytes({0xf4, 1, 0, 0}));
  EXPECT_EQ(Get("OFS_MANTIME_CHANGED", 1), Bytes({0}));
  ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"zebManualTimeShift\" control=\"timeCorrection\">"), 0);
  EXPECT_EQ(Get("OFS_MANTIME_CHANGED", 1), Bytes({2}));
  EXPECT_NE(st.sPage.find("value=\"0\" name=\"zebManualTimeShift\""), std::string::npos) << st.sPage;
  EXPECT_NE(st.sMessages.find("{[InfoTimeAdjusted]}"), std::string::npos);
  // A correction backwards is applied as well.
  Set("OFS_MANTIME_CHANGED", Bytes({0}));
  st = Post({{"zebManualTimeShift", "-250"}}, &n);
  ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"zebManualTimeShift\" control=\"timeCorrection\">"), 0);
  EXPECT_EQ(Get("OFS_MANTIME_DIFF", 4), Bytes({0x06, 0xff, 0xff, 0xff}));
  EXPECT_EQ(Get("OFS_MANTIME_CHANGED", 1), Bytes({2}));
  // An entered time is set with the command 1.
  ClearConfirms();
  Post({{"zebManualTimeUtc", "12:30:00 01.02.26"}, {"__internal__shown__zebManualTimeUtc", "10:00:00 01.02.26"}}, &n);
  EXPECT_EQ(CStr(Get("OFS_MANTIME_UTC", 20)), "12:30:00 01.02.26");
  EXPECT_EQ(Get("OFS_MANTIME_CHANGED", 1), Bytes({1}));
}

TEST(WebControls, ValueRenderings) {
  Set("OFS_TINFO_NTP_REACH", Bytes({7}));
  Set("OFS_TINFO_LASTDRIFT", Bytes({0x58, 2, 0, 0}));
  struct {
    std::string sTemplate, sExpect;
  } astCases[] = {
      {"<TMPL_VAR nodename=\"zebNtpReach\" control=\"sourceQuality\">", "<span class=\"label\">38% (7)</span>"},
      {"<TMPL_VAR nodename=\"zebLastDrift\" control=\"lastCorrDrift\">", "<span class=\"label\">-.---ppm</span>"},
      {"<TMPL_VAR nodename=\"zebNtpReach\">", "<span class=\"label\">7</span>"},
      {"<TMPL_VAR nodename=\"zebNtpReach\" control=\"label\" mask=\"7=seven;8=eight\">",
       "<span class=\"label\">seven</span>"},
      {"<TMPL_VAR nodename=\"kiroCommonServiceHttpPort\">",
       "numberranges=\"[{'low':1, 'high':65535}]\" /><span class=\"rangeinfo\">(1..65535)</span>"},
      {"<TMPL_VAR nodename=\"kiroCommonServiceSsh\" control=\"select\" mask=\"0={[Off]};1={[On]}\">",
       "<select name=\"kiroCommonServiceSsh\" ><option value=\"0\" selected=\"selected\" >{[Off]}</option>"
       "<option value=\"1\" >{[On]}</option></select>"},
      {"<TMPL_VAR control=\"httpModuleVersion\">", "V1.2.02 SWNbr 710077"},
      {"<TMPL_VAR nodename=\"zebNtpBroadcastTable\" control=\"ntpBroadcastServerCfgTbl\">",
       "<input type=\"text\" class=\"number_input\" value=\"0\" name=\"zebNtpBroadcastTable[1][4]\" "
       "numberranges=\"[{'low':0, 'high':65535}]\" />"},
      {"a<TMPL_VAR nodename=\"zebNtpBroadcastTable\" control=\"ntpServerCfgTbl\">b", "ab"},
      {"<TMPL_VAR control=\"unknownThing\">x", "x"},
  };
  for (const auto &stCase : astCases) {
    tstRequest st;
    st.pstBackend = &stBackend;
    ASSERT_EQ(Render(st, stCase.sTemplate), 0) << stCase.sTemplate;
    EXPECT_NE(st.sPage.find(stCase.sExpect), std::string::npos) << stCase.sTemplate << "\n" << st.sPage;
  }
  Set("OFS_TINFO_LASTDRIFT", Bytes({0x06, 0xff, 0xff, 0xff}));
  tstRequest st;
  st.pstBackend = &stBackend;
  ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"zebLastDrift\" control=\"lastCorrDrift\">"), 0);
  EXPECT_EQ(st.sPage, "<span class=\"label\">-0.250ppm</span>");
  // A table without its control aborts the page; so does an unknown node.
  EXPECT_EQ(Render(st, "<TMPL_VAR nodename=\"zebNtpServerTable\">"), -1);
  EXPECT_EQ(Render(st, "<TMPL_VAR nodename=\"noSuchNode\">"), -1);
}

TEST(WebControls, Alarms) {
  Set("OFS_AL_RELAY_MASK", Bytes({0xff, 0, 0, 0, 0, 0, 0, 0}));
  struct {
    std::string sAlarms, sExpectList, sExpectStatus;
  } astCases[] = {
      {Bytes({0, 0, 0, 0, 0, 0, 0, 0}), "<span class=\"noalarm\">({[NoActiveAlarms]})</span>", "sysStateNoAlarm"},
      {Bytes({1, 2, 0, 0, 0, 0, 0, 0}),
       "<span class=\"alarm\">Bit0: Receiver &lt;fail&gt;</span><br /><span class=\"alarm-masked\">Bit9: NTP lost "
       "({[Masked]})</span>",
       "sysStateAlarm"},
      {Bytes({0, 0, 4, 0, 0, 0, 0, 0}), "<span class=\"alarm-masked\">Bit18: &lt;{[NoTextAvailable]}&gt;</span>",
       "sysStateNoAlarm"},
  };
  for (const auto &stCase : astCases) {
    Set("OFS_ALSTATE_ALARMS", stCase.sAlarms);
    tstRequest st;
    st.pstBackend = &stBackend;
    ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"kiroCommonAlarmState\" control=\"activeAlarmsList\" "
                         "alarmMask=\"kiroCommonAlarmRelayMask\" langfiledir=\"/tmp/weblang\">|"
                         "<TMPL_VAR nodename=\"kiroCommonAlarmState\" control=\"sysStatus\" "
                         "alarmMask=\"kiroCommonAlarmRelayMask\">"),
              0);
    EXPECT_NE(st.sPage.find(stCase.sExpectList + "|"), std::string::npos) << st.sPage;
    EXPECT_NE(st.sPage.find(stCase.sExpectStatus), std::string::npos) << st.sPage;
  }
  tstRequest st;
  st.pstBackend = &stBackend;
  EXPECT_EQ(Render(st, "<TMPL_VAR nodename=\"kiroCommonAlarmState\" control=\"sysStatus\">"), -1);
  EXPECT_EQ(Render(st, "<TMPL_VAR nodename=\"kiroCommonAlarmState\" control=\"sysStatus\" "
                       "alarmMask=\"kiroCommonLanguage\">"),
            -1);
  st.sPage.clear();
  Set("OFS_SNMP_MASK", std::string(8, '\xff'));
  ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"kiroCommonSnmpMask\" control=\"alarmMask\" langfiledir=\"/tmp/weblang\">"),
            0);
  EXPECT_NE(st.sPage.find("value=\"ff ff ff ff ff ff ff ff\" name=\"kiroCommonSnmpMask\" maxlength=\"23\""),
            std::string::npos)
      << st.sPage;
}

TEST(WebControls, CommandsActOnAcceptedPostsOnly) {
  int n = 0;
  struct {
    std::vector<tstFormField> vForm;
    bool bTrusted;
    const char *pszWait;
    bool bWritten;
    const char *pszMessage;
  } astCases[] = {
      {{{"__internal__file__checksum_file", "/ram/update.checksum"}, {"__internal__file__rootfs", "/ram/update.rootfs"}},
       true, "120", true, "{[UpdateWarnung]}"},
      {{{"__internal__file__checksum_file", "/ram/update.checksum"}}, true, "10", false,
       "{[ErrNotAllReqFirmwareFilesSet]}"},
      {{{"__internal__file__checksum_file", "/ram/update.checksum"}, {"__internal__file__rootfs", "/ram/update.rootfs"}},
       false, "", false, ""},
  };
  for (const auto &stCase : astCases) {
    Set("OFS_SYSTEM_UPDATE", Bytes({0}));
    tstRequest st = Post(stCase.vForm, &n);
    st.bTrustedPost = stCase.bTrusted;
    st.nSaveResult = SAVE_OK;
    ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"kiroCommonSystemUpdate\" control=\"firmwareUpdate\">"), 0);
    EXPECT_EQ(st.sWaitTime, stCase.pszWait);
    EXPECT_EQ(Get("OFS_SYSTEM_UPDATE", 1), Bytes({stCase.bWritten ? 1 : 0}));
    EXPECT_NE((st.sPage + st.sMessages).find(stCase.pszMessage), std::string::npos) << st.sPage << st.sMessages;
    if (stCase.bTrusted) {
      EXPECT_EQ(st.nSaveResult, SAVE_NONE);
    }
  }
  // Autokey commands: the wait time follows the command; the redirect counts
  // down from it.
  struct {
    const char *pszCommand, *pszWait;
  } astAutokey[] = {{"export_iff_x", "10"}, {"gen_iff", "15"}, {"clear_keys", "5"}, {"something", "20"}};
  for (const auto &stCase : astAutokey) {
    tstRequest st = Post({{"__internal__autokey_cmd", stCase.pszCommand}}, &n);
    st.sLangFile = "/tmp/weblang/Language0.res";
    st.sHost = "zeb:8443";
    ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"zebNtpKeygenCommand\" control=\"autokeyCmdExecute\">"
                         "<TMPL_VAR control=\"waitAndRedirect\">"),
              0);
    EXPECT_EQ(st.sWaitTime, stCase.pszWait) << stCase.pszCommand;
    EXPECT_EQ(CStr(Get("OFS_NTP_KEYGEN_CMD", 50)), stCase.pszCommand);
    EXPECT_NE(st.sPage.find(std::string("<h1>Wait ") + stCase.pszWait + " seconds</h1>"), std::string::npos)
        << st.sPage;
    EXPECT_NE(st.sHeader.find(std::string("var count = ") + stCase.pszWait + ";"), std::string::npos);
  }
  tstRequest st = Post({{"__internal__autokey_cmd", "gen;rm -rf /"}}, &n);
  Set("OFS_NTP_KEYGEN_CMD", std::string(50, '\0'));
  ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"zebNtpKeygenCommand\" control=\"autokeyCmdExecute\">"), 0);
  EXPECT_NE(st.sMessages.find("Error: Cannot write autokey command!"), std::string::npos);
  EXPECT_EQ(CStr(Get("OFS_NTP_KEYGEN_CMD", 50)), "");
  // A foreign redirect target becomes a local page.
  st = Post({{"__internal__nextPageName", "https://evil.example/x"}}, &n);
  st.sHost = "zeb:8443";
  ASSERT_EQ(Render(st, "<TMPL_VAR control=\"waitAndRedirect\">"), 0);
  EXPECT_NE(st.sHeader.find("window.location = 'index.html'"), std::string::npos) << st.sHeader;
}

TEST(WebControls, UploadsGoToFixedNamesOnly) {
  mkdir("/tmp/webup", 0700);
  std::string sBody = "DATA";
  tstPostData stPost;
  stPost.vFiles.push_back({"__internal__file__ntpkeys", "../../etc/passwd", 0, 4});
  tstRequest st;
  st.pstBackend = &stBackend;
  ASSERT_EQ(StoreUploads(st, sBody.data(), stPost, stBackend.sUploadDir), 0);
  ASSERT_EQ(st.vForm.size(), 1u);
  EXPECT_EQ(st.vForm[0].sValue, "/tmp/webup/ntp.keys");
  std::ifstream in("/tmp/webup/ntp.keys");
  std::string s;
  in >> s;
  EXPECT_EQ(s, "DATA");
  // A link in place of the target is replaced, not followed.
  unlink("/tmp/webup/krsn.tbl");
  std::ofstream("/tmp/webup_victim") << "keep";
  ASSERT_EQ(symlink("/tmp/webup_victim", "/tmp/webup/krsn.tbl"), 0);
  tstPostData stLink;
  stLink.vFiles.push_back({"__internal__file__krsn", "krsn.tbl", 0, 4});
  ASSERT_EQ(StoreUploads(st, sBody.data(), stLink, stBackend.sUploadDir), 0);
  std::ifstream inVictim("/tmp/webup_victim");
  inVictim >> s;
  EXPECT_EQ(s, "keep");
  struct stat stStat {};
  ASSERT_EQ(lstat("/tmp/webup/krsn.tbl", &stStat), 0);
  EXPECT_TRUE(S_ISREG(stStat.st_mode));
  tstPostData stOther;
  stOther.vFiles.push_back({"zebhwtest", "zebhwtest", 0, 4});
  EXPECT_EQ(StoreUploads(st, sBody.data(), stOther, stBackend.sUploadDir), -1);
  EXPECT_NE(stat("/tmp/webup/zebhwtest", &stStat), 0);
}

} // namespace

namespace {

tstRequest PageRequest(std::vector<tstFormField> vForm = {}, bool bPost = false) {
  tstRequest st;
  st.pstBackend = &stBackend;
  st.vForm = std::move(vForm);
  st.bTrustedPost = bPost;
  st.sLangFile = "/tmp/weblang/Language0.res";
  return st;
}

TEST(WebControls, StatusAndFileRenderings) {
  mkdir("/tmp/webempty", 0755);
  std::ofstream("/tmp/webcontent.txt") << "line <1>\nline 2\n";
  Set("OFS_PROD_HW_CODE", Bytes({1, 2, 3, 4, 0, 0, 0, 0}));
  struct {
    std::string sTemplate, sExpect;
    int nResult;
  } astCases[] = {
      {"<TMPL_VAR nodename=\"kiroCommonHardwareCode\" control=\"sysType\">", "ZEB IT", 0},
      {"<TMPL_VAR control=\"dirList\" dir=\"/tmp/webempty/\">", "<p class=\"no-files-in-dir\">{[NoFilesFound]}</p>", 0},
      {"<TMPL_VAR control=\"fileContent\" filepath=\"/tmp/webcontent.txt\">", "line &lt;1&gt;\nline 2\n", 0},
      {"<TMPL_VAR control=\"fileContent\">", "", -1},
      {"<TMPL_VAR control=\"fileContent\" filepath=\"/tmp/none.txt\">", "", -1},
      {"<TMPL_VAR control=\"unixTs\">", "clock(\"destroy\")", 0},
      {"<TMPL_VAR nodename=\"kiroCommonSystemRestore\" control=\"restoreInternalDeviceBackup\" "
       "backupFile=\"/tmp/webnobackup\">",
       "<a href=\"javascript:alert('{[NoInternalBackupFileAvailable]}');\">{[RestoreLocalBackup]}...</a>", 0},
      {"<TMPL_VAR nodename=\"kiroCommonSystemRestore\" control=\"restoreInternalDeviceBackup\" "
       "backupFile=\"/tmp/webcontent.txt\">",
       "<form id=\"restoreForm\" action=\"backup_restore.html\" method=\"post\">", 0},
      {"<TMPL_VAR nodename=\"zebNtpAutokeyPassword\" control=\"autokeyCommandsLink\">",
       "<a href=\"javascript:alert('{[OnlyIfAutokeyPwSet]}');\">{[AutokeyConfCmds]}</a>", 0},
  };
  Set("OFS_NTP_AUTOKEY_PW", std::string(16, '\0'));
  for (const auto &stCase : astCases) {
    tstRequest st = PageRequest();
    EXPECT_EQ(Render(st, stCase.sTemplate), stCase.nResult) << stCase.sTemplate;
    EXPECT_NE((st.sPage + st.sHeader).find(stCase.sExpect), std::string::npos) << stCase.sTemplate << "\n" << st.sPage;
  }
  tstRequest st = PageRequest();
  ASSERT_EQ(Render(st, "<TMPL_VAR control=\"sysUpTime\">"), 0);
  EXPECT_TRUE(std::regex_match(st.sPage, std::regex("[0-9]+ \\{\\[Days?\\]\\}, [0-9]+ \\{\\[Hours?\\]\\}, [0-9]+ "
                                                    "\\{\\[Minutes?\\]\\}")))
      << st.sPage;
}

TEST(WebControls, LeapSecondDates) {
  time_t t = time(nullptr);
  struct tm stNow {};
  gmtime_r(&t, &stNow);
  int nYear = stNow.tm_year + 1900;
  bool bAfterJune = stNow.tm_mon > 5 || (stNow.tm_mon == 5 && stNow.tm_mday == 30 && stNow.tm_hour > 0) ||
                    (stNow.tm_mon == 5 && stNow.tm_mday > 30);
  char acFirst[16], acSecond[16];
  if (bAfterJune) {
    snprintf(acFirst, sizeof acFirst, "31.12.%02d", nYear % 100);
    snprintf(acSecond, sizeof acSecond, "30.06.%02d", (nYear + 1) % 100);
  } else {
    snprintf(acFirst, sizeof acFirst, "30.06.%02d", nYear % 100);
    snprintf(acSecond, sizeof acSecond, "31.12.%02d", nYear % 100);
  }
  Set("OFS_TIME_LEAP_SEC_DATE", std::string("00:00:00 ") + acSecond + std::string(20, '\0'));
  tstRequest st = PageRequest();
  ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"zebTimeLeapSecondDate\" control=\"leapSecondDate\">"), 0);
  EXPECT_EQ(st.sPage, std::string("<select name=\"zebTimeLeapSecondDate\" ><option value=\"00:00:00 ") + acFirst +
                          "\" >" + acFirst + "</option><option value=\"00:00:00 " + acSecond +
                          "\" selected=\"selected\" >" + acSecond + "</option></select>");
}

TEST(WebControls, BackupAndImportCommands) {
  // The backup command is written; the file did not change: refused.
  Set("OFS_SYSTEM_BACKUP", Bytes({0}));
  tstRequest st = PageRequest({{"__internal__createInternalBackp", "1"}}, true);
  ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"kiroCommonSystemBackup\" control=\"runInternalDeviceBackup\" "
                       "backupFile=\"/tmp/webcontent.txt\">"),
            0);
  EXPECT_EQ(Get("OFS_SYSTEM_BACKUP", 1), Bytes({1}));
  EXPECT_NE(st.sMessages.find("Error: Backup file not created!"), std::string::npos);
  EXPECT_EQ(st.nSaveResult, SAVE_NONE);
  // Without the backup file attribute.
  st = PageRequest({{"__internal__createInternalBackp", "1"}}, true);
  ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"kiroCommonSystemBackup\" control=\"runInternalDeviceBackup\">"), 0);
  EXPECT_NE(st.sMessages.find("Error: Backup file not defined!"), std::string::npos);
  // Key imports.
  Set("OFS_NTP_KEY_FILE_CMD", Bytes({0}));
  st = PageRequest({{"__internal__file__ntpkeys", "/ram/ntp.keys"}}, true);
  ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"zebNtpKeyFileCommand\" control=\"ntpKeysImportCmd\">"), 0);
  EXPECT_EQ(Get("OFS_NTP_KEY_FILE_CMD", 1), Bytes({1}));
  EXPECT_NE(st.sMessages.find("{[KeysFileImported]}"), std::string::npos);
  st = PageRequest({{"__internal__file__mvKey", "/ram/x"}, {"__internal__file__iffKey", "/ram/y"}}, true);
  ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"zebNtpKeygenCommand\" control=\"autokeyCmdImport\">"), 0);
  EXPECT_EQ(st.sMessages, "<div class=\"usermessage-info\">{[AutokeyIFFImported]}</div>"
                          "<div class=\"usermessage-info\">{[AutokeyMVImported]}</div>");
  EXPECT_EQ(CStr(Get("OFS_NTP_KEYGEN_CMD", 50)), "import_mv");
  // Nothing of this on a page that is only shown.
  Set("OFS_NTP_KEY_FILE_CMD", Bytes({0}));
  st = PageRequest({{"__internal__file__ntpkeys", "/ram/ntp.keys"}}, false);
  ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"zebNtpKeyFileCommand\" control=\"ntpKeysImportCmd\">"), 0);
  EXPECT_EQ(Get("OFS_NTP_KEY_FILE_CMD", 1), Bytes({0}));
}

} // namespace

namespace {

TEST(WebControls, SeasonSelect) {
  RefreshSeasonTables(); /* the twin's /etc/krsn.tbl and /etc/usersn.tbl */
  Set("OFS_GEN_LOC_TZ", Bytes({1}));
  tstRequest st = PageRequest();
  ASSERT_EQ(Render(st, "<TMPL_VAR nodename=\"kiroCommonLocalSeason\" control=\"tzSelect\">"), 0);
  EXPECT_EQ(st.sPage.rfind("<select name=\"kiroCommonLocalSeason\" >", 0), 0u) << st.sPage;
  EXPECT_TRUE(std::regex_search(st.sPage, std::regex("<option value=\"1\" selected=\"selected\" >01: [^<]+</option>")))
      << st.sPage;
  EXPECT_TRUE(std::regex_search(st.sPage, std::regex("<option value=\"0\" >00: [^<]+</option>")));
  size_t nFirst = st.sPage.find("selected=\"selected\"");
  EXPECT_EQ(st.sPage.find("selected=\"selected\"", nFirst + 1), std::string::npos);
}

} // namespace
