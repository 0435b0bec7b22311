/*
 * Drives one web request from its CGI parameters to the response text, and sets the backend up at
 * start. HandleRequest checks the method and path, attaches a session, reads a POST body and vets
 * it through handle_post_and_save, and renders the template. It then either sends a download,
 * redirects after a POST with the page parked in the session, or answers with the translated page.
 * handle_request wraps it so that binding errors raised meanwhile land in that request's error
 * output. The season tables and the language are refreshed at the start of every request.
 */
#include "request.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "controls.h"
#include "formparse.h"
#include "mibbind.h"
#include "save.h"
#include "season.h"
#include "session.h"
#include "tmpl.h"
#include "translate.h"
#include "weblog.h"

namespace {

constexpr size_t URI_MAX = 4095;
constexpr size_t READ_CHUNK = 65536;

// Modification times of the two season files at the last successful load; RefreshSeasonTables
// compares against them.
time_t tMakerTime = 0, tUserTime = 0;

/* Where the binding's lookup errors go: the error stream of the request
 * being handled. */
std::string *psRequestErrors = nullptr;
// init_backend installs this as the binding's error printer; outside a request the text goes to
// stderr.
void BindingError(const char *pszText) {
  if (psRequestErrors != nullptr)
    *psRequestErrors += pszText;
  else
    fputs(pszText, stderr);
}
bool bSeasonLoaded = false;

void Answer(tstHttpOutput &stOut, const char *pszStatus) {
  stOut.sHead = pszStatus;
  stOut.sBody.clear();
}

void ReplaceAll(std::string &sPage, const char *pszMark, const std::string &sWith) {
  // An empty replacement leaves the marks in the page. The search resumes after the inserted text,
  // so a replacement that contains the mark is not expanded again.
  if (sWith.empty())
    return;
  size_t nLen = strlen(pszMark);
  for (size_t nPos = sPage.find(pszMark); nPos != std::string::npos; nPos = sPage.find(pszMark, nPos + sWith.size()))
    sPage.replace(nPos, nLen, sWith);
}

// Splits at '/' and reports any segment that is exactly "..". Example: "/a/../b" gives the
// segments "", "a" and "..", so the result is true, while "/a..b" gives false.
bool HasDotDotSegment(const std::string &sUri) {
  size_t nPos = 0;
  while (nPos <= sUri.size()) {
    size_t nEnd = sUri.find('/', nPos);
    if (nEnd == std::string::npos)
      nEnd = sUri.size();
    if (sUri.compare(nPos, nEnd - nPos, "..") == 0)
      return true;
    nPos = nEnd + 1;
  }
  return false;
}

int LanguageNumber() {
  tstVarLookup st{};
  if (get_var_info(WEB_LANG_NODE, &st) != 1) {
    LOG_MSG("Error loading configured language! Using default!");
    return 0;
  }
  return static_cast<int>(DataNumber(ReadNodeData(st)));
}

} // namespace

void AddUserMessage(tstRequest &stReq, const std::string &sText, int nKind) {
  static const char *apszClass[] = {"usermessage-info", "usermessage-ok", "usermessage-warn", "usermessage-err"};
  // Kinds outside MSG_INFO..MSG_ERROR fall back to the info class. The text goes into the page
  // markup as given.
  const char *pszClass = nKind >= MSG_INFO && nKind <= MSG_ERROR ? apszClass[nKind - 1] : apszClass[0];
  stReq.sMessages += std::string("<div class=\"") + pszClass + "\">" + sText + "</div>";
}

const tstFormField *FindFormField(const tstRequest &stReq, const char *pszName) {
  for (const tstFormField &st : stReq.vForm)
    if (st.sName == pszName)
      return &st;
  return nullptr;
}

void RefreshSeasonTables() {
  struct stat stMaker {}, stUser {};
  bool bMaker = stat(WEB_SEASON_MAKER, &stMaker) == 0;
  bool bUser = stat(WEB_SEASON_USER, &stUser) == 0;
  // Reloads unless the tables are loaded and both files still exist with unchanged times. A failed
  // stat therefore forces a reload on every call, and a failed load clears bSeasonLoaded so the
  // next call tries again.
  if (bSeasonLoaded && bMaker && bUser && stMaker.st_mtime == tMakerTime && stUser.st_mtime == tUserTime)
    return;
  if (InitSeason(WEB_SEASON_MAKER, WEB_SEASON_USER) != 1) {
    LOG_MSG("Error initializing season table!");
    bSeasonLoaded = false;
    return;
  }
  tMakerTime = stMaker.st_mtime;
  tUserTime = stUser.st_mtime;
  bSeasonLoaded = true;
}

