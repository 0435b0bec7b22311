/*
 * Builds language file paths and replaces {[Key]} markers in a page with texts from section LANG
 * of a language file. TranslateKey tries the given file first, then Language<n>.res under the
 * document root's lang folder. TranslatePage walks the page left to right, copying the text
 * between markers and the translation of each marker.
 */
#include "translate.h"

#include "filehandle/minIni.h"
#include "weblog.h"

std::string SystemLanguageFile(const tstBackend &stBackend, int nLanguage) {
  return stBackend.sLangDir + "/" + "Language" + std::to_string(nLanguage) + ".res";
}

int TranslateKey(const std::string &sLangFile, const tstBackend &stBackend, int nLanguage, const std::string &sKey,
                 std::string &sOut) {
  char acText[TRANSLATION_MAX];
  int nLen = ini_gets("LANG", sKey.c_str(), "", acText, sizeof acText, sLangFile.c_str());
  // Zero means the key is missing or its value is empty; in both cases the page language file is
  // tried.
  if (nLen <= 0) {
    std::string sPageFile = stBackend.sDocRoot + "/lang/" + "Language" + std::to_string(nLanguage) + ".res";
    if (sPageFile.size() > 4095)
      return 0;
    nLen = ini_gets("LANG", sKey.c_str(), "", acText, sizeof acText, sPageFile.c_str());
  }
  if (nLen <= 0)
    return 0;
  sOut.assign(acText, static_cast<size_t>(nLen));
  return nLen;
}

bool TranslatePage(const std::string &sLangFile, const tstBackend &stBackend, int nLanguage, const std::string &sPage,
                   std::string &sOut) {
  size_t nPos = 0;
  bool bAny = false;
  sOut.clear();
  sOut.reserve(sPage.size() + sPage.size() / 4);
  for (;;) {
    size_t nOpen = sPage.find("{[", nPos);
    if (nOpen == std::string::npos)
      break;
    size_t nClose = sPage.find("]}", nOpen + 2);
    if (nClose == std::string::npos)
      break;
    // Keys longer than TRANSLATION_KEY_MAX are cut, so a 150-character key is looked up by its
    // first 99 characters.
    std::string sKey = sPage.substr(nOpen + 2, std::min<size_t>(nClose - nOpen - 2, TRANSLATION_KEY_MAX));
    std::string sText;
    // Without a translation the key itself is inserted, so {[Save]} becomes Save.
    if (TranslateKey(sLangFile, stBackend, nLanguage, sKey, sText) == 0) {
      ITEM_LOG("sss", "No translation found for key \"", sKey.c_str(), "\".");
      sText = sKey;
    }
    sOut.append(sPage, nPos, nOpen - nPos);
    sOut += sText;
    nPos = nClose + 2;
    bAny = true;
  }
  if (!bAny)
    return false;
  sOut.append(sPage, nPos, std::string::npos);
  return true;
}
