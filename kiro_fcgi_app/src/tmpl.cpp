/*
 * Renders templates written with TMPL_* tags in two passes: a parser builds a tree of nodes from
 * the file, and a walker hands text runs and TMPL_VAR tags to the caller's callbacks in document
 * order. NextToken splits the content into text runs and tags, ParseList and ParseIf nest them by
 * matching closing tags, and Walk chooses branches and descends into includes, which are read and
 * parsed the first time they are reached and then kept on their node. Text nodes point into their
 * stream's content, so a stream must outlive its nodes. Errors are sticky: once nError is
 * non-zero, parsing and walking stop and the render returns -1, while a single bad tag is reported
 * and left in the output as text.
 */
#include "tmpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

struct tstTmplStream;

// One parsed tag or text run. Node kinds are bit flags, so sets of them are tested with masks.
struct tstTmplNode {
  int nKind = 0;
  // Start of a text run inside the owning stream's sContent, not a copy; set only for text nodes.
  const char *pText = nullptr;
  size_t nLen = 0;
  int nLine = 0;
  std::string sName; /* nodename, include name, loop name */
  std::string sDefault, sControl, sFmt, sValue;
  // Each flag records that the attribute was present, so an empty value can be told from a missing
  // one.
  bool bHasName = false, bHasDefault = false, bHasControl = false, bHasFmt = false, bHasValue = false;
  // The free attribute list of a TMPL_VAR: every name="value" pair in the tag, named ones
  // included.
  std::vector<tstTmplAttr> vAttr;
  std::vector<tstTmplNode> vThen; /* then-branch or loop body */
  std::vector<tstTmplNode> vElse; /* an ELSIF node or the else-branch */
  // Number of enclosing loops a BREAK or CONTINUE acts on, from 1 to the loop depth at parse time.
  int nLevel = 1;
  // Parsed include, filled the first time the walker reaches this node.
  std::unique_ptr<tstTmplStream> pstInclude;
};

// One template text being parsed and walked, with the callbacks and diagnostics target it passes
// on to its includes.
struct tstTmplStream {
  std::string sFile;
  std::string sContent;
  size_t nPos = 0;
  int nLine = 1;
  // Line where the tag being parsed starts, for messages issued after the scan has moved on.
  int nTagLine = 1;
  // Include nesting: 0 for the top file, one more for each included level.
  int nDepth = 0;
  // Number of loops around the current parse position; it bounds the level of BREAK and CONTINUE.
  int nLoopDepth = 0;
  // Non-zero stops parsing and walking; also receives a callback's non-zero return.
  int nError = 0;
  // Set by BREAK or CONTINUE during the walk; while either is non-zero Walk returns before the
  // next node.
  int nBreak = 0;
  int nContinue = 0;
  std::vector<tstTmplNode> vNodes;
  tTmplTagCb pfnTag = nullptr;
  tTmplTextCb pfnText = nullptr;
  void *pUser = nullptr;
  std::string *psDiag = nullptr;
};

/* Tag names in the order they are tried. */
struct tstTagName {
  const char *pszName;
  int nKind;
};
constexpr tstTagName astTagNames[] = {
    {"TMPL_VAR", TMPL_NODE_VAR},        {"TMPL_INCLUDE", TMPL_NODE_INCLUDE}, {"TMPL_IF", TMPL_NODE_IF},
    {"TMPL_ELSIF", TMPL_NODE_ELSIF},    {"TMPL_ELSE", TMPL_NODE_ELSE},       {"/TMPL_IF", TMPL_NODE_ENDIF},
    {"TMPL_LOOP", TMPL_NODE_LOOP},      {"/TMPL_LOOP", TMPL_NODE_ENDLOOP},   {"TMPL_BREAK", TMPL_NODE_BREAK},
    {"TMPL_CONTINUE", TMPL_NODE_CONTINUE},
};

// Reverse lookup for messages; kinds not in the table, such as text, give "?".
const char *KindName(int nKind) {
  for (const tstTagName &st : astTagNames)
    if (st.nKind == nKind)
      return st.pszName;
  return "?";
}

