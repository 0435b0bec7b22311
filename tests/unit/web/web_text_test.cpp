// Translations and the INI reader, escaping, form and multipart parsing, the
// origin and token checks, redirect targets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "controls.h"
#include "escape.h"
#include "filehandle/minIni.h"
#include "formparse.h"
#include "session.h"
#include "translate.h"
#include "weblog.h"

namespace {

// The backend's log never goes to the machine's /var/log in these tests.
class LogEnv : public ::testing::Environment {
public:
  void SetUp() override { SetWebLogPath("/tmp/web_unit_test.log"); }
  void TearDown() override { unlink("/tmp/web_unit_test.log"); }
};
const ::testing::Environment *pstLogEnv = ::testing::AddGlobalTestEnvironment(new LogEnv);

class TempDir {
public:
  TempDir() {
    char ac[] = "/tmp/webtextXXXXXX";
    sPath = mkdtemp(ac);
  }
  ~TempDir() {
    std::string s = "rm -rf " + sPath;
    (void)!system(s.c_str());
  }
  std::string Write(const std::string &sName, const std::string &sText) const {
    std::string sFile = sPath + "/" + sName;
    std::ofstream(sFile) << sText;
    return sFile;
  }
  std::string sPath;
};

TEST(WebIni, ReadsValuesAndBooleans) {
  TempDir d;
  std::string sFile = d.Write("x.ini", "; comment\n  [Other]\nKey=other\n[noAutoConfirm]\n  KEY1 = yes ; why\n"
                                       "key2: false\nkey3=maybe\nquoted=\"a \\\"b\\\" ; c\"\n#x=1\n");
  char ac[64];
  EXPECT_EQ(ini_gets("NOAUTOCONFIRM", "key1", "d", ac, sizeof ac, sFile.c_str()), 3);
  EXPECT_STREQ(ac, "yes");
  ini_gets("noAutoConfirm", "quoted", "d", ac, sizeof ac, sFile.c_str());
  EXPECT_STREQ(ac, "a \"b\" ; c");
  ini_gets("noAutoConfirm", "missing", "dflt", ac, sizeof ac, sFile.c_str());
  EXPECT_STREQ(ac, "dflt");
  ini_gets("noAutoConfirm", "key", "dflt", ac, sizeof ac, sFile.c_str());
  EXPECT_STREQ(ac, "dflt");
  EXPECT_EQ(ini_getbool("noAutoConfirm", "key1", 0, sFile.c_str()), 1);
  EXPECT_EQ(ini_getbool("noAutoConfirm", "key2", 1, sFile.c_str()), 0);
  EXPECT_EQ(ini_getbool("noAutoConfirm", "key3", 0, sFile.c_str()), 0);
  EXPECT_EQ(ini_getbool("noAutoConfirm", "x", 0, (d.sPath + "/none").c_str()), 0);
}

TEST(WebTranslate, MarkersFromBothFilesAndMissingKeys) {
  TempDir d;
  SetWebLogPath((d.sPath + "/web.log").c_str());
  tstBackend stB{"ZEB", d.sPath + "/sys", d.sPath + "/www", "/ram/"};
  ASSERT_EQ(system(("mkdir -p " + d.sPath + "/sys " + d.sPath + "/www/lang").c_str()), 0);
  d.Write("sys/Language2.res", "[LANG]\nOK=Gut\nNested={[OK]}<b>x</b>\n");
  d.Write("www/lang/Language2.res", "[LANG]\nOK=never used\nPageKey=from page\n");
  std::string sLang = SystemLanguageFile(stB, 2);
  EXPECT_EQ(sLang, d.sPath + "/sys" + "/" + "Language2.res");
  std::string sOut;
  EXPECT_TRUE(TranslatePage(sLang, stB, 2, "a{[OK]}b{[PageKey]}c{[Nested]}d{[Missing]}e{[open", sOut));
  EXPECT_EQ(sOut, "aGutbfrom pagec{[OK]}<b>x</b>dMissinge{[open");
  EXPECT_FALSE(TranslatePage(sLang, stB, 2, "no markers {[ here", sOut));
  std::ifstream in(d.sPath + "/web.log");
  std::string sLog((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(sLog.find("No translation found for key \"Missing\"."), std::string::npos) << sLog;
  EXPECT_EQ(sLog.find("\"OK\""), std::string::npos);
  std::string sText;
  EXPECT_EQ(TranslateKey(sLang, stB, 2, "ok", sText), 3);
  EXPECT_EQ(sText, "Gut");
  SetWebLogPath("/tmp/web_unit_test.log");
}

TEST(WebEscape, HtmlAndScript) {
  struct {
    std::string sIn, sHtml, sJs;
  } astCases[] = {
      {"<script>\"x\" & 'y'", "&lt;script&gt;&quot;x&quot; &amp; &#39;y&#39;", "\\x3cscript\\x3e\\x22x\\x22 \\x26 \\x27y\\x27"},
      {"{[OK]}", "{&#91;OK&#93;}", "{\\x5bOK\\x5d}"},
      {std::string("a\0b\x01\n", 5), "ab\n", "a\\x00b\\x01\\x0a"},
      {"');alert(1);//", "&#39;);alert(1);//", "\\x27);alert(1);\\x2f\\x2f"},
      {"plain text 1.2", "plain text 1.2", "plain text 1.2"},
  };
  for (const auto &st : astCases) {
    std::string sHtml, sJs;
    AppendHtml(sHtml, st.sIn);
    AppendJs(sJs, st.sIn);
    EXPECT_EQ(sHtml, st.sHtml) << st.sIn;
    EXPECT_EQ(sJs, st.sJs) << st.sIn;
  }
}

TEST(WebForm, UrlEncoded) {
  std::vector<tstFormField> v;
  std::string s = "a=1&b=x+y%26z&c%5B0%5D%5B1%5D=&__internal__x=2";
  ASSERT_EQ(ParseUrlEncoded(s.data(), s.size(), v), FORM_OK);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[1].sName, "b");
  EXPECT_EQ(v[1].sValue, "x y&z");
  EXPECT_EQ(v[2].sName, "c[0][1]");
  EXPECT_EQ(v[2].sValue, "");
  v.clear();
  std::string sNull = "a=1&b";
  EXPECT_EQ(ParseUrlEncoded(sNull.data(), sNull.size(), v), FORM_NULL);
  v.clear();
  std::string sLong = std::string(255, 'n') + "=1";
  EXPECT_EQ(ParseUrlEncoded(sLong.data(), sLong.size(), v), FORM_TOO_BIG);
  std::string sBig(WEB_MAX_FORM_TEXT + 1, 'a');
  EXPECT_EQ(ParseUrlEncoded(sBig.data(), sBig.size(), v), FORM_TOO_BIG);
}

TEST(WebForm, Multipart) {
  std::string sB = "AaB03x";
  std::string sBody = "preamble\r\n--AaB03x\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nline1\r\nline2 &x=y\r\n"
                      "--AaB03x\r\nContent-Disposition: form-data; name=\"__internal__file__ntpkeys\"; "
                      "filename=\"C:\\dir\\keys\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                      std::string("bin\0\r\n--Aa", 11) +
                      "\r\n--AaB03x\r\nContent-Disposition: form-data; name=\"__internal__file__app\"; filename=\"\"\r\n\r\n"
                      "\r\n--AaB03x--\r\n";
  tstPostData st;
  ASSERT_EQ(ParseMultipart(sBody.data(), sBody.size(), "multipart/form-data; boundary=" + sB, st), FORM_OK);
  ASSERT_EQ(st.vFields.size(), 1u);
  EXPECT_EQ(st.vFields[0].sName, "field");
  EXPECT_EQ(st.vFields[0].sValue, "line1\r\nline2 &x=y");
  ASSERT_EQ(st.vFiles.size(), 1u); /* the empty file input is no upload */
  EXPECT_EQ(st.vFiles[0].sField, "__internal__file__ntpkeys");
  EXPECT_EQ(sBody.substr(st.vFiles[0].nOffset, st.vFiles[0].nLen), std::string("bin\0\r\n--Aa", 11));
  EXPECT_STREQ(UploadFileName("__internal__file__ntpkeys"), "ntp.keys");
  EXPECT_EQ(UploadFileName("zebhwtest"), nullptr);

  tstPostData stBad;
  std::string sTrunc = "--AaB03x\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nno end";
  EXPECT_EQ(ParseMultipart(sTrunc.data(), sTrunc.size(), "multipart/form-data; boundary=AaB03x", stBad), FORM_BAD);
  std::string sLongName = "--AaB03x\r\nContent-Disposition: form-data; name=\"" + std::string(200, 'n') +
                          "\"\r\n\r\nv\r\n--AaB03x--";
  EXPECT_EQ(ParseMultipart(sLongName.data(), sLongName.size(), "multipart/form-data; boundary=AaB03x", stBad),
            FORM_TOO_BIG);
  EXPECT_EQ(ParseMultipart(sTrunc.data(), sTrunc.size(), "multipart/form-data; boundary=" + std::string(200, 'b'),
                           stBad),
            FORM_BAD);
}

TEST(WebSession, OriginTokenAndForms) {
  struct {
    const char *pszOrigin, *pszReferer, *pszHost;
    bool bSame;
  } astCases[] = {
      {"https://zeb:8443", "", "zeb:8443", true},
      {"", "https://zeb:8443/ntp.html?x", "zeb:8443", true},
      {"https://evil", "https://zeb:8443/ntp.html", "zeb:8443", false},
      {"", "", "zeb:8443", false},
      {"https://zeb:8443@evil", "", "zeb:8443@evil", false},
      {"null", "", "zeb", false},
      {"https://zeb", "", "", false},
  };
  for (const auto &st : astCases)
    EXPECT_EQ(SameOrigin(st.pszOrigin, st.pszReferer, st.pszHost), st.bSame) << st.pszOrigin << st.pszReferer;

  SessionsClear();
  bool bNew = false;
  tstSession *pst = SessionFromCookie("", &bNew);
  EXPECT_TRUE(bNew);
  std::string sId = pst->sId, sToken = pst->sToken;
  EXPECT_EQ(sToken.size(), 32u);
  tstSession *pstAgain = SessionFromCookie("a=b; kirosid=" + sId + "; c=d", &bNew);
  EXPECT_FALSE(bNew);
  EXPECT_EQ(pstAgain->sToken, sToken);
  EXPECT_TRUE(CsrfTokenValid(*pstAgain, sToken));
  EXPECT_FALSE(CsrfTokenValid(*pstAgain, sToken.substr(1) + "0"));
  EXPECT_FALSE(CsrfTokenValid(*pstAgain, ""));
  SessionFromCookie("kirosid=unknown", &bNew);
  EXPECT_TRUE(bNew);

  std::string sPage = "<p><FORM method=\"post\">a</form><formx><form\naction=\"x\">";
  InsertCsrfFields(sPage, "T");
  EXPECT_EQ(sPage, "<p><FORM method=\"post\"><input type=\"hidden\" name=\"__internal__csrf\" value=\"T\" />a</form>"
                   "<formx><form\naction=\"x\"><input type=\"hidden\" name=\"__internal__csrf\" value=\"T\" />");
}

TEST(WebRedirect, TargetsStayLocal) {
  struct {
    const char *pszIn, *pszOut;
  } astCases[] = {
      {"index.html", "index.html"},
      {"/ntp.html?x=1", "/ntp.html?x=1"},
      {"https://zeb:8443/ntp.html", "/ntp.html"},
      {"https://evil.example/x", "index.html"},
      {"//evil.example/x", "index.html"},
      {"javascript:alert(1)", "index.html"},
      {"a'+alert(1)+'", "index.html"},
      {"", ""},
  };
  for (const auto &st : astCases)
    EXPECT_EQ(LocalRedirectTarget(st.pszIn, "zeb:8443"), st.pszOut) << st.pszIn;
  EXPECT_EQ(FormatWith("Wait %s s (100%%)", "15"), "Wait 15 s (100%)");
  EXPECT_EQ(FormatWith("%d and %s", "7"), "7 and %s");
}

} // namespace
