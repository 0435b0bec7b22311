/* Escaping of values written into the pages. */
#ifndef ESCAPE_H
#define ESCAPE_H

#include <cstddef>
#include <string>

/* Appends the bytes escaped for HTML text and attribute values (& < > " '
 * as entities; control characters other than tab and line feed dropped).
 * "{[" is written as "{&#91;" so that a stored value never becomes a
 * translation marker. */
void AppendHtml(std::string &sOut, const char *p, size_t nLen);
void AppendHtml(std::string &sOut, const std::string &s);

/* Appends the bytes escaped for a JavaScript string in single or double
 * quotes inside a <script> element (\\, quotes, <, >, &, control characters
 * and line separators as \xNN / \uNNNN). */
void AppendJs(std::string &sOut, const std::string &s);

#endif