// Tags in this set must have whitespace right after their name.
constexpr int TAGS_WITH_ATTRIBUTES = TMPL_NODE_VAR | TMPL_NODE_INCLUDE | TMPL_NODE_IF | TMPL_NODE_ELSIF | TMPL_NODE_LOOP;
// Tags in this set may also end with "/>".
constexpr int TAGS_SELF_CLOSING =
    TMPL_NODE_VAR | TMPL_NODE_INCLUDE | TMPL_NODE_ELSIF | TMPL_NODE_ELSE | TMPL_NODE_BREAK | TMPL_NODE_CONTINUE;

void Diag(tstTmplStream &st, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));
// Formats into a 1024-byte buffer, so longer messages are cut; the text is appended to the
// caller's string when one was given, else written to stderr.
void Diag(tstTmplStream &st, const char *pszFormat, ...) {
  char acText[1024];
  va_list ap;
  va_start(ap, pszFormat);
  vsnprintf(acText, sizeof acText, pszFormat, ap);
  va_end(ap);
  if (st.psDiag != nullptr)
    *st.psDiag += acText;
  else
    fputs(acText, stderr);
}

bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/* Moves the scan position forward, counting line feeds. */
void AdvanceTo(tstTmplStream &st, size_t nTo) {
  // Only the span between the old and new position is counted, so line numbers stay right as long
  // as positions only move forward.
  for (size_t n = st.nPos; n < nTo && n < st.sContent.size(); ++n)
    if (st.sContent[n] == '\n')
      ++st.nLine;
  st.nPos = nTo;
}

size_t SkipWs(const std::string &s, size_t n) {
  while (n < s.size() && IsWs(s[n]))
    ++n;
  return n;
}

bool StartsWithCase(const std::string &s, size_t n, const char *psz) {
  size_t nLen = strlen(psz);
  return n + nLen <= s.size() && strncasecmp(s.c_str() + n, psz, nLen) == 0;
}

/* The tag that starts at '<' nAt: its kind and the position after its name. */
int MatchTag(const std::string &s, size_t nAt, size_t *pnAfterName, bool *pbComment) {
  // A tag is either "<TMPL_VAR ...>" or wrapped in an HTML comment as "<!-- TMPL_VAR ... -->",
  // with whitespace after "<!--" skipped. Names compare case-insensitively, and the first table
  // entry that matches wins.
  size_t n = nAt + 1;
  *pbComment = false;
  if (s.compare(nAt, 4, "<!--") == 0) {
    *pbComment = true;
    n = SkipWs(s, nAt + 4);
  }
  for (const tstTagName &st : astTagNames) {
    if (StartsWithCase(s, n, st.pszName)) {
      *pnAfterName = n + strlen(st.pszName);
      return st.nKind;
    }
  }
  return 0;
}

/* Named attributes allowed per tag. */
bool IsNamedAttribute(int nKind, const std::string &sName) {
  // Attribute names compare case-insensitively; "level" belongs only to BREAK and CONTINUE and is
  // stored in sValue.
  auto is = [&](const char *psz) { return strcasecmp(sName.c_str(), psz) == 0; };
  switch (nKind) {
  case TMPL_NODE_VAR: return is("nodename") || is("fmt") || is("default") || is("control");
  case TMPL_NODE_IF:
  case TMPL_NODE_ELSIF: return is("nodename") || is("value");
  case TMPL_NODE_LOOP: return is("nodename");
  case TMPL_NODE_INCLUDE: return is("name");
  case TMPL_NODE_BREAK:
  case TMPL_NODE_CONTINUE: return is("level");
  default: return false;
  }
}

void StoreNamed(tstTmplNode &stNode, const std::string &sName, const std::string &sValue) {
  auto is = [&](const char *psz) { return strcasecmp(sName.c_str(), psz) == 0; };
  if (is("nodename") || is("name")) {
    stNode.sName = sValue;
    stNode.bHasName = true;
  } else if (is("fmt")) {
    stNode.sFmt = sValue;
    stNode.bHasFmt = true;
  } else if (is("default")) {
    stNode.sDefault = sValue;
    stNode.bHasDefault = true;
  } else if (is("control")) {
    stNode.sControl = sValue;
    stNode.bHasControl = true;
  } else if (is("value")) {
    stNode.sValue = sValue;
    stNode.bHasValue = true;
  } else if (is("level")) {
    stNode.sValue = sValue;
    stNode.bHasValue = true;
  }
}

