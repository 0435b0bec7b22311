/*
 * Drives the menu's line handler from end to end. Each test feeds typed lines through ProcessData,
 * catches what the menu prints to standard output, and checks three things: the screen state in
 * g_stMenu, the message on the answer row and the fields in the configuration buffer. The fixture
 * creates one buffer for the whole suite and zeroes it before each test. It also loads the
 * language 0 menu tables and resets the menu globals, so every test starts on the main screen with
 * an empty configuration. AnswerOf pulls the last message written to row 18 out of the
 * escape-coded output, and the tables are cleared after each test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "configdata.h"
#include "dataofs.h"
#include "menudata.h"
#include "menustate.h"
#include "menutext.h"

namespace {

// Used to build the "ESC[row;colH" cursor sequences searched for below, and also typed as input,
// where it abandons an open entry.
const std::string ESC = "\x1b";

/* Row 18 (the answer line) as written by the last call: the text after the
 * last "\e[18;4H\e[2K". */
std::string AnswerOf(const std::string &strOut) {
  // Cursor to row 18, column 4, then clear the line; the answer text follows this mark.
  const std::string strMark = ESC + "[18;4H" + ESC + "[2K";
  // rfind, so that when one call prints several answers only the last one counts.
  const size_t n = strOut.rfind(strMark);
  if (n == std::string::npos)
    return "<none>";
  const size_t nStart = n + strMark.size();
  // The answer runs up to the next escape or to the end of the output; for example
  // "…ESC[18;4HESC[2KWrong value \"9\"ESC[20;1H" yields Wrong value "9".
  const size_t nEnd = strOut.find(ESC, nStart);
  return strOut.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
}

class MenuCommandTest : public ::testing::Test {
protected:
  // Runs once for the suite, so the buffer survives between tests and poMenuData keeps pointing at
  // it.
  static void SetUpTestSuite() {
    ASSERT_TRUE(oData.CreateConfigDataBuffer(true));
    poMenuData = &oData;
  }

  void SetUp() override {
    // Zeroing the whole buffer keeps fields written by one test, such as OFS_NTP_SERVER1, from
    // leaking into the next.
    std::memset(oData.GetBufferAddr(), 0, CONFIG_BUFFER_SIZE);
    // Type 0 selects the first title variant; TitleAndUnderlineOfBothVariants switches to 1
    // itself.
    byZEBType = 0;
    // Language 0 tables; the call returns 1 when they load.
    ASSERT_EQ(InitMenuTablesFrom(ZEB_LANG_PREFIX, 0), 1);
    ResetMenuGlobals();
    SetPromptNormal();
  }

  void TearDown() override { ClearMenuTables(); }

