/*
 * Builds the alarm mail's text and the client's argument list from the mail settings, and reads
 * the client's log text, with no file or process access of its own. PrepAndSendMail uses the first
 * two before it starts the client, and CheckMailSent hands the log it read to ParseMailLog.
 */
#include "notify/mailtext.h"

#include <cstdio>
#include <cstring>

std::string BuildMailText(int nAlarm, bool bSet, const char *pszName, const struct tm &stLocal,
                          const char *pszHostname, const char *pszIPv4) {
  char szLine[256];
  std::string sText;
  // Alarm 5 set with the name Power gives "Event <Alarm 05 set: Power>"; snprintf cuts any line at
  // 255 characters.
  std::snprintf(szLine, sizeof szLine, bSet ? "Event <Alarm %02i set: %s>\r\n" : "Event <Alarm %02i clear: %s>\r\n",
                nAlarm, pszName);
  sText += szLine;
  // tm_year counts from 1900, so years from 2000 on print their last two digits: 124 gives 24.
  int nYear = stLocal.tm_year >= 100 ? stLocal.tm_year - 100 : stLocal.tm_year;
  std::snprintf(szLine, sizeof szLine, "Time <%02d:%02d:%02d %02d.%02d.%02d>\r\n", stLocal.tm_hour, stLocal.tm_min,
                stLocal.tm_sec, stLocal.tm_mday, stLocal.tm_mon + 1, nYear);
  sText += szLine;
  std::snprintf(szLine, sizeof szLine, "Hostname <%s (%s)>\r\n", pszHostname, pszIPv4);
  sText += szLine;
  return sText;
}

bool HasLineBreak(const char *pszText) { return std::strpbrk(pszText, "\r\n") != nullptr; }

std::vector<std::string> BuildMailArgs(const tstMailConfig &stMail, const std::string &sText, const char **ppszError) {
  std::vector<std::string> vArgs;
  *ppszError = nullptr;
  const bool bDest1 = stMail.szDestAddr1[0] != '\0';
  const bool bDest2 = stMail.szDestAddr2[0] != '\0';
  // A server and at least one destination are required before any other check.
  if (stMail.szServer[0] == '\0' || (!bDest1 && !bDest2)) {
    *ppszError = "Mail: no to addr";
    return {};
  }
  // The password is not in this list because it never goes onto the command line.
  for (const char *psz : {stMail.szServer, stMail.szDestAddr1, stMail.szDestAddr2, stMail.szFromAddr,
                          stMail.szReplyAddr, stMail.szHostname, stMail.szUser}) {
    if (HasLineBreak(psz)) {
      *ppszError = "Mail: line break in a mail setting";
      return {};
    }
  }
  vArgs = {"-smtp", stMail.szServer};
  // Port 0 leaves the client on its default port.
  if (stMail.lPort != 0)
    vArgs.insert(vArgs.end(), {"-port", std::to_string(stMail.lPort)});
  // Two destinations are joined into one list with a comma.
  if (bDest1 && bDest2)
    vArgs.insert(vArgs.end(), {"-t", std::string(stMail.szDestAddr1) + "," + stMail.szDestAddr2});
  else
    vArgs.insert(vArgs.end(), {"-t", bDest1 ? stMail.szDestAddr1 : stMail.szDestAddr2});
  if (stMail.szFromAddr[0] == '\0') {
    *ppszError = "Mail: no from addr";
    return {};
  }
  vArgs.insert(vArgs.end(), {"-f", stMail.szFromAddr});
  if (stMail.szReplyAddr[0] != '\0')
    vArgs.insert(vArgs.end(), {"-rt", stMail.szReplyAddr});
  vArgs.insert(vArgs.end(), {"-sub", MAIL_SUBJECT});
  if (stMail.szHostname[0] != '\0')
    vArgs.insert(vArgs.end(), {"-name", stMail.szHostname});
  // Modes 1 to 4 pick the method given after -starttls; mode 3, for example, adds "-starttls
  // -auth-login". Mode 0 adds no authentication.
  static constexpr const char *apszAuth[] = {nullptr, "-auth", "-auth-plain", "-auth-login", "-auth-cram-md5"};
  if (stMail.byAuthMode >= 1 && stMail.byAuthMode <= 4)
    vArgs.insert(vArgs.end(), {"-starttls", apszAuth[stMail.byAuthMode]});
  if (stMail.byAuthMode != 0) {
    if (stMail.szUser[0] == '\0') {
      *ppszError = "Mail: no user";
      return {};
    }
    if (stMail.szPassword[0] == '\0') {
      *ppszError = "Mail: no password";
      return {};
    }
    // The password itself goes to the client through its environment.
    vArgs.insert(vArgs.end(), {"-user", stMail.szUser, "-ehlo"});
  }
  // The mail text itself is passed as an argument, and the client writes its log to
  // MAILSEND_OUTPUT_FILE for CheckMailSent.
  vArgs.insert(vArgs.end(), {"+cc", "+bc", "-M", sText, "-log", MAILSEND_OUTPUT_FILE});
  return vArgs;
}

tstMailLogResult ParseMailLog(const std::string &sLog) {
  tstMailLogResult stResult{false, false, {}};
  size_t nPos = 0;
  while (nPos < sLog.size()) {
    size_t nEnd = sLog.find('\n', nPos);
    if (nEnd == std::string::npos)
      nEnd = sLog.size();
    std::string sLine = sLog.substr(nPos, nEnd - nPos);
    nPos = nEnd + 1;
    // A line with the success mark is never counted as an error line, even if it also holds the
    // error mark. Text after the last line feed is still read as a line.
    if (sLine.find(MAIL_OK_MARK) != std::string::npos) {
      stResult.bSuccess = true;
    } else if (sLine.find(MAIL_ERROR_MARK) != std::string::npos) {
      stResult.bError = true;
      stResult.vErrorLines.push_back(sLine);
    }
  }
  return stResult;
}