/* Reads the named attributes from n on; returns the position after them. */
size_t ReadNamedAttributes(const std::string &s, size_t n, int nKind, tstTmplNode &stNode) {
  for (;;) {
    size_t p = SkipWs(s, n);
    size_t nNameStart = p;
    while (p < s.size() && (isalpha(static_cast<unsigned char>(s[p])) || s[p] == '_'))
      ++p;
    std::string sName = s.substr(nNameStart, p - nNameStart);
    // Stops at the first word that is not an allowed attribute or has no "= value", returning the
    // position before it. Example: for TMPL_IF, ` nodename="a" foo="b">` stores nodename and
    // returns at " foo", and FindTagEnd then finds no end, so the tag is bad.
    if (sName.empty() || !IsNamedAttribute(nKind, sName))
      return n;
    p = SkipWs(s, p);
    if (p >= s.size() || s[p] != '=')
      return n;
    p = SkipWs(s, p + 1);
    std::string sValue;
    // Quoted values must close on the same line; unquoted ones are letters, digits, '.' and '-',
    // as in level=2.
    if (p < s.size() && (s[p] == '"' || s[p] == '\'')) {
      char cQuote = s[p];
      size_t nEnd = p + 1;
      while (nEnd < s.size() && s[nEnd] != cQuote && s[nEnd] != '\n')
        ++nEnd;
      if (nEnd >= s.size() || s[nEnd] != cQuote)
        return n;
      sValue = s.substr(p + 1, nEnd - p - 1);
      p = nEnd + 1;
    } else {
      size_t nStart = p;
      while (p < s.size() && (isalnum(static_cast<unsigned char>(s[p])) || s[p] == '.' || s[p] == '-'))
        ++p;
      if (p == nStart)
        return n;
      sValue = s.substr(nStart, p - nStart);
    }
    StoreNamed(stNode, sName, sValue);
    n = p;
  }
}

/* The free attribute list of a TMPL_VAR, from after its name. */
void ReadAttributeList(tstTmplStream &st, size_t n, tstTmplNode &stNode) {
  const std::string &s = st.sContent;
  n = SkipWs(s, n);
  auto atEnd = [&](size_t p) { return p >= s.size() || s[p] == '>' || s[p] == '/' || s.compare(p, 3, "-->") == 0; };
  if (atEnd(n))
    return;
  for (;;) {
    size_t nStart = n;
    // Any text up to '=', a space or a line feed counts as a name here, so any word is accepted.
    while (n < s.size() && s[n] != '=' && s[n] != ' ' && s[n] != '\n')
      ++n;
    std::string sName = s.substr(nStart, n - nStart);
    n = SkipWs(s, n);
    // A malformed pair discards the whole list, but the tag still stands if its named attributes
    // suffice.
    if (n >= s.size() || s[n] != '=') {
      Diag(st, "Wrong attribute definition! No \"=\" character found!");
      stNode.vAttr.clear();
      return;
    }
    n = SkipWs(s, n + 1);
    if (n >= s.size() || (s[n] != '"' && s[n] != '\'')) {
      Diag(st, "Wrong attribute definition! No quote found after \"=\" character!");
      stNode.vAttr.clear();
      return;
    }
    size_t nValue = n + 1;
    size_t nEnd = nValue;
    // The value ends at whichever quote character comes first, regardless of which one opened it.
    while (nEnd < s.size() && s[nEnd] != '"' && s[nEnd] != '\'' && s[nEnd] != '\n')
      ++nEnd;
    if (nEnd >= s.size() || s[nEnd] == '\n') {
      Diag(st, "Wrong attribute definition! No end quote found!");
      stNode.vAttr.clear();
      return;
    }
    stNode.vAttr.push_back({sName, s.substr(nValue, nEnd - nValue)});
    n = SkipWs(s, nEnd + 1);
    if (atEnd(n))
      return;
  }
}

