/*
 * The template engine ("C Template library"): reads an HTML template, parses
 * it into a node tree and walks it once. Plain text goes to the text callback,
 * TMPL_VAR tags to the tag callback, TMPL_INCLUDE pulls in further files.
 * The backend defines no template variables: TMPL_IF is true only for an
 * empty value="" and TMPL_LOOP bodies are never walked.
 */
#ifndef TMPL_H
#define TMPL_H

#include <cstddef>
#include <string>
#include <vector>

/* One name/value pair written in a TMPL_VAR tag, in tag order. */
struct tstTmplAttr {
  std::string sName;
  std::string sValue;
};

/* What the tag callback gets of a TMPL_VAR node; absent attributes are null. */
struct tstTmplVar {
  const char *pszNodeName;
  const char *pszDefault;
  const char *pszControl;
  const std::vector<tstTmplAttr> *pvAttr;
  const char *pszFmt;
};

/* Both return 0 to go on, non-zero to stop (the value becomes the error). */
using tTmplTagCb = int (*)(void *pUser, const tstTmplVar *pstVar);
using tTmplTextCb = int (*)(void *pUser, const char *pText, size_t nLen);

/* Node kinds. */
enum : int {
  TMPL_NODE_TEXT = 1,
  TMPL_NODE_VAR = 2,
  TMPL_NODE_IF = 4,
  TMPL_NODE_ELSIF = 8,
  TMPL_NODE_ELSE = 16,
  TMPL_NODE_ENDIF = 32,
  TMPL_NODE_INCLUDE = 64,
  TMPL_NODE_LOOP = 128,
  TMPL_NODE_BREAK = 256,
  TMPL_NODE_CONTINUE = 512,
  TMPL_NODE_ENDLOOP = 1024,
};

/* Deepest include level: an include inside a stream deeper than this is a
 * bad tag. */
inline constexpr int TMPL_MAX_INCLUDE_DEPTH = 29;

/* Renders the template file; diagnostics are appended to *psDiag (null:
 * standard error). 0, or -1 when the template could not be read or an
 * error was set while parsing or walking. */
int TmplRender(const char *pszPath, std::string *psDiag, tTmplTagCb pfnTag, tTmplTextCb pfnText, void *pUser);

/* The same on a template held in memory (fuzzing, tests); pszName stands for
 * the file name in diagnostics and for relative includes. */
int TmplRenderText(const char *pszName, const char *pText, size_t nLen, std::string *psDiag, tTmplTagCb pfnTag,
                   tTmplTextCb pfnText, void *pUser);

/* Returns the attribute value of a TMPL_VAR by exact name, or null. */
const char *TmplAttr(const tstTmplVar *pstVar, const char *pszName);

#endif
