/*
 * SetZEBPasswd: a damaged or missing /etc/passwd is recovered from its
 * default copy, then the "zeb" entry gets the new password hash. The file is
 * rewritten as text so that every other line (comments, odd entries
 * included) stays exactly as it was, and replaced in one rename.
 */
#include "passwd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "discfile.h"
#include "discovery.h"
#include "pwhash.h"

void PrintLogMsg(int nLevel, const char *pszText);

namespace {

inline constexpr int LOG_ERROR = 3;

void SystemError(const char *pszText) {
  const int nErr = errno;
  std::fprintf(stderr, "%s: %s\n", pszText, std::strerror(nErr));
}

/* Mode of /etc/passwd to keep across the rewrite. */
mode_t FileMode(const char *pszPath, mode_t nDefault) {
  struct stat st;
  return stat(pszPath, &st) == 0 ? (st.st_mode & 07777) : nDefault;
}

} // namespace

int RewritePasswdEntry(const std::string &strIn, const char *pszUser, const char *pszPassword, std::string *pstrOut) {
  const std::string strKey = std::string(pszUser) + ":";
  pstrOut->clear();
  pstrOut->reserve(strIn.size() + 128);
  int nChanged = 0;
  size_t nPos = 0;
  while (nPos < strIn.size()) {
    size_t nEnd = strIn.find('\n', nPos);
    const size_t nLineEnd = nEnd == std::string::npos ? strIn.size() : nEnd;
    const std::string strLine = strIn.substr(nPos, nLineEnd - nPos);
    const size_t nField = strLine.find(':', strKey.size());
    if (strLine.compare(0, strKey.size(), strKey) == 0 && nField != std::string::npos) {
      const std::string strOld = strLine.substr(strKey.size(), nField - strKey.size());
      std::string strHash;
      if (MakePasswordHash(pszPassword, strOld.c_str(), &strHash)) {
        pstrOut->append(strKey).append(strHash).append(strLine, nField, std::string::npos);
        ++nChanged;
      } else {
        pstrOut->append(strLine);
      }
    } else {
      pstrOut->append(strLine);
    }
    if (nEnd != std::string::npos)
      pstrOut->push_back('\n');
    nPos = nLineEnd + 1;
  }
  return nChanged;
}

std::string PasswdLinesWithPrefix(const std::string &strIn, const char *pszPrefix) {
  std::string strOut;
  const size_t nPrefix = std::strlen(pszPrefix);
  size_t nPos = 0;
  while (nPos < strIn.size()) {
    size_t nEnd = strIn.find('\n', nPos);
    const size_t nLineEnd = nEnd == std::string::npos ? strIn.size() : nEnd;
    if (strIn.compare(nPos, nPrefix, pszPrefix) == 0)
      strOut.append(strIn, nPos, nLineEnd - nPos).push_back('\n');
    nPos = nLineEnd + 1;
  }
  return strOut;
}

void SetZEBPasswd(char *pszPassword) {
  if (pszPassword == nullptr)
    return;
  struct stat st;
  if (stat(PASSWD_FILE, &st) != 0) {
    PrintLogMsg(LOG_ERROR, PASSWD_TXT_MISSING);
    CopyFileAtomic(PASSWD_DEFAULT_FILE, PASSWD_FILE);
  } else if (st.st_size < PASSWD_MIN_SIZE) {
    PrintLogMsg(LOG_ERROR, PASSWD_TXT_EMPTY);
    CopyFileAtomic(PASSWD_DEFAULT_FILE, PASSWD_FILE);
  }
  if (access(PASSWD_DEFAULT_FILE, F_OK) != 0) {
    PrintLogMsg(LOG_ERROR, PASSWD_TXT_NO_DEFAULT);
    CopyFileAtomic(PASSWD_FILE, PASSWD_DEFAULT_FILE);
  }

  sync();
  std::string strOld;
  if (!ReadWholeFile(PASSWD_FILE, &strOld)) {
    SystemError(PASSWD_TXT_WRITE);
    return;
  }
  std::string strNew;
  RewritePasswdEntry(strOld, ZEB_SYSTEM_USER, pszPassword, &strNew);
  if (WriteFileAtomic(PASSWD_FILE, strNew, FileMode(PASSWD_FILE, 0644)) != 0)
    SystemError(PASSWD_TXT_WRITE);
  sync();
  /* A new file of an earlier way of writing that a crash left behind. */
  if (access(PASSWD_NEW_FILE, F_OK) == 0) {
    PrintLogMsg(LOG_ERROR, PASSWD_TXT_STILL);
    unlink(PASSWD_NEW_FILE);
  }

  /* The entry for the shell users' home tree. */
  std::string strCur;
  if (ReadWholeFile(PASSWD_FILE, &strCur))
    WriteFileAtomic(PASSWD_HOME_COPY, PasswdLinesWithPrefix(strCur, ZEB_SYSTEM_USER), 0644);
}
