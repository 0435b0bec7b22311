/*
 * Holds the command hooks that the module runs through, plus two error reporters. The hooks start
 * as std::system and StartDisconnectedAppl. SetNetAdminHooks replaces the whole pair, and null
 * restores the real pair.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netadmin.h"
#include "nwinternal.h"
#include "process.h"

namespace {

int RunThroughShell(const char *pszCommand) { return std::system(pszCommand); }

constexpr tstNetAdminHooks REAL_HOOKS = {RunThroughShell, StartDisconnectedAppl};
tstNetAdminHooks g_stHooks = REAL_HOOKS;

} // namespace

void SetNetAdminHooks(const tstNetAdminHooks *pstHooks) {
  g_stHooks = pstHooks != nullptr ? *pstHooks : REAL_HOOKS;
}

const tstNetAdminHooks &NetAdminHooks() { return g_stHooks; }

void NwSysError(const char *pszText) {
  // errno is saved and restored because fprintf and strerror may change it, and callers read it
  // afterwards.
  int nErr = errno;
  std::fprintf(stderr, "%s: %s\n", pszText, std::strerror(nErr));
  errno = nErr;
}

void NwLog(int nLevel, const char *pszFormat, ...) {
  char szLine[512];
  va_list args;
  va_start(args, pszFormat);
  // Lines longer than 511 characters are truncated before logging.
  std::vsnprintf(szLine, sizeof(szLine), pszFormat, args);
  va_end(args);
  PrintLogMsg(nLevel, szLine);
}
