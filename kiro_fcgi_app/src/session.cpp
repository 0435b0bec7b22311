/*
 * Keeps browser sessions in a process-wide table and provides the checks a POST goes through:
 * finding or creating the session named by the Cookie header, a constant-time token comparison, an
 * Origin/Referer host match, and adding the token as a hidden field to each form of a page.
 * Session id and token are each 32 hex characters from the kernel's random source. Recency is an
 * increasing counter, not a clock, so when SESSION_MAX sessions exist the one with the smallest
 * lLastUse is dropped.
 */
#include "session.h"

#include <sys/random.h>

#include <cstring>
#include <strings.h>
#include <ctime>
#include <vector>

namespace {
std::vector<tstSession> vSessions;
// Bumped on each lookup or creation; a larger lLastUse means more recently used.
unsigned long lUseCounter = 0;

// Returns the value of the first cookie whose name matches exactly, or empty. Example: header
// "a=1; kirosid=ab12" with name "kirosid" gives "ab12", while "xkirosid=1" does not match because
// comparison starts at the pair's first character.
std::string CookieValue(const std::string &sHeader, const char *pszName) {
  size_t nPos = 0;
  std::string sName = std::string(pszName) + "=";
  while (nPos < sHeader.size()) {
    while (nPos < sHeader.size() && (sHeader[nPos] == ' ' || sHeader[nPos] == ';'))
      ++nPos;
    size_t nEnd = sHeader.find(';', nPos);
    if (nEnd == std::string::npos)
      nEnd = sHeader.size();
    if (sHeader.compare(nPos, sName.size(), sName) == 0)
      return sHeader.substr(nPos + sName.size(), nEnd - nPos - sName.size());
    nPos = nEnd;
  }
  return "";
}
} // namespace

std::string RandomHex(size_t nBytes) {
  std::vector<unsigned char> a(nBytes);
  size_t nDone = 0;
  // getrandom may return fewer bytes than asked, so it is called until the buffer is full.
  while (nDone < nBytes) {
    ssize_t n = getrandom(a.data() + nDone, nBytes - nDone, 0);
    if (n <= 0)
      continue;
    nDone += static_cast<size_t>(n);
  }
  static const char acHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char by : a) {
    s += acHex[by >> 4];
    s += acHex[by & 15];
  }
  return s;
}

tstSession *SessionFromCookie(const std::string &sCookieHeader, bool *pbNew) {
  std::string sId = CookieValue(sCookieHeader, SESSION_COOKIE);
  *pbNew = false;
  // An empty or unknown id falls through to creating a new session.
  if (!sId.empty()) {
    for (tstSession &st : vSessions) {
      if (st.sId == sId) {
        st.lLastUse = ++lUseCounter;
        return &st;
      }
    }
  }
  if (vSessions.size() >= SESSION_MAX) {
    size_t nOldest = 0;
    for (size_t n = 1; n < vSessions.size(); ++n)
      if (vSessions[n].lLastUse < vSessions[nOldest].lLastUse)
        nOldest = n;
    vSessions.erase(vSessions.begin() + static_cast<long>(nOldest));
  }
  tstSession st;
  st.sId = RandomHex(16);
  st.sToken = RandomHex(16);
  st.lLastUse = ++lUseCounter;
  vSessions.push_back(st);
  *pbNew = true;
  return &vSessions.back();
}

void SessionsClear() { vSessions.clear(); }

bool CsrfTokenValid(const tstSession &stSession, const std::string &sToken) {
  // Equal-length tokens are compared over every character, so timing does not depend on where they
  // differ.
  if (stSession.sToken.empty() || sToken.size() != stSession.sToken.size())
    return false;
  unsigned char byDiff = 0;
  for (size_t n = 0; n < sToken.size(); ++n)
    byDiff |= static_cast<unsigned char>(sToken[n] ^ stSession.sToken[n]);
  return byDiff == 0;
}

std::string UrlHost(const std::string &sUrl) {
  size_t nStart;
  if (sUrl.compare(0, 7, "http://") == 0)
    nStart = 7;
  else if (sUrl.compare(0, 8, "https://") == 0)
    nStart = 8;
  else
    return "";
  size_t nEnd = sUrl.find_first_of("/?#", nStart);
  std::string sHost = sUrl.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
  if (sHost.find('@') != std::string::npos)
    return ""; /* user info is never part of our own links */
  return sHost;
}

bool SameOrigin(const std::string &sOrigin, const std::string &sReferer, const std::string &sHost) {
  // Origin takes precedence over Referer; with neither, or with no Host, the request is refused.
  if (sHost.empty())
    return false;
  if (!sOrigin.empty())
    return UrlHost(sOrigin) == sHost;
  if (!sReferer.empty())
    return UrlHost(sReferer) == sHost;
  return false;
}

void InsertCsrfFields(std::string &sPage, const std::string &sToken) {
  std::string sField = "<input type=\"hidden\" name=\"" + std::string(CSRF_FIELD) + "\" value=\"" + sToken + "\" />";
  size_t nPos = 0;
  for (;;) {
    size_t nForm = std::string::npos;
    // Matches "<form" in any case followed by whitespace, '>' or the page end, so "<formula" is
    // not touched.
    for (size_t n = sPage.find('<', nPos); n != std::string::npos; n = sPage.find('<', n + 1)) {
      if (strncasecmp(sPage.c_str() + n, "<form", 5) == 0 &&
          (n + 5 >= sPage.size() || sPage[n + 5] == ' ' || sPage[n + 5] == '>' || sPage[n + 5] == '\n' ||
           sPage[n + 5] == '\t' || sPage[n + 5] == '\r')) {
        nForm = n;
        break;
      }
    }
    if (nForm == std::string::npos)
      return;
    size_t nEnd = sPage.find('>', nForm);
    if (nEnd == std::string::npos)
      return;
    sPage.insert(nEnd + 1, sField);
    // Scanning resumes after the inserted field, so each form start tag gets one field per call.
    nPos = nEnd + 1 + sField.size();
  }
}
