/*
 * Browser sessions of the web backend: a random session cookie, a random
 * anti-forgery token per session (carried by every form as a hidden field)
 * and the page rendered for a POST, shown once by the GET that follows the
 * redirect after the POST. Sessions live in memory; the oldest is dropped
 * when the table is full.
 */
#ifndef SESSION_H
#define SESSION_H

#include <string>

inline constexpr const char *SESSION_COOKIE = "kirosid";
inline constexpr const char *CSRF_FIELD = "__internal__csrf";
inline constexpr int SESSION_MAX = 32;

struct tstSession {
  std::string sId;
  std::string sToken;
  unsigned long lLastUse = 0;
  std::string sFlashUri;
  std::string sFlashPage;
};

/* The session named by the Cookie header, or a new one (*pbNew set; the
 * caller sends its cookie). Never null. */
tstSession *SessionFromCookie(const std::string &sCookieHeader, bool *pbNew);
void SessionsClear();

/* Constant-time comparison of a submitted token with the session's. */
bool CsrfTokenValid(const tstSession &stSession, const std::string &sToken);

/* True when the request comes from a page of this server: the Origin
 * header, or without it the Referer, names the Host the request went to. */
bool SameOrigin(const std::string &sOrigin, const std::string &sReferer, const std::string &sHost);

/* Host (and port) part of an absolute http(s) URL, or empty. */
std::string UrlHost(const std::string &sUrl);

/* Inserts the hidden token field after every <form> start tag of the page. */
void InsertCsrfFields(std::string &sPage, const std::string &sToken);

/* Random bytes as lower-case hex (2 * nBytes characters). */
std::string RandomHex(size_t nBytes);

#endif