// If the bind tables or the offset table fail, the process ends. The shared buffer is waited for
// indefinitely, retried every 5 seconds. A MIB parse failure still returns the backend, only
// without loaded OIDs.
tstBackend *init_backend() {
  tstBackend *pst = new (std::nothrow) tstBackend();
  if (pst == nullptr) {
    LOG_MSG("init_backend: FATAL: calloc(plugin_data) fehlgeschlagen");
    exit(1);
  }
  pst->sModule = WEB_MODULE_PRODUCT;
  pst->sLangDir = WEB_LANG_DIR;
  pst->sDocRoot = WEB_DOC_ROOT;
  pst->sUploadDir = WEB_UPLOAD_DIR;
  SetSeasonWebMode(true);
  pfnMibBindErrorPrint = BindingError;
  RefreshSeasonTables();
  if (!CreateBindTables(MIBBIND_WEB)) {
    LOG_MSG("init_backend: FATAL: Daten-Hash-Tabelle konnte nicht initialisiert werden!");
    exit(1);
  }
  if (LoadOffsetHashTable() != 1) {
    LOG_MSG("init_backend: Fehler beim Laden der Offset-Hash-Tabelle");
    exit(1);
  }
  while (!MibBindAttachBuffer()) {
    LOG_MSG("init_backend: InitSharedMemory fehlgeschlagen. Wiederhole in 5 Sekunden...");
    sleep(5);
  }
  struct tree *pstHead = MibBindReadModule(WEB_MODULE_PRODUCT);
  if (pstHead == nullptr) {
    LOG_MSG("init_backend: MIB-Dateien konnten nicht geparst werden!");
    return pst;
  }
  struct tree *pstEnterprise = MibBindEnterpriseNode(pstHead);
  if (pstEnterprise == nullptr) {
    LOG_MSG("init_backend: Fehler beim Laden des DERVANTA Enterprise Moduls");
    return pst;
  }
  LoadOIDs(pstEnterprise, WEB_MODULE_PRODUCT, MIBBIND_WEB, nullptr);
  LoadOIDs(pstEnterprise, WEB_MODULE_COMMON, MIBBIND_WEB, nullptr);
  return pst;
}

int handle_post_and_save(tstRequest &stReq, const std::string &sBody, const std::string &sContentType,
                         const std::string &sSessionToken, bool bSameOrigin, bool *pbTooBig, bool *pbForged) {
  *pbTooBig = false;
  *pbForged = false;
  if (sBody.empty() || sContentType.empty())
    return SAVE_REFUSED;
  tstPostData stPost;
  int nParse;
  if (sContentType.find("application/x-www-form-urlencoded") != std::string::npos)
    nParse = ParseUrlEncoded(sBody.data(), sBody.size(), stPost.vFields);
  else if (sContentType.find("multipart/form-data") != std::string::npos)
    nParse = ParseMultipart(sBody.data(), sBody.size(), sContentType, stPost);
  else
    return SAVE_REFUSED;
  if (nParse == FORM_TOO_BIG) {
    *pbTooBig = true;
    return SAVE_REFUSED;
  }
  /* Nothing of a POST is used before its origin and token are checked. */
  const tstFormField *pstToken = nullptr;
  // There is no break, so the last field with the token name is the one checked.
  for (const tstFormField &st : stPost.vFields)
    if (st.sName == CSRF_FIELD)
      pstToken = &st;
  tstSession stCheck;
  stCheck.sToken = sSessionToken;
  // A body that failed to parse still reaches this check first, so errors other than FORM_TOO_BIG
  // are reported to the user only for a same-origin POST with a valid token.
  if (!bSameOrigin || pstToken == nullptr || !CsrfTokenValid(stCheck, pstToken->sValue)) {
    *pbForged = true;
    return SAVE_REFUSED;
  }
  if (nParse == FORM_NULL) {
    stReq.sDiag += "Save error: NULL in POST data detected!\n";
    AddUserMessage(stReq, "Save error: NULL in POST data detected!", MSG_ERROR);
    return SAVE_REFUSED;
  }
  if (nParse != FORM_OK) {
    stReq.sDiag += "Save error: Cannot parse POST data!\n";
    AddUserMessage(stReq, "Save error: Cannot parse POST data!", MSG_ERROR);
    return SAVE_REFUSED;
  }
  // vFields moves into the request. stPost.vFiles still describes byte ranges of sBody, which
  // StoreUploads reads from.
  stReq.bTrustedPost = true;
  stReq.vForm = std::move(stPost.vFields);
  if (StoreUploads(stReq, sBody.data(), stPost, stReq.pstBackend->sUploadDir) != 0)
    return SAVE_REFUSED;
  int nResult = save_post(stReq);
  LOG_MSG("handle_post_and_save: save_post returned %d", nResult);
  return nResult;
}

