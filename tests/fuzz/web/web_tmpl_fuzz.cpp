// The template parser and walker, and the marker translation, on arbitrary
// template text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tmpl.h"
#include "translate.h"

namespace {
// Collects the walk's output: the node name, then each attribute's name and value, appended to the
// std::string passed as p, so the translation below gets text built from the parsed tags.
int Tag(void *p, const tstTmplVar *pst) {
  std::string *ps = static_cast<std::string *>(p);
  if (pst->pszNodeName != nullptr)
    *ps += pst->pszNodeName;
  for (const tstTmplAttr &st : *pst->pvAttr)
    *ps += st.sName + st.sValue;
  return 0;
}
// Appends the n bytes of literal text as given; they need not be NUL-terminated.
int Text(void *p, const char *pText, size_t n) {
  static_cast<std::string *>(p)->append(pText, n);
  return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string sOut, sDiag;
  // The template text comes from the fuzz input; the path only names it and does not exist.
  TmplRenderText("/nonexistent/fuzz.html", reinterpret_cast<const char *>(data), size, &sDiag, Tag, Text, &sOut);
  tstBackend stBackend{"ZEB", "/nonexistent", "/nonexistent", "/nonexistent/"};
  std::string sTranslated;
  // The translation sees the rendered output, not the raw input.
  TranslatePage("/nonexistent/Language0.res", stBackend, 0, sOut, sTranslated);
  return 0;
}