  /* Runs fn with standard output caught in a file; returns what it wrote. */
  template <typename tFn> std::string Capture(tFn fn) {
    // Flushing before the redirect keeps earlier buffered output out of the file, and flushing
    // after fn puts all of fn's output in the file before stdout is restored.
    std::fflush(stdout);
    char szPath[] = "/tmp/menuoutXXXXXX";
    const int nFd = mkstemp(szPath);
    // The duplicate of the real stdout is what dup2 puts back afterwards.
    const int nSaved = dup(STDOUT_FILENO);
    dup2(nFd, STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    dup2(nSaved, STDOUT_FILENO);
    close(nSaved);
    close(nFd);
    // The file is read back whole and then unlinked, so every call uses a fresh temporary file.
    std::ifstream ifs(szPath);
    std::stringstream ss;
    ss << ifs.rdbuf();
    unlink(szPath);
    return ss.str();
  }

  // nBad is passed to ProcessData unchanged; a nonzero value makes even a valid line be refused,
  // as the "5" case with 1 shows.
  std::string Line(const std::string &str, int nBad = 0) {
    return Capture([&] { ProcessData(str.c_str(), nBad); });
  }

  // Reads nWidth bytes of the text field at nOfs through MenuText into a 257-byte buffer.
  std::string Text(int nOfs, int nWidth) {
    char sz[257];
    MenuText(nOfs, nWidth, sz);
    return sz;
  }

  static CConfigData oData;
};

CConfigData MenuCommandTest::oData;

// The '=' run under the title is exactly as long as the title: 39 characters for type 0 and 45 for
// type 1.
TEST_F(MenuCommandTest, TitleAndUnderlineOfBothVariants) {
  std::string strOut = Capture([] { PrintMenu("MAIN_MENU"); });
  EXPECT_NE(strOut.find(ESC + "[2;4HNetwork Timeserver - ZEB  Kemra-Vold AG"), std::string::npos);
  EXPECT_NE(strOut.find(ESC + "[3;4H" + std::string(39, '=') + ESC), std::string::npos);
  byZEBType = 1;
  strOut = Capture([] { PrintMenu("MAIN_MENU"); });
  EXPECT_NE(strOut.find(ESC + "[2;4HNetwork Timeserver IT - ZEB IT  Kemra-Vold AG"), std::string::npos);
  EXPECT_NE(strOut.find(ESC + "[3;4H" + std::string(45, '=') + ESC), std::string::npos);
}

TEST_F(MenuCommandTest, EditNtpServerAndSave) {
  // Items 2, 2, 3 and 1 lead from the main screen to the server entry screen.
  Line("2");
  Line("2");
  Line("3");
  Line("1");
  EXPECT_EQ(g_stMenu.stState.eScreen, SCR_SERVER_ENTRY);
  // nEntry 1 means item 1 is open and the next line is its value.
  Line("1");
  EXPECT_EQ(g_stMenu.stState.nEntry, 1);
  // The value is both stored and redrawn at row 6, column 49.
  const std::string strOut = Line("ntp1.example.org");
  EXPECT_EQ(Text(OFS_NTP_SERVER1, 64), "ntp1.example.org");
  EXPECT_NE(strOut.find(ESC + "[6;49Hntp1.example.org"), std::string::npos);
  Line("2");
  // Item 2 with "6" stores minpoll 6.
  Line("6");
  EXPECT_EQ(MenuByte(OFS_NTP_SERVER_MINPOLL1), 6);
  Line("6");
  // Item 6 with "a" stores the key as 0xFFFF, the value ParseKeyNumber gives for auto.
  Line("a");
  EXPECT_EQ(MenuWord(OFS_NTP_SERVER_KEY1), 0xFFFF);
  // 98 marks the NTP group changed with 1 and returns to SCR_NTPSERVER.
  Line("98");
  EXPECT_EQ(MenuByte(OFS_NTP_CHANGED), 1);
  EXPECT_EQ(g_stMenu.stState.eScreen, SCR_NTPSERVER);
  /* server 2 is another field */
  Line("2");
  Line("1");
  Line("10.0.0.2");
  EXPECT_EQ(Text(OFS_NTP_SERVER2, 64), "10.0.0.2");
  EXPECT_EQ(Text(OFS_NTP_SERVER1, 64), "ntp1.example.org");
}

TEST_F(MenuCommandTest, InvalidValuesAndUnknownCommands) {
  // Trailing letters, an out-of-range number and a flagged line are all refused the same way.
  EXPECT_EQ(AnswerOf(Line("5x")), "Unknown command \"5x\"");
  EXPECT_EQ(AnswerOf(Line("100")), "Unknown command \"100\"");
  EXPECT_EQ(AnswerOf(Line("5", 1)), "Unknown command \"5\"");
  EXPECT_EQ(AnswerOf(Line("4")), "Unknown command \"4\"");
  // A leading blank is skipped the same way CheckNumber skips it.
  Line(" 2"); /* a leading blank still selects the item */
  EXPECT_EQ(g_stMenu.stState.eScreen, SCR_CONFIG);
  Line("1");
  Line("1");
  EXPECT_EQ(g_stMenu.stState.eScreen, SCR_DCF_OUT);
  Line("1");
  // Inside an open entry an out-of-range choice is also "Unknown command", and the entry stays
  // open (nEntry stays 1).
  EXPECT_EQ(AnswerOf(Line("7")), "Unknown command \"7\"");
  EXPECT_EQ(g_stMenu.stState.nEntry, 1);
  Line("2");
  EXPECT_EQ(MenuByte(OFS_DCF_MODE), 2);
  Line("3");
  // Item 3 answers an out-of-range value with "Wrong value", unlike item 1 above.
  EXPECT_EQ(AnswerOf(Line("9")), "Wrong value \"9\"");
  Line("3");
  EXPECT_EQ(MenuByte(OFS_DCF_PULSE_TYPE), 3);
  Line("6");
  Line("-500");
  // The correction is stored as a 16-bit word; casting it to short reads -500 back.
  EXPECT_EQ(static_cast<short>(MenuWord(OFS_DCF_CORRECTION)), -500);
  /* ESC after the digits abandons the entry */
  Line("4");
  Line("200" + ESC);
  EXPECT_EQ(MenuWord(OFS_DCF_PULSE_TIME), 0);
  EXPECT_EQ(g_stMenu.stState.nEntry, 0);
  // 99 marks the DCF group changed with 2.
  Line("99");
  EXPECT_EQ(MenuByte(OFS_DCF_CHANGED), 2);
}

TEST_F(MenuCommandTest, TextsReachingFilesAreChecked) {
  // The state is set directly instead of navigating there.
  g_stMenu.nServerEntry = 1;
  g_stMenu.stState = {SCR_SERVER_ENTRY, 0};
  Line("1");
  // A text starting with '-' or holding blanks is refused, and the field stays empty.
  EXPECT_EQ(AnswerOf(Line("-c /etc/x")), "Wrong value \"-c /etc/x\"");
  EXPECT_EQ(AnswerOf(Line("1.2.3.4 minpoll 1")), "Wrong value \"1.2.3.4 minpoll 1\"");
  EXPECT_EQ(Text(OFS_NTP_SERVER1, 64), "");
  // An empty line closes the entry.
  Line("");
  EXPECT_EQ(g_stMenu.stState.nEntry, 0);

  /* key script words only */
  g_stMenu.stState = {SCR_NTP_AUTH, 0};
  Line("7");
  const std::string strNoPw = Line("gen_iff");
  // Without an autokey password the key command is refused and not stored.
  EXPECT_EQ(AnswerOf(strNoPw), "Set the autokey password first");
  EXPECT_EQ(Text(OFS_NTP_KEYGEN_CMD, 50), "");
  Line("6");
  Line("secretpw");
  Line("7");
  // Only a whole keygen word passes; anything appended to it is refused.
  EXPECT_EQ(AnswerOf(Line("gen_iff;reboot")), "Wrong value \"gen_iff;reboot\"");
  Line("import_iff");
  EXPECT_EQ(Text(OFS_NTP_KEYGEN_CMD, 50), "import_iff");
}

TEST_F(MenuCommandTest, SecretsAreNeverShown) {
  g_stMenu.nSnmpUser = 1;
  g_stMenu.stState = {SCR_SNMP_USER, 0};
  Line("1");
  // A refused secret is echoed as eight stars, and its characters never appear in the output.
  const std::string strShort = Line("short12");
  EXPECT_EQ(AnswerOf(strShort), "Wrong value \"********\"");
  EXPECT_EQ(strShort.find("short12"), std::string::npos);
  const std::string str40(40, 'p');
  const std::string strOut = Line(str40);
  // The 40-character input is stored as 39 characters in the 40-byte field.
  EXPECT_EQ(Text(OFS_SNMPV3_USERPW1, 40), std::string(39, 'p'));
  EXPECT_EQ(strOut.find("ppp"), std::string::npos);
  EXPECT_NE(strOut.find(ESC + "[6;49H********"), std::string::npos);

  g_stMenu.stState = {SCR_GEN, 0};
  Line("3");
  // An empty general password is refused, again shown as stars.
  EXPECT_EQ(AnswerOf(Line("")), "Wrong value \"********\"");
  const std::string strGen = Line("topsecret");
  EXPECT_EQ(Text(OFS_GEN_PASSWORD, 16), "topsecret");
  EXPECT_EQ(strGen.find("topsecret"), std::string::npos);
}

TEST_F(MenuCommandTest, MaintenanceConfirmation) {
  Line("3");
  // Item 5 on the maintenance screen opens the restart confirmation as entry 5.
  Line("5");
  EXPECT_EQ(g_stMenu.stState.nEntry, 5);
  // A redraw neither confirms nor closes the open confirmation.
  Capture([] { RequestRedraw(); });
  EXPECT_EQ(MenuByte(OFS_SYSTEM_RESTART), 0);
  EXPECT_EQ(g_stMenu.stState.nEntry, 5);
  // ESC cancels it without setting the restart byte.
  Line(ESC);
  EXPECT_EQ(MenuByte(OFS_SYSTEM_RESTART), 0);
  EXPECT_EQ(g_stMenu.stState.nEntry, 0);
  Line("5");
  EXPECT_EQ(AnswerOf(Line("x")), "Wrong value \"x\"");
  EXPECT_EQ(MenuByte(OFS_SYSTEM_RESTART), 0);
  // Only an empty line confirms: the restart byte becomes 1.
  Line("");
  EXPECT_EQ(MenuByte(OFS_SYSTEM_RESTART), 1);
  /* restore ends the menu */
  Line("3");
  // Confirming restore also sets nMenuRunning to 0.
  Line("");
  EXPECT_EQ(MenuByte(OFS_SYSTEM_RESTORE), 1);
  EXPECT_EQ(g_stMenu.nMenuRunning, 0);
}

TEST_F(MenuCommandTest, StatusPagesAndRedraw) {
  Line("1");
  // On the status screen an empty line flips between the two pages.
  EXPECT_NE(Line("").find("Status menu (page 2 of 2)"), std::string::npos);
  EXPECT_NE(Line("").find("Status menu (page 1 of 2)"), std::string::npos);
  // A redraw keeps the current page.
  EXPECT_NE(Capture([] { RequestRedraw(); }).find("page 2 of 2"), std::string::npos);
}

TEST_F(MenuCommandTest, MaskEditorAndNetwork) {
  Line("2");
  Line("3");
  Line("1");
  Line("1");
  EXPECT_EQ(g_stMenu.stState.eScreen, SCR_ALARM_MASK);
  // "3" toggles mask bit 3, which is bit 3 of byte 0, so byte 0 reads 0x08 after saving.
  Line("3");
  // Mask bits beyond the screen's range are refused as unknown commands.
  EXPECT_EQ(AnswerOf(Line("20")), "Unknown command \"20\"");
  Line("99");
  unsigned char aby[8];
  MenuBytes(OFS_AL_RELAY_MASK, 8, aby);
  EXPECT_EQ(aby[0], 0x08);
  EXPECT_EQ(g_stMenu.stState.eScreen, SCR_ALARM2);

  g_stMenu.stState = {SCR_NW_IPV4, 0};
  MenuSetByte(OFS_NW_DHCP_V4, 1);
  // With DHCP on, the static address item is refused.
  EXPECT_EQ(AnswerOf(Line("2")), "DHCP is on");
  EXPECT_EQ(AnswerOf(Line("6")), "Unknown command \"6\"");
  MenuSetByte(OFS_NW_DHCP_V4, 0);
  Line("2");
  Line("010.001.002.003");
  EXPECT_EQ(Text(OFS_NW_IP_V4, 64), "10.1.2.3");
  Line("3");
  Line("255.0.255.0");
  MenuSetText(OFS_NW_HOSTNAME, 12, "zeb");
  EXPECT_EQ(AnswerOf(Line("98")), "Invalid netmask");
  EXPECT_EQ(MenuByte(OFS_NW_CHANGED), 0);
  EXPECT_EQ(g_stMenu.nMenuRunning, 1);
}

/* Every screen and every prompt has its texts in both languages. */
TEST_F(MenuCommandTest, EveryScreenHasItsTextsInBothLanguages) {
  for (int nLang = 0; nLang < 2; ++nLang) {
    // Both language tables must load; each pass redraws every screen with that language's texts.
    ASSERT_EQ(InitMenuTablesFrom(ZEB_LANG_PREFIX, nLang), 1);
    for (int n = 0; n < SCR_COUNT; ++n) {
      const teScreen e = static_cast<teScreen>(n);
      if (e == SCR_NTPQ)
        continue; /* runs ntpq */
      ResetMenuGlobals();
      const std::string strOut = Capture([e] { DrawScreen(e); });
      EXPECT_EQ(strOut.find("No menu entry available"), std::string::npos) << ScreenSection(e) << " " << nLang;
      EXPECT_EQ(strOut.find("No text in menufile"), std::string::npos) << ScreenSection(e) << " " << nLang;
      EXPECT_NE(MenuQuery(ScreenSection(e), "Text0"), nullptr) << ScreenSection(e);
      // Items 1 to 97 are tried, and only those for which HasEntry reports an entry are opened.
      for (int nItem = 1; nItem < 98; ++nItem) {
        if (HasEntry(e, nItem) == 0)
          continue;
        g_stMenu.stState = {e, 0};
        const std::string strEntry = Capture([e, nItem] { OpenEntry(e, nItem); });
        EXPECT_EQ(strEntry.find("No text in menufile"), std::string::npos) << ScreenSection(e) << " " << nItem;
        EXPECT_STRNE(CurrentPrompt(), "No text in menufile!!") << ScreenSection(e) << " " << nItem;
        EndSecretEcho();
      }
    }
    for (const char *pszKey : {"TextON", "TextOFF", "TextNA", "Prompt", "WrongValue", "UnknownCmd", "LeaveTerm"})
      EXPECT_NE(MenuQuery("GENERAL", pszKey), nullptr) << pszKey;
    // All 64 alarm bits must have a non-empty name in each language.
    for (int nBit = 0; nBit < 64; ++nBit) {
      char sz[32];
      GetAlarmName(nBit, sz);
      EXPECT_STRNE(sz, "") << nBit;
    }
  }
}

} // namespace