/* Position after the end of the tag, or npos. */
size_t FindTagEnd(const std::string &s, size_t n, bool bComment, bool bSkipRest, bool bSelfClosing) {
  if (bSkipRest) {
    /* TMPL_VAR: the rest of the tag up to its end is skipped; quoted values
     * that close on their line are stepped over. */
    while (n < s.size()) {
      char c = s[n];
      if (c == '"' || c == '\'') {
        size_t nClose = n + 1;
        while (nClose < s.size() && s[nClose] != c && s[nClose] != '\n')
          ++nClose;
        if (nClose < s.size() && s[nClose] == c) {
          n = nClose + 1;
          continue;
        }
      }
      // A comment-form tag ends only at "-->", so a bare '>' inside it is stepped over.
      if (bComment && s.compare(n, 3, "-->") == 0)
        return n + 3;
      if (!bComment && c == '>')
        return n + 1;
      ++n;
    }
    return std::string::npos;
  }
  // Other tags allow only whitespace between the last named attribute and the end.
  n = SkipWs(s, n);
  if (bComment)
    return s.compare(n, 3, "-->") == 0 ? n + 3 : std::string::npos;
  if (n < s.size() && s[n] == '>')
    return n + 1;
  if (bSelfClosing && s.compare(n, 2, "/>") == 0)
    return n + 2;
  return std::string::npos;
}

/* Parses the tag at nAt. Returns the position after it, or npos with the
 * reason for a bad tag. */
size_t ParseTag(tstTmplStream &st, size_t nAt, int nKind, size_t nAfterName, bool bComment, tstTmplNode &stNode,
                const char **ppszReason) {
  const std::string &s = st.sContent;
  bool bAttrs = (nKind & TAGS_WITH_ATTRIBUTES) != 0;
  // Example: "<TMPL_VAR>" has no whitespace after the name and is rejected with an empty reason.
  if (bAttrs && (nAfterName >= s.size() || !IsWs(s[nAfterName]))) {
    *ppszReason = "";
    return std::string::npos;
  }
  (void)nAt;
  // For TMPL_VAR the named attributes are read from the same span that ReadAttributeList rescans
  // into vAttr, and its end is found by skipping.
  size_t n = ReadNamedAttributes(s, nAfterName, nKind, stNode);
  if (nKind == TMPL_NODE_VAR)
    ReadAttributeList(st, nAfterName, stNode);
  size_t nEnd = FindTagEnd(s, n, bComment, nKind == TMPL_NODE_VAR, (nKind & TAGS_SELF_CLOSING) != 0);
  if (nEnd == std::string::npos) {
    *ppszReason = "(no end of tag) ";
    return nEnd;
  }
  if (nKind == TMPL_NODE_VAR && !stNode.bHasName && !stNode.bHasControl) {
    *ppszReason = "(missing \"nodename=\" or \"control=\" attribute) ";
    return std::string::npos;
  }
  if ((nKind == TMPL_NODE_IF || nKind == TMPL_NODE_ELSIF || nKind == TMPL_NODE_LOOP) && !stNode.bHasName) {
    *ppszReason = "(missing \"nodename=\" or \"control=\" attribute) ";
    return std::string::npos;
  }
  if (nKind == TMPL_NODE_INCLUDE && !stNode.bHasName) {
    *ppszReason = "(missing \"name=\" attribute for include) ";
    return std::string::npos;
  }
  // st is the including stream, so once nesting exceeds TMPL_MAX_INCLUDE_DEPTH further includes
  // are refused, which ends include cycles.
  if (nKind == TMPL_NODE_INCLUDE && st.nDepth > TMPL_MAX_INCLUDE_DEPTH) {
    *ppszReason = "(check for include cycle) ";
    return std::string::npos;
  }
  if (stNode.bHasFmt) {
    *ppszReason = "(bad \"fmt=\" attribute) "; /* no output formats are defined */
    return std::string::npos;
  }
  if (nKind == TMPL_NODE_BREAK || nKind == TMPL_NODE_CONTINUE) {
    if (st.nLoopDepth == 0) {
      *ppszReason = "(not inside a loop) ";
      return std::string::npos;
    }
    stNode.nLevel = 1;
    if (stNode.bHasValue) {
      char *pEnd = nullptr;
      long l = strtol(stNode.sValue.c_str(), &pEnd, 10);
      // Example: inside two nested loops level="2" is accepted, while "3" or "2x" is refused.
      // Without a level the node acts on one loop.
      if (stNode.sValue.empty() || *pEnd != '\0' || l < 1 || l > st.nLoopDepth) {
        *ppszReason = "(bad \"level=\" attribute) ";
        return std::string::npos;
      }
      stNode.nLevel = static_cast<int>(l);
    }
  }
  return nEnd;
}

