/* WriteHTTPConf: the complete lighttpd configuration for the HTTPS port. */
#include <cstdio>
#include <cstring>

#include "genfile.h"
#include "httpconf.h"
#include "netadmin.h"
#include "nwinternal.h"
#include "nwtexts.h"

namespace {

// Mode 0644 for the written configuration: readable by all, writable only by the owner.
constexpr mode_t HTTP_CONF_MODE = 0644;
constexpr unsigned int PORT_MAX = 65535;

// Each head line is checked for %u first, then %s. A %u line gets the port (server.port and both
// socket selectors). A %s line gets the certificate path. Any other line is copied unchanged.
void WriteHead(FILE *pstFile, unsigned int nPort) {
  for (const char *pszLine : HTTP_CONF_HEAD) {
    if (std::strstr(pszLine, "%u") != nullptr)
      std::fprintf(pstFile, pszLine, nPort);
    else if (std::strstr(pszLine, "%s") != nullptr)
      std::fprintf(pstFile, pszLine, HTTP_CERT_FILE);
    else
      std::fputs(pszLine, pstFile);
  }
}

} // namespace

// A refused port returns before the file is opened. Otherwise the order is: head, one alias entry
// per static file, the closing bracket, one FastCGI-emptying block per static file, then the tail.
int WriteHTTPConf(unsigned int nPort) {
  // Port 0 or one beyond 16 bits would leave a server that cannot start.
  if (nPort == 0 || nPort > PORT_MAX) {
    NwLog(NETADMIN_LOG_ERROR, "WriteHTTPConf : port %u refused, %s kept", nPort, HTTP_CONF_FILE);
    return -1;
  }
  tstGenFile stGen;
  if (GenFileOpen(&stGen, HTTP_CONF_FILE) != 0) {
    NwLog(NETADMIN_LOG_ERROR, TXT_HTTP_MISSING, HTTP_CONF_FILE);
    return -1;
  }
  FILE *pstFile = stGen.pstFile;
  WriteHead(pstFile, nPort);
  for (const char *pszUrl : HTTP_STATIC_FILES)
    std::fprintf(pstFile, HTTP_CONF_ALIAS, pszUrl, HTTP_DOCUMENT_ROOT, pszUrl);
  std::fputs(HTTP_CONF_ALIAS_END, pstFile);
  // These blocks repeat the same URL list as the aliases, so a URL in HTTP_STATIC_FILES gets both.
  for (const char *pszUrl : HTTP_STATIC_FILES)
    std::fprintf(pstFile, HTTP_CONF_STATIC_BLOCK, pszUrl);
  for (const char *pszLine : HTTP_CONF_TAIL)
    std::fputs(pszLine, pstFile);
  if (GenFileCommit(&stGen, HTTP_CONF_MODE) != 0) {
    NwLog(NETADMIN_LOG_ERROR, TXT_HTTP_MISSING, HTTP_CONF_FILE);
    return -1;
  }
  return 0;
}
