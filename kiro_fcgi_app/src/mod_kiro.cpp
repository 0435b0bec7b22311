/* kiro_fcgi_app: the FastCGI responder of the web interface. */
#include <fcgiapp.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "request.h"
#include "weblog.h"

namespace {

volatile sig_atomic_t bRunning = 1;

// Sets the flag and then ends the process at once with _exit, so the accept loop never resumes.
void handle_signal(int nSignal) {
  bRunning = 0;
  LOG_MSG("handle_signal: Beende Backend wegen Signal %d", nSignal);
  _exit(0);
}

// Adapts FCGX_GetStr to the tBodyReader interface: negative results become 0, which the caller
// reads as the end of input.
size_t ReadBody(void *pUser, char *pBuf, size_t nMax) {
  int n = FCGX_GetStr(pBuf, static_cast<int>(nMax), static_cast<FCGX_Stream *>(pUser));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

} // namespace

int main() {
  struct sigaction stAction {};
  stAction.sa_handler = handle_signal;
  sigaction(SIGINT, &stAction, nullptr);
  sigaction(SIGTERM, &stAction, nullptr);
  // Writes to a closed connection then fail with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  srandom(static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid()));

  tstBackend *pstBackend = init_backend();
  FCGX_Init();
  FCGX_Stream *pIn = nullptr, *pOut = nullptr, *pErr = nullptr;
  FCGX_ParamArray envp = nullptr;
  // Handles one request per pass. Its CGI parameters and body stream go to handle_request, which
  // does not depend on the FastCGI library, and the result is then copied to this request's
  // streams.
  while (bRunning && FCGX_Accept(&pIn, &pOut, &pErr, &envp) >= 0) {
    tstHttpInput stIn;
    stIn.pszMethod = FCGX_GetParam("REQUEST_METHOD", envp);
    stIn.pszScriptFilename = FCGX_GetParam("SCRIPT_FILENAME", envp);
    stIn.pszRequestUri = FCGX_GetParam("REQUEST_URI", envp);
    stIn.pszContentType = FCGX_GetParam("CONTENT_TYPE", envp);
    stIn.pszContentLength = FCGX_GetParam("CONTENT_LENGTH", envp);
    stIn.pszOrigin = FCGX_GetParam("HTTP_ORIGIN", envp);
    stIn.pszReferer = FCGX_GetParam("HTTP_REFERER", envp);
    stIn.pszHost = FCGX_GetParam("HTTP_HOST", envp);
    stIn.pszCookie = FCGX_GetParam("HTTP_COOKIE", envp);
    stIn.pszHttps = FCGX_GetParam("HTTPS", envp);
    stIn.pfnRead = ReadBody;
    stIn.pReadUser = pIn;
    tstHttpOutput stOut;
    handle_request(*pstBackend, stIn, stOut);
    // Diagnostics go to the error stream. The header block is always written, the body only when
    // there is one.
    if (!stOut.sErr.empty())
      FCGX_PutStr(stOut.sErr.data(), static_cast<int>(stOut.sErr.size()), pErr);
    FCGX_PutStr(stOut.sHead.data(), static_cast<int>(stOut.sHead.size()), pOut);
    if (!stOut.sBody.empty())
      FCGX_PutStr(stOut.sBody.data(), static_cast<int>(stOut.sBody.size()), pOut);
  }
  LOG_MSG("main: [mod_kiro] FastCGI-Backend wurde beendet.\n");
  return 0;
}