/* Next token: a node kind (text included) or 0 at the end or on an error. */
int NextToken(tstTmplStream &st, tstTmplNode &stNode) {
  const std::string &s = st.sContent;
  size_t nStart = st.nPos;
  size_t nScan = st.nPos;
  // A text node covers nStart up to nEnd; the position and the line count move past it.
  auto emitText = [&](size_t nEnd) {
    stNode.nKind = TMPL_NODE_TEXT;
    stNode.pText = s.data() + nStart;
    stNode.nLen = nEnd - nStart;
    AdvanceTo(st, nEnd);
    return TMPL_NODE_TEXT;
  };
  for (;;) {
    size_t nLt = s.find('<', nScan);
    if (nLt == std::string::npos) {
      if (nStart < s.size())
        return emitText(s.size());
      st.nPos = s.size();
      return 0;
    }
    // "<*" ... "*>" is a template comment and is dropped. Text before it is returned first, so the
    // comment is consumed on the next call.
    if (s.compare(nLt, 2, "<*") == 0) {
      if (nLt > nStart)
        return emitText(nLt);
      size_t nClose = s.find("*>", nLt + 2);
      if (nClose == std::string::npos) {
        Diag(st, "\"<*\" in file \"%s\" line %d has no \"*>\"\n", st.sFile.c_str(), st.nLine);
        st.nError = -1;
        AdvanceTo(st, s.size());
        return 0;
      }
      AdvanceTo(st, nClose + 2);
      nStart = nScan = st.nPos;
      continue;
    }
    size_t nAfterName = 0;
    bool bComment = false;
    int nKind = MatchTag(s, nLt, &nAfterName, &bComment);
    // A '<' that starts no known tag is ordinary text; the scan continues after it without ending
    // the text run.
    if (nKind == 0) {
      nScan = nLt + 1;
      continue;
    }
    // Text before a tag is returned first; the tag is parsed on the next call, when nStart is at
    // its '<'.
    if (nLt > nStart)
      return emitText(nLt);
    AdvanceTo(st, nLt);
    st.nTagLine = st.nLine;
    const char *pszReason = "";
    size_t nEnd = ParseTag(st, nLt, nKind, nAfterName, bComment, stNode, &pszReason);
    if (nEnd == std::string::npos) {
      Diag(st, "Ignoring bad %s tag %sin file \"%s\" line %d\n", KindName(nKind), pszReason, st.sFile.c_str(),
           st.nTagLine);
      stNode = tstTmplNode();
      /* The tag's characters stay in the output: its "<" is text, the rest
       * is scanned on as ordinary text. */
      nScan = nLt + 1;
      continue;
    }
    stNode.nKind = nKind;
    stNode.nLine = st.nTagLine;
    AdvanceTo(st, nEnd);
    return nKind;
  }
}

int ParseList(tstTmplStream &st, std::vector<tstTmplNode> &vOut, int nStopMask, tstTmplNode *pstTerm);

int ParseIf(tstTmplStream &st, tstTmplNode &stIf) {
  tstTmplNode stTerm;
  // Each ELSIF node becomes the sole vElse entry of the node before it, and an ELSE body goes into
  // the vElse of the last one. Example: IF / ELSIF b / ELSE gives IF{else: [ELSIF b{then: b's
  // body, else: else body}]}.
  int nTerm = ParseList(st, stIf.vThen, TMPL_NODE_ELSIF | TMPL_NODE_ELSE | TMPL_NODE_ENDIF, &stTerm);
  tstTmplNode *pstCur = &stIf;
  while (nTerm == TMPL_NODE_ELSIF) {
    tstTmplNode stElsif = std::move(stTerm);
    stTerm = tstTmplNode();
    nTerm = ParseList(st, stElsif.vThen, TMPL_NODE_ELSIF | TMPL_NODE_ELSE | TMPL_NODE_ENDIF, &stTerm);
    pstCur->vElse.push_back(std::move(stElsif));
    pstCur = &pstCur->vElse.back();
  }
  if (nTerm == TMPL_NODE_ELSE)
    nTerm = ParseList(st, pstCur->vElse, TMPL_NODE_ENDIF, &stTerm);
  // End of input or an earlier error before /TMPL_IF reports the unclosed IF, but only when no
  // error was recorded yet.
  if (nTerm != TMPL_NODE_ENDIF) {
    if (st.nError == 0) {
      Diag(st, "TMPL_IF tag in file \"%s\" line %d has no /TMPL_IF tag\n", st.sFile.c_str(), stIf.nLine);
      st.nError = -1;
    }
    return -1;
  }
  return 0;
}

