/*
 * Records of the web backend: the backend data kept for the life of the
 * process and the context of one request, handed through the template engine
 * to every control.
 */
#ifndef WEBCTX_H
#define WEBCTX_H

#include <cstddef>
#include <string>
#include <vector>

inline constexpr const char *WEB_MODULE_PRODUCT = "ZEB";
inline constexpr const char *WEB_MODULE_COMMON = "KIRO-COMMON";
inline constexpr const char *WEB_LANG_DIR = "/usr/share/lighttpd/lang/";
inline constexpr const char *WEB_DOC_ROOT = "/zebapp/www";
inline constexpr const char *WEB_UPLOAD_DIR = "/ram/";
inline constexpr const char *WEB_NO_CONFIRM_LIST = "/cfg/noConfirmNodes.ini";
inline constexpr const char *WEB_DOWNLOAD_LIST = "/cfg/allowedFileAccess.ini";
inline constexpr const char *WEB_SEASON_MAKER = "/etc/krsn.tbl";
inline constexpr const char *WEB_SEASON_USER = "/etc/usersn.tbl";
inline constexpr const char *WEB_LANG_NODE = "kiroCommonLanguage";

/* Save results. */
enum : int { SAVE_OK = 1, SAVE_REFUSED = 2, SAVE_FAILED = 3, SAVE_NONE = 4 };

/* Message kinds. */
enum : int { MSG_INFO = 1, MSG_OK = 2, MSG_WARN = 3, MSG_ERROR = 4 };

/* Longest node name of a form field. */
inline constexpr size_t WEB_MAX_NODE_NAME = 254;

/* Prefix of form fields that are parameters of controls, never saved. */
inline constexpr const char *WEB_INTERNAL_MARK = "__internal__";

struct tstBackend {
  std::string sModule;
  std::string sLangDir;
  std::string sDocRoot;
  std::string sUploadDir;
};

struct tstFormField {
  std::string sName;
  std::string sValue;
};

struct tstRequest {
  std::string sPage;
  std::string sHeader;
  std::string sMessages;
  tstBackend *pstBackend = nullptr;
  int nLanguage = 0;
  int nSaveResult = SAVE_NONE;
  std::vector<tstFormField> vForm;
  std::string sLangFile;
  bool bDownload = false;
  std::string sDownloadName;
  std::string sWaitTime;
  /* A POST that passed the origin and token checks: only such a request
   * may run a command. */
  bool bTrustedPost = false;
  std::string sReferer;
  std::string sHost;
  std::string sCsrfToken;
  std::string sDiag; /* diagnostics for the FastCGI error stream */
  std::string sTemplatePath;
};

/* Appends a user message of a kind to the request's message buffer. */
void AddUserMessage(tstRequest &stReq, const std::string &sText, int nKind);
/* The form field of that exact name, or null. */
const tstFormField *FindFormField(const tstRequest &stReq, const char *pszName);

#endif