namespace {
void HandleRequest(tstBackend &stBackend, const tstHttpInput &stIn, tstHttpOutput &stOut);
}

void handle_request(tstBackend &stBackend, const tstHttpInput &stIn, tstHttpOutput &stOut) {
  // The output is reset first. Binding errors collected meanwhile are put ahead of the request's
  // own diagnostics.
  stOut = tstHttpOutput();
  std::string sBindingErrors;
  psRequestErrors = &sBindingErrors;
  HandleRequest(stBackend, stIn, stOut);
  psRequestErrors = nullptr;
  stOut.sErr = sBindingErrors + stOut.sErr;
}

namespace {
void HandleRequest(tstBackend &stBackend, const tstHttpInput &stIn, tstHttpOutput &stOut) {
  std::string sMethod = stIn.pszMethod != nullptr ? stIn.pszMethod : "";
  if (sMethod != "GET" && sMethod != "POST") {
    Answer(stOut, "Status: 405 Method Not Allowed\r\n\r\n");
    return;
  }
  if (stIn.pszScriptFilename == nullptr) {
    Answer(stOut, "Status: 400 Bad Request\r\n\r\n");
    return;
  }
  std::string sUri = stIn.pszRequestUri != nullptr ? stIn.pszRequestUri : "";
  // The limit covers the whole request URI, query included, because it is checked before the query
  // is cut off.
  if (sUri.size() > URI_MAX) {
    Answer(stOut, "Status: 414 URI Too Long\r\n\r\n");
    return;
  }
  // Query and fragment are dropped; only the path selects the template.
  size_t nQuery = sUri.find_first_of("?#");
  if (nQuery != std::string::npos)
    sUri.resize(nQuery);

  tstRequest stReq;
  stReq.pstBackend = &stBackend;
  stReq.nSaveResult = SAVE_NONE;
  stReq.sReferer = stIn.pszReferer != nullptr ? stIn.pszReferer : "";
  stReq.sHost = stIn.pszHost != nullptr ? stIn.pszHost : "";
  RefreshSeasonTables();
  stReq.nLanguage = LanguageNumber();
  stReq.sLangFile = SystemLanguageFile(stBackend, stReq.nLanguage);

  if (sUri.empty() || sUri == "/")
    sUri = "/index.html";
  // Rejects ".." segments, relative paths, a leading "//" and backslashes before the path is
  // joined to the document root.
  if (HasDotDotSegment(sUri) || sUri[0] != '/' || sUri.compare(0, 2, "//") == 0 ||
      sUri.find('\\') != std::string::npos) {
    Answer(stOut, "Status: 400 Bad Request\r\n\r\n");
    return;
  }

  bool bNewSession = false;
  tstSession *pstSession = SessionFromCookie(stIn.pszCookie != nullptr ? stIn.pszCookie : "", &bNewSession);
  stReq.sCsrfToken = pstSession->sToken;
  std::string sCookie;
  // The cookie is sent only for a session created now, and it gets Secure when the server reports
  // HTTPS.
  if (bNewSession) {
    sCookie = std::string("Set-Cookie: ") + SESSION_COOKIE + "=" + pstSession->sId + "; Path=/; HttpOnly; SameSite=Strict";
    if (stIn.pszHttps != nullptr && strcasecmp(stIn.pszHttps, "on") == 0)
      sCookie += "; Secure";
    sCookie += "\r\n";
  }

  bool bPost = false;
  long long llLength = 0;
  if (sMethod == "POST" && stIn.pszContentLength != nullptr) {
    char *pEnd = nullptr;
    errno = 0;
    // A missing, malformed or negative length counts as 0, so such a POST is handled like a GET
    // without a body.
    llLength = strtoll(stIn.pszContentLength, &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || llLength < 0)
      llLength = 0;
  }
  if (llLength > 0) {
    if (static_cast<unsigned long long>(llLength) > WEB_MAX_BODY) {
      LOG_MSG("handle_request: body of %lld bytes refused", llLength);
      Answer(stOut, "Status: 413 Payload Too Large\r\n\r\n");
      return;
    }
    std::string sBody(static_cast<size_t>(llLength), '\0');
    size_t nDone = 0;
    // Reads in chunks of at most READ_CHUNK; a body shorter than the announced length is answered
    // with 400.
    while (nDone < sBody.size()) {
      size_t nWant = std::min(READ_CHUNK, sBody.size() - nDone);
      size_t n = stIn.pfnRead != nullptr ? stIn.pfnRead(stIn.pReadUser, sBody.data() + nDone, nWant) : 0;
      if (n == 0)
        break;
      nDone += n;
    }
    if (nDone < sBody.size()) {
      LOG_MSG("handle_request: fread error or EOF");
      Answer(stOut, "Status: 400 Bad Request\r\n\r\n");
      return;
    }
    bool bTooBig = false, bForged = false;
    bool bSame = SameOrigin(stIn.pszOrigin != nullptr ? stIn.pszOrigin : "", stReq.sReferer, stReq.sHost);
    // For a session created by this request, an empty token is passed instead of the new session's
    // token.
    stReq.nSaveResult = handle_post_and_save(stReq, sBody, stIn.pszContentType != nullptr ? stIn.pszContentType : "",
                                             bNewSession ? std::string() : pstSession->sToken, bSame, &bTooBig,
                                             &bForged);
    // Save diagnostics are moved to the output now, so they are not repeated when rendering
    // appends its own.
    stOut.sErr += stReq.sDiag;
    stReq.sDiag.clear();
    if (bTooBig) {
      LOG_MSG("handle_request: form beyond the limits refused");
      Answer(stOut, "Status: 413 Payload Too Large\r\n\r\n");
      return;
    }
    if (bForged) {
      LOG_MSG("handle_request: POST without a valid token or from another origin refused");
      stOut.sHead = "Status: 403 Forbidden\r\n" + sCookie + "Content-Type: text/plain\r\n\r\n";
      stOut.sBody = "Forbidden\n";
      return;
    }
    if (stReq.nSaveResult == SAVE_FAILED) {
      Answer(stOut, "Status: 500 Internal Server Error\r\n\r\n");
      return;
    }
    bPost = true;
  } else if (pstSession->sFlashUri == sUri && !pstSession->sFlashPage.empty()) {
    /* The page of the POST just redirected from, shown once. */
    stOut.sHead = sCookie + "Content-Type: text/html\r\nCache-Control: no-store\r\n\r\n";
    // The parked page is shown only on a request without a body for the same path. It is then
    // cleared, so a reload renders afresh.
    stOut.sBody = std::move(pstSession->sFlashPage);
    pstSession->sFlashPage.clear();
    pstSession->sFlashUri.clear();
    return;
  }

  stReq.sTemplatePath = stBackend.sDocRoot + sUri;
  int nRender = TmplRender(stReq.sTemplatePath.c_str(), &stReq.sDiag, web_tag_callback, web_text_callback, &stReq);
  stOut.sErr += stReq.sDiag;
  if (nRender != 0) {
    Answer(stOut, "Status: 500 Internal Server Error\r\n\r\n");
    return;
  }
  // A download skips the messages, the CSRF fields and translation; the rendered bytes go out as
  // an attachment.
  if (stReq.bDownload) {
    stOut.sHead = sCookie + "Content-Description: File Transfer\r\nContent-Type: application/octet-stream\r\n"
                            "Content-Disposition: attachment; filename=\"" +
                  stReq.sDownloadName +
                  "\"\r\nContent-Transfer-Encoding: binary\r\nExpires: 0\r\n"
                  "Cache-Control: must-revalidate, post-check=0, pre-check=0\r\n\r\n";
    stOut.sBody = std::move(stReq.sPage);
    return;
  }
  // The success message is added before the marks are replaced, so it lands in the usermessages
  // slot.
  if (stReq.nSaveResult == SAVE_OK)
    AddUserMessage(stReq, "{[ConfigurationSaved]}", MSG_OK);
  ReplaceAll(stReq.sPage, "<!-- {header} -->", stReq.sHeader);
  ReplaceAll(stReq.sPage, "<!-- {usermessages} -->", stReq.sMessages);
  // This runs after the marks are filled, so the inserted header and messages are part of the page
  // these steps work on.
  InsertCsrfFields(stReq.sPage, pstSession->sToken);
  std::string sTranslated;
  if (TranslatePage(stReq.sLangFile, stBackend, stReq.nLanguage, stReq.sPage, sTranslated))
    stReq.sPage = std::move(sTranslated);
  if (bPost) {
    /* Redirect after POST: the result page is shown by the GET that
     * follows, so a reload never sends the form again. */
    pstSession->sFlashUri = sUri;
    pstSession->sFlashPage = std::move(stReq.sPage);
    // The Location is the checked path, without its query.
    stOut.sHead = "Status: 303 See Other\r\n" + sCookie + "Location: " + sUri + "\r\n\r\n";
    return;
  }
  stOut.sHead = sCookie + "Content-Type: text/html\r\n\r\n";
  stOut.sBody = std::move(stReq.sPage);
}
} // namespace
