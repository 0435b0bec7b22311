// The web user file as the real web server reads it: lighttpd's htpasswd
// backend (the backend the generated configuration names) accepts the
// password InitHTTP_PWFile hashed and refuses others.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "discfile.h"
#include "discovery.h"

namespace {

// The test fails rather than skips when this file is not executable.
inline constexpr const char *LIGHTTPD = "/usr/sbin/lighttpd";
inline constexpr unsigned short TEST_PORT = 18080;

std::string Base64(const std::string &s) {
  static const char szAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string strOut;
  size_t i = 0;
  // i + 2 < size keeps only whole groups of three, so the tail is handled below.
  for (; i + 2 < s.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                       static_cast<unsigned char>(s[i + 2]);
    for (int k = 18; k >= 0; k -= 6)
      strOut += szAlphabet[(n >> k) & 63];
  }
  if (i < s.size()) {
    unsigned n = static_cast<unsigned char>(s[i]) << 16;
    if (i + 1 < s.size())
      n |= static_cast<unsigned char>(s[i + 1]) << 8;
    strOut += szAlphabet[(n >> 18) & 63];
    strOut += szAlphabet[(n >> 12) & 63];
    strOut += i + 1 < s.size() ? szAlphabet[(n >> 6) & 63] : '=';
    strOut += '=';
  }
  return strOut;
}

// Status code of GET / with the credentials ("" = none), or -1.
int Get(const std::string &strUserPw) {
  const int nSock = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in st{};
  st.sin_family = AF_INET;
  st.sin_port = htons(TEST_PORT);
  st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // While the server is not yet listening, connect fails, and the start-up loop reads −1 as "not
  // yet".
  if (connect(nSock, reinterpret_cast<sockaddr *>(&st), sizeof(st)) != 0) {
    close(nSock);
    return -1;
  }
  std::string strReq = "GET / HTTP/1.0\r\nHost: localhost\r\n";
  if (!strUserPw.empty())
    strReq += "Authorization: Basic " + Base64(strUserPw) + "\r\n";
  strReq += "\r\n";
  if (write(nSock, strReq.data(), strReq.size()) != static_cast<ssize_t>(strReq.size())) {
    close(nSock);
    return -1;
  }
  // Only the status line is parsed, so 63 bytes and a terminating zero are enough.
  char sz[64] = {};
  const ssize_t n = read(nSock, sz, sizeof(sz) - 1);
  close(nSock);
  int nStatus = -1;
  // More than 12 bytes covers "HTTP/1.x NNN"; %*d skips the minor version.
  if (n > 12 && std::sscanf(sz, "HTTP/1.%*d %d", &nStatus) != 1)
    nStatus = -1;
  return nStatus;
}

} // namespace

TEST(WebUserFile, LighttpdHtpasswdBackendAcceptsTheHash) {
  // The set-up installs lighttpd; without it this is a failure, not a skip.
  ASSERT_EQ(access(LIGHTTPD, X_OK), 0) << "no " << LIGHTTPD;
  // The password holds a space, '#' and ':'. Basic authentication splits the user from the
  // password at the first colon, so a colon inside the password must still be accepted.
  char szPw[] = "Web#pw 1:x";
  ASSERT_EQ(InitHTTP_PWFile("zeb", szPw), 0);
  mkdir("/tmp/lt", 0755);
  mkdir("/tmp/lt/www", 0755);
  ASSERT_EQ(WriteFileAtomic("/tmp/lt/www/index.html", "ok\n", 0644), 0);
  const std::string strConf = "server.document-root = \"/tmp/lt/www\"\n"
                              "server.bind = \"127.0.0.1\"\n"
                              "server.port = " + std::to_string(TEST_PORT) + "\n"
                              "server.errorlog = \"/tmp/lt/error.log\"\n"
                              "server.modules = (\"mod_authn_file\", \"mod_auth\", \"mod_staticfile\")\n"
                              "index-file.names = ( \"index.html\" )\n"
                              "auth.backend = \"htpasswd\"\n"
                              "auth.backend.htpasswd.userfile = \"/etc/webuser\"\n"
                              "auth.require = ( \"/\" => ( \"method\" => \"basic\", \"realm\" => \"ZEB web access\", "
                              "\"require\" => \"user=zeb\" ) )\n";
  ASSERT_EQ(WriteFileAtomic("/tmp/lt/lighttpd.conf", strConf, 0644), 0);
  // The child runs lighttpd with -D so that it stays in the foreground: the pid is the server
  // itself, and SIGTERM then stops it.
  const pid_t nPid = fork();
  ASSERT_GE(nPid, 0);
  if (nPid == 0) {
    execl(LIGHTTPD, LIGHTTPD, "-D", "-f", "/tmp/lt/lighttpd.conf", static_cast<char *>(nullptr));
    // Reached only if execl fails. _exit leaves the child without running the parent's exit
    // handlers.
    _exit(127);
  }
  int nNoAuth = -1;
  // Up to 400 polls of 50 ms, about 20 s, until a request gets any status.
  for (int i = 0; i < 400 && nNoAuth < 0; ++i) { // until it listens (generous bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    nNoAuth = Get("");
  }
  const int nGood = Get("zeb:Web#pw 1:x");
  // This password differs only in its last character, and the next request has the right password
  // with another user.
  const int nBad = Get("zeb:Web#pw 1:y");
  const int nOtherUser = Get("root:Web#pw 1:x");
  // The server is stopped and reaped before the checks, and each check prints the error log when
  // it fails.
  kill(nPid, SIGTERM);
  waitpid(nPid, nullptr, 0);
  std::string strErrLog;
  ReadWholeFile("/tmp/lt/error.log", &strErrLog);
  EXPECT_EQ(nNoAuth, 401) << strErrLog;
  EXPECT_EQ(nGood, 200) << strErrLog;
  EXPECT_EQ(nBad, 401) << strErrLog;
  EXPECT_EQ(nOtherUser, 401) << strErrLog;
}