int ParseList(tstTmplStream &st, std::vector<tstTmplNode> &vOut, int nStopMask, tstTmplNode *pstTerm) {
  for (;;) {
    tstTmplNode stNode;
    int nKind = NextToken(st, stNode);
    // End of input returns 0, which callers waiting for a closing tag treat as unclosed.
    if (nKind == 0 || st.nError != 0)
      return 0;
    // A stop tag ends this list and is handed back to the caller, which decides what follows it.
    if ((nKind & nStopMask) != 0) {
      if (pstTerm != nullptr)
        *pstTerm = std::move(stNode);
      return nKind;
    }
    switch (nKind) {
    case TMPL_NODE_TEXT:
    case TMPL_NODE_VAR:
    case TMPL_NODE_INCLUDE:
    case TMPL_NODE_BREAK:
    case TMPL_NODE_CONTINUE: vOut.push_back(std::move(stNode)); break;
    case TMPL_NODE_IF:
      if (ParseIf(st, stNode) != 0)
        return 0;
      vOut.push_back(std::move(stNode));
      break;
    case TMPL_NODE_LOOP: {
      // Raised only while the loop body is parsed, so a BREAK or CONTINUE outside every loop is
      // refused.
      ++st.nLoopDepth;
      int nTerm = ParseList(st, stNode.vThen, TMPL_NODE_ENDLOOP, nullptr);
      --st.nLoopDepth;
      if (nTerm != TMPL_NODE_ENDLOOP) {
        if (st.nError == 0) {
          Diag(st, "TMPL_LOOP tag in file \"%s\" line %d has no /TMPL_LOOP tag\n", st.sFile.c_str(), stNode.nLine);
          st.nError = -1;
        }
        return 0;
      }
      vOut.push_back(std::move(stNode));
      break;
    }
    // Closing, ELSE or ELSIF tags this list does not wait for, such as /TMPL_IF at top level, are
    // errors.
    default:
      Diag(st, "Unexpected %s tag in file \"%s\" line %d\n", KindName(nKind), st.sFile.c_str(), stNode.nLine);
      st.nError = -1;
      return 0;
    }
  }
}

