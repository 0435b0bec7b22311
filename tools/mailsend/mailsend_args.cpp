/*
 * Turns the command-line words into a tstMailsendArgs record and checks it, then builds from that
 * record the SMTP URL and the complete message text that libcurl uploads. ParseMailsendArgs must
 * succeed before BuildMessage or SmtpUrl are used. It sets defaults, splits the receivers with
 * SplitComma and refuses line breaks in header and address texts. BuildMessage writes the header
 * lines with CR LF ends, quotes the sender's name with Quoted and normalises the body with
 * CrLfLines.
 */
#include "mailsend_args.h"

#include <cstdlib>
#include <ctime>

namespace {
// Either character alone counts, since a lone CR or LF could start a new header line or SMTP
// command.
bool HasBreak(const std::string &s) { return s.find_first_of("\r\n") != std::string::npos; }

/* The body with every line ended by CR LF. */
std::string CrLfLines(const std::string &sText) {
  // A lone CR, a lone LF and a CR LF pair each become one CR LF; for example, "a\rb\nc\r\n"
  // becomes "a\r\nb\r\nc\r\n".
  std::string sOut;
  for (size_t n = 0; n < sText.size(); ++n) {
    char c = sText[n];
    if (c == '\r') {
      if (n + 1 < sText.size() && sText[n + 1] == '\n')
        ++n;
      sOut += "\r\n";
    } else if (c == '\n') {
      sOut += "\r\n";
    } else {
      sOut += c;
    }
  }
  // Guarantees a final line end, so an empty body becomes "\r\n" and the message always ends at
  // the end of a line.
  if (sOut.size() < 2 || sOut.compare(sOut.size() - 2, 2, "\r\n") != 0)
    sOut += "\r\n";
  return sOut;
}

/* The sender's name as a quoted string. */
std::string Quoted(const std::string &s) {
  // Backslash-escapes only the quote and the backslash; Ann "A" becomes "Ann \"A\"".
  std::string sOut = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\')
      sOut += '\\';
    sOut += c;
  }
  return sOut + "\"";
}

// Splits at commas, trims spaces but not tabs, and drops empty pieces: " a@x, ,b@y " gives
// {"a@x","b@y"}, and "" gives an empty vector. The <= lets the piece after the last comma be
// examined.
std::vector<std::string> SplitComma(const std::string &s) {
  std::vector<std::string> v;
  size_t nPos = 0;
  while (nPos <= s.size()) {
    size_t nEnd = s.find(',', nPos);
    if (nEnd == std::string::npos)
      nEnd = s.size();
    std::string sPart = s.substr(nPos, nEnd - nPos);
    size_t nFirst = sPart.find_first_not_of(' ');
    size_t nLast = sPart.find_last_not_of(' ');
    if (nFirst != std::string::npos)
      v.push_back(sPart.substr(nFirst, nLast - nFirst + 1));
    nPos = nEnd + 1;
  }
  return v;
}
} // namespace

