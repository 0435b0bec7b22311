// A tiny FastCGI client for the tests: one request per connection to a
// responder listening on a Unix socket.
#ifndef FCGICLIENT_H
#define FCGICLIENT_H

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

// The reply as the responder sent it. All stdout records and all stderr records are concatenated
// in order, and bOk is set only when an end-request record arrives.
struct tstFcgiReply {
  bool bOk = false;
  std::string sStdout;
  std::string sStderr;
  // Headers end at the first blank line. Head keeps the CRLF of the last header (n + 2). Without a
  // blank line all of stdout counts as head and Body is empty.
  std::string Head() const {
    size_t n = sStdout.find("\r\n\r\n");
    return n == std::string::npos ? sStdout : sStdout.substr(0, n + 2);
  }
  std::string Body() const {
    size_t n = sStdout.find("\r\n\r\n");
    return n == std::string::npos ? std::string() : sStdout.substr(n + 4);
  }
};

// Writes an 8-byte FastCGI header: version 1, the record type, request id 1 in two bytes, the body
// length high byte first, then zero padding and reserved bytes. The length field holds at most
// 65535, so callers split longer bodies.
inline void FcgiRecord(std::string &sOut, unsigned char byType, const std::string &sBody) {
  unsigned char a[8] = {1, byType, 0, 1, static_cast<unsigned char>(sBody.size() >> 8),
                        static_cast<unsigned char>(sBody.size() & 0xff), 0, 0};
  sOut.append(reinterpret_cast<char *>(a), 8);
  sOut += sBody;
}

// FastCGI name-value length encoding: one byte below 128, otherwise four bytes high byte first
// with the top bit set. 300 becomes 80 00 01 2C.
inline void FcgiLength(std::string &s, size_t n) {
  if (n < 128) {
    s += static_cast<char>(n);
  } else {
    s += static_cast<char>(0x80 | ((n >> 24) & 0x7f));
    s += static_cast<char>((n >> 16) & 0xff);
    s += static_cast<char>((n >> 8) & 0xff);
    s += static_cast<char>(n & 0xff);
  }
}

// Loops over partial writes; returns false on an error or a write of zero bytes.
inline bool WriteAll(int fd, const std::string &s) {
  size_t n = 0;
  while (n < s.size()) {
    ssize_t r = write(fd, s.data() + n, s.size() - n);
    if (r <= 0)
      return false;
    n += static_cast<size_t>(r);
  }
  return true;
}

// Returns false on end of file or an error before all n bytes arrive.
inline bool ReadAll(int fd, void *p, size_t n) {
  size_t nDone = 0;
  while (nDone < n) {
    ssize_t r = read(fd, static_cast<char *>(p) + nDone, n - nDone);
    if (r <= 0)
      return false;
    nDone += static_cast<size_t>(r);
  }
  return true;
}

inline tstFcgiReply FcgiRequest(const std::string &sSocket, const std::map<std::string, std::string> &mParams,
                                const std::string &sBody) {
  tstFcgiReply stReply;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un stAddr {};
  stAddr.sun_family = AF_UNIX;
  strncpy(stAddr.sun_path, sSocket.c_str(), sizeof stAddr.sun_path - 1);
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof stAddr) != 0) {
    close(fd);
    return stReply;
  }
  std::string sOut;
  // Type 1 begins the request. Its body asks for the responder role with flags 0, so the responder
  // closes the connection once it has answered.
  FcgiRecord(sOut, 1, std::string("\0\1\0\0\0\0\0\0", 8));
  std::string sParams;
  for (const auto &[k, v] : mParams) {
    FcgiLength(sParams, k.size());
    FcgiLength(sParams, v.size());
    sParams += k + v;
  }
  // Parameters and stdin go out in chunks of at most 65535 bytes, and an empty record of the same
  // type closes each stream.
  for (size_t n = 0; n < sParams.size(); n += 65535)
    FcgiRecord(sOut, 4, sParams.substr(n, 65535));
  FcgiRecord(sOut, 4, "");
  for (size_t n = 0; n < sBody.size(); n += 65535)
    FcgiRecord(sOut, 5, sBody.substr(n, 65535));
  FcgiRecord(sOut, 5, "");
  // The whole request is written before any reply is read.
  if (!WriteAll(fd, sOut)) {
    close(fd);
    return stReply;
  }
  for (;;) {
    unsigned char a[8];
    if (!ReadAll(fd, a, 8))
      break;
    // The content length is read high byte first. a[6] is the padding length, so content and
    // padding are read together and the padding dropped, keeping the next header aligned.
    size_t nLen = (static_cast<size_t>(a[4]) << 8) | a[5];
    std::string s(nLen + a[6], '\0');
    if (!s.empty() && !ReadAll(fd, s.data(), s.size()))
      break;
    s.resize(nLen);
    // Type 6 is stdout, 7 is stderr and 3 ends the request; other types are skipped. If the
    // connection closes before type 3, bOk stays false.
    if (a[1] == 6)
      stReply.sStdout += s;
    else if (a[1] == 7)
      stReply.sStderr += s;
    else if (a[1] == 3) {
      stReply.bOk = true;
      break;
    }
  }
  close(fd);
  return stReply;
}

#endif
