/*
 * Translation of {[Key]} markers from the language files "Language%d.res",
 * section LANG: the system language file first, then the page language file
 * under the document root.
 */
#ifndef TRANSLATE_H
#define TRANSLATE_H

#include <string>

#include "webctx.h"

inline constexpr int TRANSLATION_MAX = 255; /* with the terminator */
inline constexpr int TRANSLATION_KEY_MAX = 99;

/* The system language file of a language number. */
std::string SystemLanguageFile(const tstBackend &stBackend, int nLanguage);

/* Length of the translation found (copied into sOut), 0 if none. */
int TranslateKey(const std::string &sLangFile, const tstBackend &stBackend, int nLanguage, const std::string &sKey,
                 std::string &sOut);

/* Replaces every complete marker; false when the page holds none (the page
 * is then sent as it is). */
bool TranslatePage(const std::string &sLangFile, const tstBackend &stBackend, int nLanguage, const std::string &sPage,
                   std::string &sOut);

#endif
