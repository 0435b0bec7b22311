/*
 * The web server's user file /etc/webuser: "user:hash" in the crypt(3) form
 * the server's htpasswd backend checks (SHA-512 crypt, fresh salt).
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "discfile.h"
#include "discovery.h"
#include "pwhash.h"

int InitHTTP_PWFile(const char *pszUser, char *pszPassword) {
  if (pszUser == nullptr || pszPassword == nullptr || pszUser[0] == '\0' || std::strpbrk(pszUser, ":\r\n") != nullptr)
    return -1;
  std::string strHash;
  if (!MakePasswordHash(pszPassword, nullptr, &strHash))
    return -1;
  const std::string strLine = std::string(pszUser) + ":" + strHash;
  if (WriteFileAtomic(HTTP_USER_PW_FILE, strLine, 0644) != 0) {
    const int nErr = errno;
    std::fprintf(stderr, "HTTP_USER_PW_FILE open: %s\n", std::strerror(nErr));
    return -1;
  }
  return 0;
}

void ApplyZEBPassword(const char *pszPassword) {
  if (pszPassword == nullptr)
    return;
  std::string strPw(pszPassword);
  SetZEBPasswd(strPw.data());
  InitHTTP_PWFile(ZEB_SYSTEM_USER, strPw.data());
  explicit_bzero(strPw.data(), strPw.size());
}