// Every call starts from a fresh record with port 25 and no authentication, so earlier contents of
// *pstArgs never leak through.
std::string ParseMailsendArgs(const std::vector<std::string> &vArgs, tstMailsendArgs *pstArgs) {
  *pstArgs = tstMailsendArgs{};
  pstArgs->nPort = 25;
  pstArgs->eAuth = AUTH_NONE;
  struct tstValueOption {
    const char *pszName;
    std::string tstMailsendArgs::*psMember;
  };
  // Member pointers let one loop fill every string option; a repeated option overwrites its
  // earlier value.
  static const tstValueOption astValue[] = {
      {"-smtp", &tstMailsendArgs::sServer}, {"-f", &tstMailsendArgs::sFrom},       {"-rt", &tstMailsendArgs::sReplyTo},
      {"-sub", &tstMailsendArgs::sSubject}, {"-name", &tstMailsendArgs::sName},    {"-user", &tstMailsendArgs::sUser},
      {"-M", &tstMailsendArgs::sMessage},   {"-log", &tstMailsendArgs::sLogFile},
  };
  // These flags take no value; when several are given, the last one wins.
  static const struct {
    const char *pszName;
    teAuth eAuth;
  } astAuth[] = {{"-auth", AUTH_ANY}, {"-auth-plain", AUTH_PLAIN}, {"-auth-login", AUTH_LOGIN},
                 {"-auth-cram-md5", AUTH_CRAM_MD5}};
  std::string sTo;
  for (size_t n = 0; n < vArgs.size(); ++n) {
    const std::string &sOpt = vArgs[n];
    // The next word is taken as the value whatever it looks like, so "-sub -t" gives the subject
    // "-t".
    const bool bHasValue = n + 1 < vArgs.size();
    bool bKnown = false;
    for (const tstValueOption &st : astValue) {
      if (sOpt == st.pszName) {
        if (!bHasValue)
          return "missing value of " + sOpt;
        pstArgs->*st.psMember = vArgs[++n];
        bKnown = true;
      }
    }
    for (const auto &st : astAuth) {
      if (sOpt == st.pszName) {
        pstArgs->eAuth = st.eAuth;
        bKnown = true;
      }
    }
    if (bKnown)
      continue;
    if (sOpt == "-t") {
      if (!bHasValue)
        return "missing value of -t";
      sTo = vArgs[++n];
    } else if (sOpt == "-port") {
      if (!bHasValue)
        return "missing value of -port";
      const std::string &sPort = vArgs[++n];
      char *pszEnd = nullptr;
      long l = std::strtol(sPort.c_str(), &pszEnd, 10);
      // Empty, trailing characters or a value outside 1..65535 are refused; "587x" and "0" both
      // fail.
      if (sPort.empty() || *pszEnd != '\0' || l < 1 || l > 65535)
        return "bad port " + sPort;
      pstArgs->nPort = static_cast<int>(l);
    } else if (sOpt == "-starttls") {
      pstArgs->bStartTLS = true;
    } else if (sOpt == "-pass") {
      // Refused outright so that the password never appears in argv.
      return std::string("the password is not taken from the command line; set ") + MAILSEND_PASSWORD_VAR;
    } else if (sOpt == "-ehlo" || sOpt == "+cc" || sOpt == "+bc") {
      // EHLO is always used; no questions for copies are ever asked.
    } else {
      return "unknown option " + sOpt;
    }
  }
  // The checks run after every option is read, so option order does not matter; only the first
  // failing check is reported.
  pstArgs->vTo = SplitComma(sTo);
  if (pstArgs->sServer.empty())
    return "no SMTP server (-smtp)";
  if (pstArgs->vTo.empty())
    return "no receiver (-t)";
  if (pstArgs->sFrom.empty())
    return "no sender (-f)";
  // sTo is checked as a whole, which covers every receiver; the body is not checked, since it may
  // hold line breaks.
  for (const std::string *ps : {&pstArgs->sServer, &sTo, &pstArgs->sFrom, &pstArgs->sReplyTo, &pstArgs->sSubject,
                                &pstArgs->sName, &pstArgs->sUser})
    if (HasBreak(*ps))
      return "line break in an address or header";
  if (pstArgs->eAuth != AUTH_NONE && pstArgs->sUser.empty())
    return "authentication without a user (-user)";
  return {};
}

// tDate is seconds since the Unix epoch, formatted in UTC, which is why the zone is written as a
// fixed +0000.
std::string BuildMessage(const tstMailsendArgs &stArgs, long tDate) {
  std::string s;
  char szDate[64];
  time_t t = static_cast<time_t>(tDate);
  struct tm stTm{};
  gmtime_r(&t, &stTm);
  strftime(szDate, sizeof szDate, "%a, %d %b %Y %H:%M:%S +0000", &stTm);
  s += std::string("Date: ") + szDate + "\r\n";
  if (!stArgs.sName.empty())
    s += "From: " + Quoted(stArgs.sName) + " <" + stArgs.sFrom + ">\r\n";
  else
    s += "From: <" + stArgs.sFrom + ">\r\n";
  s += "To: ";
  // Receivers are joined as "<a>, <b>".
  for (size_t n = 0; n < stArgs.vTo.size(); ++n)
    s += (n ? ", <" : "<") + stArgs.vTo[n] + ">";
  s += "\r\n";
  if (!stArgs.sReplyTo.empty())
    s += "Reply-To: <" + stArgs.sReplyTo + ">\r\n";
  s += "Subject: " + stArgs.sSubject + "\r\n";
  // The empty line after these headers separates the header from the body.
  s += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  s += CrLfLines(stArgs.sMessage);
  return s;
}

std::string SmtpUrl(const tstMailsendArgs &stArgs) {
  const bool bIPv6 = stArgs.sServer.find(':') != std::string::npos;
  return "smtp://" + (bIPv6 ? "[" + stArgs.sServer + "]" : stArgs.sServer) + ":" + std::to_string(stArgs.nPort);
}
