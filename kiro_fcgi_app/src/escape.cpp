/*
 * Escapes bytes for two output contexts: AppendHtml for HTML text and attribute values, AppendJs
 * for JavaScript string literals. The controls call both before they append stored values to a
 * page.
 */
#include "escape.h"

#include <cstdio>

void AppendHtml(std::string &sOut, const char *p, size_t nLen) {
  for (size_t n = 0; n < nLen; ++n) {
    unsigned char c = static_cast<unsigned char>(p[n]);
    switch (c) {
    case '&': sOut += "&amp;"; break;
    case '<': sOut += "&lt;"; break;
    case '>': sOut += "&gt;"; break;
    case '"': sOut += "&quot;"; break;
    case '\'': sOut += "&#39;"; break;
    // Only a '[' right after '{' and a ']' right before '}' become entities; ordinary brackets
    // pass through.
    case '[':
      if (n > 0 && p[n - 1] == '{')
        sOut += "&#91;";
      else
        sOut += '[';
      break;
    case ']':
      if (n + 1 < nLen && p[n + 1] == '}')
        sOut += "&#93;";
      else
        sOut += ']';
      break;
    default:
      // Bytes below 0x20 other than tab and line feed, and 0x7f, are dropped; bytes 0x80 and above
      // pass unchanged, which keeps UTF-8 text intact.
      if (c < 0x20 && c != '\t' && c != '\n')
        break;
      if (c == 0x7f)
        break;
      sOut += static_cast<char>(c);
      break;
    }
  }
}

void AppendHtml(std::string &sOut, const std::string &s) { AppendHtml(sOut, s.data(), s.size()); }

void AppendJs(std::string &sOut, const std::string &s) {
  for (size_t n = 0; n < s.size(); ++n) {
    unsigned char c = static_cast<unsigned char>(s[n]);
    char acHex[8];
    if (c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&' || c == '/' || c < 0x20 || c == 0x7f ||
        c == '[' || c == ']') {
      snprintf(acHex, sizeof acHex, "\\x%02x", c);
      sOut += acHex;
    } else if (c == 0xe2 && n + 2 < s.size() && static_cast<unsigned char>(s[n + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[n + 2]) == 0xa8 || static_cast<unsigned char>(s[n + 2]) == 0xa9)) {
      sOut += static_cast<unsigned char>(s[n + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      n += 2;
    } else {
      sOut += static_cast<char>(c);
    }
  }
}
