// The template engine: tags, attributes, bad tags, structure errors,
// includes, comments.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tmpl.h"

namespace {

// Collects what the renderer hands to the callbacks: sText gets plain text plus a "[TAG]" marker
// where each tag stood, vTags gets one summary string per tag, and nTagResult is what Tag returns,
// so a test can make the tag callback fail.
struct tstOut {
  std::string sText;
  std::vector<std::string> vTags; /* "node|control|attr=value,..." */
  int nTagResult = 0;
};

// Builds the summary as node, control and attributes in order, with "-" for a null node or
// control; for example nodename n1 and no control gives "n1|-|nodename=n1,".
int Tag(void *p, const tstTmplVar *pst) {
  tstOut *po = static_cast<tstOut *>(p);
  std::string s = std::string(pst->pszNodeName ? pst->pszNodeName : "-") + "|" +
                  (pst->pszControl ? pst->pszControl : "-") + "|";
  for (const tstTmplAttr &st : *pst->pvAttr)
    s += st.sName + "=" + st.sValue + ",";
  po->vTags.push_back(s);
  po->sText += "[TAG]";
  return po->nTagResult;
}

// Appends exactly n bytes, because pText points into the template and need not end with a null.
int Text(void *p, const char *pText, size_t n) {
  static_cast<tstOut *>(p)->sText.append(pText, n);
  return 0;
}

// Renders from memory under the name "t.html", the file name that the expected diagnostics quote.
int Render(const std::string &sTemplate, tstOut &stOut, std::string &sDiag) {
  return TmplRenderText("t.html", sTemplate.data(), sTemplate.size(), &sDiag, Tag, Text, &stOut);
}

TEST(Template, VarTagFormsReachTheCallback) {
  struct {
    const char *pszTemplate;
    const char *pszTag;
  } astCases[] = {
      {"a<TMPL_VAR nodename=\"n1\">b", "n1|-|nodename=n1,"},
      {"a<TMPL_VAR nodename=\"n1\" />b", "n1|-|nodename=n1,"},
      {"a<!-- TMPL_VAR nodename=\"n1\" -->b", "n1|-|nodename=n1,"},
      {"a<tmpl_var NODENAME=n1 control='label' mask=\"0=off;1=on\">b", "n1|label|NODENAME=n1,"},
      {"a<TMPL_VAR control=\"macAddress\" if=\"eth0\">b", "-|macAddress|control=macAddress,if=eth0,"},
      {"a<TMPL_VAR nodename=\"n1\" control=\"c\" x=\"1\">b", "n1|c|nodename=n1,control=c,x=1,"},
  };
  for (const auto &st : astCases) {
    tstOut stOut;
    std::string sDiag;
    EXPECT_EQ(Render(st.pszTemplate, stOut, sDiag), 0) << st.pszTemplate << sDiag;
    EXPECT_EQ(stOut.sText, "a[TAG]b") << st.pszTemplate;
    ASSERT_EQ(stOut.vTags.size(), 1u) << st.pszTemplate;
    // In this case the unquoted NODENAME value is still taken, but attribute collection stops
    // there: the callback sees node and control with no attributes, and sDiag gets a message.
    if (std::string(st.pszTemplate).find("NODENAME=n1 control") != std::string::npos) {
      // An unquoted named value ends the free attribute list with a message.
      EXPECT_EQ(stOut.vTags[0], "n1|label|");
      EXPECT_NE(sDiag.find("No quote found"), std::string::npos);
    } else {
      EXPECT_EQ(stOut.vTags[0], st.pszTag);
    }
  }
}

TEST(Template, BadTagsStayAsText) {
  struct {
    const char *pszTemplate;
    const char *pszReason;
  } astCases[] = {
      {"<TMPL_VARnodename=\"x\">", "Ignoring bad TMPL_VAR tag in file \"t.html\" line 1"},
      {"<TMPL_VAR if=\"eth0\" control=\"macAddress\">",
       "Ignoring bad TMPL_VAR tag (missing \"nodename=\" or \"control=\" attribute) in file"},
      {"\n<TMPL_VAR nodename=\"x\"", "Ignoring bad TMPL_VAR tag (no end of tag) in file \"t.html\" line 2"},
      {"<TMPL_INCLUDE >", "(missing \"name=\" attribute for include) "},
      {"<TMPL_VAR nodename=\"x\" fmt=\"html\">", "(bad \"fmt=\" attribute) "},
      {"<TMPL_BREAK>", "Ignoring bad TMPL_BREAK tag (not inside a loop) "},
      {"<TMPL_LOOP nodename=\"l\"><TMPL_BREAK level=\"2\"></TMPL_LOOP>", "(bad \"level=\" attribute) "},
  };
  // A bad tag still lets the render return 0; it leaves a diagnostic, reaches no callback and is
  // copied to the output unchanged.
  for (const auto &st : astCases) {
    tstOut stOut;
    std::string sDiag;
    EXPECT_EQ(Render(st.pszTemplate, stOut, sDiag), 0) << st.pszTemplate;
    EXPECT_NE(sDiag.find(st.pszReason), std::string::npos) << st.pszTemplate << "\n" << sDiag;
    EXPECT_TRUE(stOut.vTags.empty()) << st.pszTemplate;
    // The loop case is left out of the text check because a loop body does not reach the output,
    // as the "xy" case in the next test shows.
    if (std::string(st.pszTemplate).find("TMPL_LOOP") == std::string::npos) {
      EXPECT_EQ(stOut.sText, std::string(st.pszTemplate)) << st.pszTemplate;
    }
  }
}

// An empty value= takes the branch, while value "1" or no value falls through to ELSE; a loop
// emits nothing here; <* ... *> drops everything inside, tags included; HTML and a lone "<" pass
// through.
TEST(Template, ConditionsLoopsAndComments) {
  struct {
    const char *pszTemplate;
    const char *pszText;
  } astCases[] = {
      {"<TMPL_IF nodename=\"a\" value=\"\">then<TMPL_ELSE>else</TMPL_IF>", "then"},
      {"<TMPL_IF nodename=\"a\" value=\"1\">then<TMPL_ELSE>else</TMPL_IF>", "else"},
      {"<TMPL_IF nodename=\"a\">then<TMPL_ELSE>else</TMPL_IF>", "else"},
      {"<TMPL_IF nodename=\"a\">1<TMPL_ELSIF nodename=\"b\" value=\"\">2<TMPL_ELSE>3</TMPL_IF>", "2"},
      {"<TMPL_IF nodename=\"a\">1<TMPL_ELSIF nodename=\"b\">2<TMPL_ELSE>3</TMPL_IF>", "3"},
      {"x<TMPL_LOOP nodename=\"l\">body<TMPL_VAR nodename=\"n\"></TMPL_LOOP>y", "xy"},
      {"a<* hidden <TMPL_VAR nodename=\"n\"> *>b", "ab"},
      {"a<b>c</b> < d", "a<b>c</b> < d"},
  };
  for (const auto &st : astCases) {
    tstOut stOut;
    std::string sDiag;
    EXPECT_EQ(Render(st.pszTemplate, stOut, sDiag), 0) << st.pszTemplate << sDiag;
    EXPECT_EQ(stOut.sText, st.pszText) << st.pszTemplate;
  }
}

TEST(Template, StructureErrorsFail) {
  struct {
    const char *pszTemplate;
    const char *pszDiag;
  } astCases[] = {
      {"a<* open", "\"<*\" in file \"t.html\" line 1 has no \"*>\""},
      {"\n\n<TMPL_IF nodename=\"a\">x", "TMPL_IF tag in file \"t.html\" line 3 has no /TMPL_IF tag"},
      {"<TMPL_LOOP nodename=\"a\">x", "TMPL_LOOP tag in file \"t.html\" line 1 has no /TMPL_LOOP tag"},
      {"x</TMPL_IF>", "Unexpected /TMPL_IF tag in file \"t.html\" line 1"},
      {"<TMPL_ELSE>", "Unexpected TMPL_ELSE tag"},
      {"<TMPL_IF nodename=\"a\"></TMPL_LOOP></TMPL_IF>", "Unexpected /TMPL_LOOP tag"},
  };
  for (const auto &st : astCases) {
    tstOut stOut;
    std::string sDiag;
    EXPECT_EQ(Render(st.pszTemplate, stOut, sDiag), -1) << st.pszTemplate;
    EXPECT_NE(sDiag.find(st.pszDiag), std::string::npos) << st.pszTemplate << "\n" << sDiag;
  }
  tstOut stOut;
  std::string sDiag;
  // A failing tag callback aborts the render: the text before the tag and its marker are emitted,
  // the trailing "b" is not.
  stOut.nTagResult = -1;
  EXPECT_EQ(Render("a<TMPL_VAR nodename=\"x\">b", stOut, sDiag), -1);
  EXPECT_EQ(stOut.sText, "a[TAG]");
}

TEST(Template, IncludesNestThirtyDeep) {
  char acDir[] = "/tmp/tmpltestXXXXXX";
  ASSERT_NE(mkdtemp(acDir), nullptr);
  std::string sDir = acDir;
  // Each of inc1 to inc31 prints its number and includes the next one; inc32 is never written.
  for (int n = 1; n <= 31; ++n) {
    std::ofstream out(sDir + "/inc" + std::to_string(n) + ".html");
    out << "[" << n << "]<TMPL_INCLUDE name=\".../inc" << n + 1 << ".html\">";
  }
  {
    std::ofstream out(sDir + "/top.html");
    // The first include starts the 31-file chain; the second reaches inc30 directly by absolute
    // path.
    out << "top<TMPL_INCLUDE name=\".../inc1.html\"><TMPL_INCLUDE name=\"" << sDir << "/inc30.html\">";
  }
  tstOut stOut;
  std::string sDiag;
  EXPECT_EQ(TmplRender((sDir + "/top.html").c_str(), &sDiag, Tag, Text, &stOut), -1);
  // 30 nested includes render; the include inside the 30th is a bad tag.
  std::string sExpect = "top";
  for (int n = 1; n <= 30; ++n)
    sExpect += "[" + std::to_string(n) + "]";
  // Checks the 30 numbers and then the first 15 characters of the include inside inc30, which
  // stays as text.
  EXPECT_EQ(stOut.sText.compare(0, sExpect.size() + 15, sExpect + "<TMPL_INCLUDE n"), 0) << stOut.sText;
  EXPECT_NE(sDiag.find("(check for include cycle) "), std::string::npos) << sDiag;
  // The second top-level include starts at depth 1 and reads inc31, which
  // includes a missing inc32: the render fails.
  EXPECT_NE(sDiag.find("failed to read template from file \"" + sDir + "/inc32.html\""), std::string::npos) << sDiag;
  sDiag.clear();
  EXPECT_EQ(TmplRender((sDir + "/none.html").c_str(), &sDiag, Tag, Text, &stOut), -1);
  EXPECT_NE(sDiag.find("C Template library: failed to read template from file"), std::string::npos);
  // Rendering fails for a directory path, just as for a missing file.
  EXPECT_EQ(TmplRender(sDir.c_str(), &sDiag, Tag, Text, &stOut), -1); /* a directory is no template */
  // Removes the temporary directory and every template written into it.
  std::string sCmd = "rm -rf " + sDir;
  EXPECT_EQ(system(sCmd.c_str()), 0);
}

} // namespace
