// mailsend: sends one mail over SMTP (libcurl), optionally with STARTTLS
// and authentication, and writes the outcome into its log file: a line
// holding "Mail sent successfully" after a delivery, lines holding "Error:"
// after a failure.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "mailsend_args.h"

namespace {
// CONNECT_TIMEOUT_S limits only connection setup. TOTAL_TIMEOUT_S is libcurl's limit on the whole
// transfer, which includes connecting, so a slow server fails after 40 seconds at most.
constexpr long CONNECT_TIMEOUT_S = 10;
constexpr long TOTAL_TIMEOUT_S = 40;

// Upload cursor for ReadMessage: psText points at the finished message, which must stay alive
// until curl_easy_perform returns; nPos counts the bytes already handed to libcurl.
struct tstReadState {
  const std::string *psText;
  size_t nPos;
};

// Copies as much as fits from nPos on and advances it. A return of 0 at the end tells libcurl the
// body is complete. Example: a 1000-byte message and a 640-byte buffer give 640, then 360, then 0.
size_t ReadMessage(char *pbyBuf, size_t nSize, size_t nItems, void *pvState) {
  auto *pst = static_cast<tstReadState *>(pvState);
  size_t nLeft = pst->psText->size() - pst->nPos;
  size_t n = nSize * nItems < nLeft ? nSize * nItems : nLeft;
  std::memcpy(pbyBuf, pst->psText->data() + pst->nPos, n);
  pst->nPos += n;
  return n;
}

/* The log: created anew, never through a link, readable by its owner only.
 * Without a log file the lines go to standard error. */
int OpenLog(const std::string &sPath) {
  // 2 is the standard error descriptor, so LogLine always has a target; main leaves descriptor 2
  // open.
  if (sPath.empty())
    return 2;
  int nFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  return nFd == -1 ? 2 : nFd;
}

// One write per line, newline appended; a short or failed write is ignored, so the log never
// changes the exit status.
void LogLine(int nFd, const std::string &sLine) {
  std::string s = sLine + "\n";
  ssize_t n = write(nFd, s.data(), s.size());
  (void)n;
}

// AUTH_ANY and every other value map to "AUTH=*", which lets libcurl pick a mechanism the server
// offers. This includes a -user given without an -auth flag.
const char *LoginOptions(teAuth eAuth) {
  switch (eAuth) {
  case AUTH_PLAIN:
    return "AUTH=PLAIN";
  case AUTH_LOGIN:
    return "AUTH=LOGIN";
  case AUTH_CRAM_MD5:
    return "AUTH=CRAM-MD5";
  default:
    return "AUTH=*";
  }
}
} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> vArgs(argv + 1, argv + argc);
  tstMailsendArgs stArgs;
  std::string sError = ParseMailsendArgs(vArgs, &stArgs);
  // The log option is honoured even when other options are refused.
  for (size_t n = 0; n + 1 < vArgs.size(); ++n)
    if (vArgs[n] == "-log")
      stArgs.sLogFile = vArgs[n + 1];
  // Opened before any check so that parse errors are logged as well; O_TRUNC leaves only this
  // run's outcome in the file.
  int nLog = OpenLog(stArgs.sLogFile);
  if (!sError.empty()) {
    LogLine(nLog, "Error: " + sError);
    return 1;
  }
  // An unset variable and an empty one are treated alike, and both are refused when authentication
  // was asked for.
  const char *pszPassword = std::getenv(MAILSEND_PASSWORD_VAR);
  std::string sPassword = pszPassword != nullptr ? pszPassword : "";
  if (stArgs.eAuth != AUTH_NONE && sPassword.empty()) {
    LogLine(nLog, std::string("Error: authentication without a password (") + MAILSEND_PASSWORD_VAR + ")");
    return 1;
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    LogLine(nLog, "Error: SMTP library not usable");
    return 1;
  }
  CURL *pCurl = curl_easy_init();
  if (pCurl == nullptr) {
    LogLine(nLog, "Error: SMTP library not usable");
    return 1;
  }
  // stRead points into sMessage, so both must outlive curl_easy_perform.
  std::string sMessage = BuildMessage(stArgs, static_cast<long>(std::time(nullptr)));
  tstReadState stRead{&sMessage, 0};
  std::string sUrl = SmtpUrl(stArgs);
  // Sender and receivers go into the SMTP commands in angle brackets; each receiver becomes one
  // RCPT.
  std::string sFrom = "<" + stArgs.sFrom + ">";
  struct curl_slist *pstRcpt = nullptr;
  for (const std::string &s : stArgs.vTo)
    pstRcpt = curl_slist_append(pstRcpt, ("<" + s + ">").c_str());
  // Starts empty so that after a failure it shows whether libcurl wrote a detailed message.
  char szCurlError[CURL_ERROR_SIZE] = "";

  curl_easy_setopt(pCurl, CURLOPT_URL, sUrl.c_str());
  curl_easy_setopt(pCurl, CURLOPT_MAIL_FROM, sFrom.c_str());
  curl_easy_setopt(pCurl, CURLOPT_MAIL_RCPT, pstRcpt);
  curl_easy_setopt(pCurl, CURLOPT_READFUNCTION, ReadMessage);
  curl_easy_setopt(pCurl, CURLOPT_READDATA, &stRead);
  // Upload mode makes libcurl send what ReadMessage supplies as the mail data.
  curl_easy_setopt(pCurl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(pCurl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
  curl_easy_setopt(pCurl, CURLOPT_TIMEOUT, TOTAL_TIMEOUT_S);
  curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(pCurl, CURLOPT_ERRORBUFFER, szCurlError);
  // Only the smtp scheme is allowed for this handle.
  curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, "smtp");
  if (stArgs.bStartTLS) {
    // CURLUSESSL_ALL makes the transfer fail if STARTTLS cannot be set up, instead of going on in
    // plain text.
    curl_easy_setopt(pCurl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    struct stat stInfo;
    // MAILSEND_CA_FILE is passed to libcurl only when stat finds it; otherwise libcurl's default
    // CA setting stays in effect.
    if (stat(MAILSEND_CA_FILE, &stInfo) == 0)
      curl_easy_setopt(pCurl, CURLOPT_CAINFO, MAILSEND_CA_FILE);
  }
  if (stArgs.eAuth != AUTH_NONE || !stArgs.sUser.empty()) {
    curl_easy_setopt(pCurl, CURLOPT_USERNAME, stArgs.sUser.c_str());
    curl_easy_setopt(pCurl, CURLOPT_PASSWORD, sPassword.c_str());
    curl_easy_setopt(pCurl, CURLOPT_LOGIN_OPTIONS, LoginOptions(stArgs.eAuth));
  }
  CURLcode eResult = curl_easy_perform(pCurl);
  int nExit = 0;
  if (eResult == CURLE_OK) {
    LogLine(nLog, "Mail sent successfully");
  } else {
    long lResponse = 0;
    // A response code of 0 means no SMTP reply was received, so no "(server reply N)" is added;
    // for example, a rejected login may log "(server reply 535)".
    curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &lResponse);
    std::string sText = szCurlError[0] != '\0' ? szCurlError : curl_easy_strerror(eResult);
    LogLine(nLog, "Error: " + sText + (lResponse != 0 ? " (server reply " + std::to_string(lResponse) + ")" : ""));
    nExit = 1;
  }
  curl_slist_free_all(pstRcpt);
  curl_easy_cleanup(pCurl);
  curl_global_cleanup();
  // Overwrites this process's copy of the password; the environment itself is left as it was.
  std::memset(sPassword.data(), 0, sPassword.size());
  if (nLog != 2)
    close(nLog);
  return nExit;
}