bool ReadTemplateFile(const char *pszPath, std::string &sContent) {
  int fd = open(pszPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat stStat {};
  // Only regular files are read, and all st_size bytes must arrive; a short read or a read error
  // fails.
  bool bOk = fstat(fd, &stStat) == 0 && S_ISREG(stStat.st_mode);
  if (bOk) {
    sContent.assign(static_cast<size_t>(stStat.st_size), '\0');
    size_t nDone = 0;
    while (nDone < sContent.size()) {
      ssize_t n = read(fd, sContent.data() + nDone, sContent.size() - nDone);
      if (n <= 0)
        break;
      nDone += static_cast<size_t>(n);
    }
    bOk = nDone == sContent.size();
  }
  close(fd);
  return bOk;
}

int LoadStream(tstTmplStream &st) {
  st.nPos = 0;
  st.nLine = 1;
  // Stop mask 0: any closing tag at top level is unexpected.
  ParseList(st, st.vNodes, 0, nullptr);
  return st.nError == 0 ? 0 : -1;
}

void Walk(tstTmplStream &st, std::vector<tstTmplNode> &vNodes);

void WalkInclude(tstTmplStream &st, tstTmplNode &stNode) {
  if (!stNode.pstInclude) {
    auto pstNew = std::make_unique<tstTmplStream>();
    std::string sPath = stNode.sName;
    // Example: from "/srv/t/page.tmpl", ".../hdr.tmpl" becomes "/srv/t/hdr.tmpl"; other names are
    // used as given.
    if (sPath.compare(0, 4, ".../") == 0) {
      size_t nSlash = st.sFile.rfind('/');
      std::string sDir = nSlash == std::string::npos ? std::string("./") : st.sFile.substr(0, nSlash + 1);
      sPath = sDir + sPath.substr(4);
    }
    pstNew->sFile = sPath;
    pstNew->nDepth = st.nDepth + 1;
    pstNew->pfnTag = st.pfnTag;
    pstNew->pfnText = st.pfnText;
    pstNew->pUser = st.pUser;
    pstNew->psDiag = st.psDiag;
    if (!ReadTemplateFile(sPath.c_str(), pstNew->sContent)) {
      Diag(st, "C Template library: failed to read template from file \"%s\"\n", sPath.c_str());
      st.nError = -1;
      return;
    }
    // Its parse result stays in the stream's nError and is checked below, so a parse error in the
    // include fails the including render.
    LoadStream(*pstNew);
    stNode.pstInclude = std::move(pstNew);
  }
  tstTmplStream &stInc = *stNode.pstInclude;
  if (stInc.nError == 0)
    Walk(stInc, stInc.vNodes);
  if (stInc.nError != 0)
    st.nError = stInc.nError;
}

void Walk(tstTmplStream &st, std::vector<tstTmplNode> &vNodes) {
  for (tstTmplNode &stNode : vNodes) {
    // Checked before each node, so a callback error, BREAK or CONTINUE ends every enclosing Walk
    // call.
    if (st.nError != 0 || st.nBreak != 0 || st.nContinue != 0)
      return;
    switch (stNode.nKind) {
    case TMPL_NODE_TEXT:
      if (st.pfnText != nullptr)
        st.nError = st.pfnText(st.pUser, stNode.pText, stNode.nLen);
      break;
    case TMPL_NODE_VAR: {
      if (st.pfnTag == nullptr)
        break;
      tstTmplVar stVar{stNode.bHasName ? stNode.sName.c_str() : nullptr,
                       stNode.bHasDefault ? stNode.sDefault.c_str() : nullptr,
                       stNode.bHasControl ? stNode.sControl.c_str() : nullptr, &stNode.vAttr,
                       stNode.bHasFmt ? stNode.sFmt.c_str() : nullptr};
      // A non-zero return from the callback becomes the stream's error and stops the render.
      st.nError = st.pfnTag(st.pUser, &stVar);
      break;
    }
    case TMPL_NODE_IF:
    case TMPL_NODE_ELSIF:
      /* No template variables exist: only an empty value compares equal. */
      if (stNode.bHasValue && stNode.sValue.empty())
        Walk(st, stNode.vThen);
      else
        Walk(st, stNode.vElse);
      break;
    case TMPL_NODE_LOOP: break; /* no loop variables: no rows */
    // Stores the level; Walk then returns before any further node, up through every enclosing
    // call.
    case TMPL_NODE_BREAK: st.nBreak = stNode.nLevel; break;
    case TMPL_NODE_CONTINUE: st.nContinue = stNode.nLevel; break;
    case TMPL_NODE_INCLUDE: WalkInclude(st, stNode); break;
    default: break;
    }
  }
}

int RenderStream(tstTmplStream &st) {
  if (LoadStream(st) == 0)
    Walk(st, st.vNodes);
  return st.nError == 0 ? 0 : -1;
}

} // namespace

int TmplRender(const char *pszPath, std::string *psDiag, tTmplTagCb pfnTag, tTmplTextCb pfnText, void *pUser) {
  tstTmplStream st;
  st.psDiag = psDiag;
  if (pszPath == nullptr) {
    Diag(st, "C Template library: no template specified\n");
    return -1;
  }
  st.sFile = pszPath;
  if (!ReadTemplateFile(pszPath, st.sContent)) {
    Diag(st, "C Template library: failed to read template from file \"%s\"\n", pszPath);
    return -1;
  }
  st.pfnTag = pfnTag;
  st.pfnText = pfnText;
  st.pUser = pUser;
  return RenderStream(st);
}

int TmplRenderText(const char *pszName, const char *pText, size_t nLen, std::string *psDiag, tTmplTagCb pfnTag,
                   tTmplTextCb pfnText, void *pUser) {
  tstTmplStream st;
  st.psDiag = psDiag;
  // A null name gives an empty file name, so ".../" includes resolve against "./".
  st.sFile = pszName != nullptr ? pszName : "";
  st.sContent.assign(pText, nLen);
  st.pfnTag = pfnTag;
  st.pfnText = pfnText;
  st.pUser = pUser;
  return RenderStream(st);
}

// Returns the first free attribute whose name matches exactly, case included, or null when none
// does or the tag has no list.
const char *TmplAttr(const tstTmplVar *pstVar, const char *pszName) {
  if (pstVar == nullptr || pstVar->pvAttr == nullptr)
    return nullptr;
  for (const tstTmplAttr &st : *pstVar->pvAttr)
    if (st.sName == pszName)
      return st.sValue.c_str();
  return nullptr;
}
