/*
 * One request from its CGI parameters and body to the response bytes, and
 * the start-up of the backend. Independent of the FastCGI library so that
 * it can be driven directly.
 */
#ifndef REQUEST_H
#define REQUEST_H

#include <cstddef>
#include <string>

#include "webctx.h"

/* Reads up to nMax body bytes; 0 at the end of the input. */
using tBodyReader = size_t (*)(void *pUser, char *pBuf, size_t nMax);

struct tstHttpInput {
  const char *pszMethod = nullptr;
  const char *pszScriptFilename = nullptr;
  const char *pszRequestUri = nullptr;
  const char *pszContentType = nullptr;
  const char *pszContentLength = nullptr;
  const char *pszOrigin = nullptr;
  const char *pszReferer = nullptr;
  const char *pszHost = nullptr;
  const char *pszCookie = nullptr;
  const char *pszHttps = nullptr;
  tBodyReader pfnRead = nullptr;
  void *pReadUser = nullptr;
};

struct tstHttpOutput {
  std::string sHead; /* header lines and the blank line */
  std::string sBody;
  std::string sErr; /* diagnostics for the FastCGI error stream */
};

/* Start-up: backend data, season tables, offsets, shared buffer, MIB
 * bindings. Exits the process on the fatal failures. */
tstBackend *init_backend();

/* Loads the season tables again when their files changed. */
void RefreshSeasonTables();

void handle_request(tstBackend &stBackend, const tstHttpInput &stIn, tstHttpOutput &stOut);

/* The POST step: body and content type into form fields, uploads stored,
 * fields saved. Returns the save result; *pbTooBig for a body or name
 * beyond the limits. The token check runs between parsing and storing. */
int handle_post_and_save(tstRequest &stReq, const std::string &sBody, const std::string &sContentType,
                         const std::string &sSessionToken, bool bSameOrigin, bool *pbTooBig, bool *pbForged);

#endif
