/*
 * Controls that trigger device actions by writing into a shared-data field, and controls that
 * list, show or send files. Each command writes only on a trusted POST, and most also need a form
 * field of their own, so showing a page never triggers them. CtlDirList emits one hidden form per
 * file and then calls CtlFileDownload, so the same page serves the file when its form is posted.
 * DownloadPermitted gates every download through the permission list, a realpath check and fixed
 * refusals. LocalRedirectTarget restricts where the countdown page may send the browser.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "controls.h"
#include "escape.h"
#include "filehandle/minIni.h"
#include "session.h"
#include "translate.h"
#include "weblog.h"

// CtlRunBackup sleeps this long between its two modification-time reads of the backup file.
unsigned nBackupWaitSeconds = 3;

namespace {

/* Files that are never sent, whatever the permission list says: the
 * configuration, secrets and backups. */
constexpr const char *apszNeverDownload[] = {"/etc/", "/cfg/", "/zebapp/www/cfg/", "/proc/", "/sys/", "/dev/"};
// Each entry matches case-insensitively anywhere in the file name, so "MyBackup.tar" or
// "ntp.keys.old" are refused.
constexpr const char *apszNeverDownloadNames[] = {"backup", ".conf", "passwd", "shadow", "webuser", "ntp.keys",
                                                   "ntpkey"};

/* Writes the value 1 into the command node's field. */
bool WriteCommand(const tstControlCall &stCall) {
  // Fails when the tag has no scalar binding or when its offset has no address in the shared data.
  if (stCall.pstLookup == nullptr || stCall.pstLookup->pstVar == nullptr)
    return false;
  const tstVarInfo *pst = stCall.pstLookup->pstVar;
  if (GetKiroVarAddr(pst->nOffset) == nullptr)
    return false;
  int32_t lOne = 1;
  // The declared length is the smaller of 4 and the field's length, so a 2-byte field is passed 2
  // while the source is still the 4-byte value 1.
  SetKiroVar(pst->nOffset, ASN_INTEGER, 4 < pst->nLength ? 4 : pst->nLength, sizeof lOne, &lOne);
  return true;
}

// Writes the text bytes with the field's own ASN type and length. No terminator is added here, and
// callers check the length and characters beforehand.
bool WriteText(const tstControlCall &stCall, const std::string &sText) {
  if (stCall.pstLookup == nullptr || stCall.pstLookup->pstVar == nullptr)
    return false;
  const tstVarInfo *pst = stCall.pstLookup->pstVar;
  if (GetKiroVarAddr(pst->nOffset) == nullptr)
    return false;
  SetKiroVar(pst->nOffset, pst->nAsnType, pst->nLength, sText.size(), sText.data());
  return true;
}

// Returns -1 for a null path or a failed stat. Callers compare two results to see whether a file
// appeared or changed.
time_t ModTime(const char *pszPath) {
  struct stat st {};
  if (pszPath == nullptr || stat(pszPath, &st) != 0)
    return -1;
  return st.st_mtime;
}

// Only the first character counts, case-insensitively, so "yes", "True" and "1" are true. An empty
// value has '\0' there and is false.
bool IsTrueValue(const char *psz) {
  char c = static_cast<char>(toupper(static_cast<unsigned char>(psz[0])));
  return c == 'Y' || c == '1' || c == 'T';
}

} // namespace

// Order of the checks: the path must be absolute, listed, canonical, outside the refused prefixes,
// free of refused name parts, and a regular file.
bool DownloadPermitted(const tstRequest &stReq, const std::string &sPath) {
  if (sPath.empty() || sPath[0] != '/')
    return false;
  std::string sList = stReq.pstBackend->sDocRoot + WEB_DOWNLOAD_LIST;
  char acValue[8];
  bool bListed = false;
  ini_gets("allowedDownloads", sPath.c_str(), "", acValue, sizeof acValue, sList.c_str());
  if (IsTrueValue(acValue))
    bListed = true;
  size_t nSlash = sPath.rfind('/');
  std::string sDirKey = sPath.substr(0, nSlash + 1) + "*";
  ini_gets("allowedDownloads", sDirKey.c_str(), "", acValue, sizeof acValue, sList.c_str());
  if (IsTrueValue(acValue))
    bListed = true;
  if (!bListed)
    return false;
  /* The path must name the file itself: no "..", no links on the way. */
  char acReal[PATH_MAX];
  // The path must equal its realpath exactly, so "..", ".", doubled slashes and symbolic links
  // anywhere in the path all refuse the file.
  if (realpath(sPath.c_str(), acReal) == nullptr || sPath != acReal)
    return false;
  for (const char *psz : apszNeverDownload)
    if (sPath.compare(0, strlen(psz), psz) == 0)
      return false;
  std::string sName = sPath.substr(nSlash + 1);
  for (const char *psz : apszNeverDownloadNames)
    if (strcasestr(sName.c_str(), psz) != nullptr)
      return false;
  // lstat with S_ISREG refuses directories, devices and a link at the last component.
  struct stat st {};
  return lstat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Returns an empty string for an empty target, the local path, or "index.html".
std::string LocalRedirectTarget(const std::string &sTarget, const std::string &sHost) {
  std::string s = sTarget;
  std::string sUrlHost = UrlHost(s);
  if (!sUrlHost.empty()) {
    if (sUrlHost != sHost)
      return "index.html";
    size_t nPath = s.find('/', s.find("//") + 2);
    s = nPath == std::string::npos ? "/" : s.substr(nPath);
  }
  if (s.empty())
    return s;
  // A leading "//" would name another host relative to the scheme.
  if (s.compare(0, 2, "//") == 0)
    return "index.html";
  // Only letters, digits and "/._-?=&#%" may remain. Quotes, blanks and "<" all fall back to
  // "index.html", which also keeps the target harmless inside the script and the page.
  for (unsigned char c : s) {
    if (!(isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '?' || c == '=' || c == '&' || c == '#' ||
          c == '%'))
      return "index.html";
  }
  if (s.find(':') != std::string::npos)
    return "index.html";
  return s;
}

namespace {
/* A command acts only on a checked POST that asks for it by its own field,
 * never when a page is shown. */
int SimpleCommand(tstControlCall &stCall, const char *pszField, const char *pszError) {
  // Always returns 0. The save result is cleared whether or not the write succeeded, so the form's
  // ordinary values are not saved with a command.
  if (!stCall.pstReq->bTrustedPost || FindFormField(*stCall.pstReq, pszField) == nullptr)
    return 0;
  if (!WriteCommand(stCall))
    AddUserMessage(*stCall.pstReq, pszError, MSG_ERROR);
  stCall.pstReq->nSaveResult = SAVE_NONE;
  return 0;
}
} // namespace

int CtlRestartDevice(tstControlCall &stCall) {
  return SimpleCommand(stCall, "__internal__restartDevice", "Error: Cannot write reboot command!");
}

int CtlRestoreDefaults(tstControlCall &stCall) {
  return SimpleCommand(stCall, "__internal__restoreDefaults", "Error: Cannot write restore command!");
}

// Needs the checksum upload plus at least one image upload. Otherwise an error is shown and the
// countdown is shortened to 10 seconds.
int CtlFirmwareUpdate(tstControlCall &stCall) {
  tstRequest &stReq = *stCall.pstReq;
  if (!stReq.bTrustedPost)
    return 0;
  static const char *apszImages[] = {"__internal__file__app", "__internal__file__uimage", "__internal__file__uboot",
                                     "__internal__file__rootfs", "__internal__file__config"};
  bool bImage = false;
  for (const char *psz : apszImages)
    if (FindFormField(stReq, psz) != nullptr)
      bImage = true;
  if (FindFormField(stReq, "__internal__file__checksum_file") == nullptr || !bImage) {
    AddUserMessage(stReq, "{[ErrNotAllReqFirmwareFilesSet]}", MSG_ERROR);
    stReq.sWaitTime = "10";
    stReq.nSaveResult = SAVE_NONE;
    return 0;
  }
  const char *pszWait = TmplAttr(stCall.pstVar, "waitTime");
  // The waitTime attribute overrides the default countdown of 120 seconds. CtlWaitAndRedirect
  // later reads sWaitTime.
  stReq.sWaitTime = pszWait != nullptr ? pszWait : "120";
  if (!WriteCommand(stCall)) {
    AddUserMessage(stReq, "Error: Cannot write update command!", MSG_ERROR);
    stReq.sWaitTime = "10";
  } else {
    stReq.sPage += "<div id=\"update-running-warning\" class=\"blink\">{[UpdateWarnung]}</div>";
    stReq.sHeader += "<script type=\"text/javascript\">$(document).ready(function () {blink('.blink');});</script>";
  }
  stReq.nSaveResult = SAVE_NONE;
  return 0;
}

// Success is judged by the file's modification time: it must be newer after the wait, or the file
// must exist only after it. For example, t1 = -1 (no file) and t2 set means the backup was
// created.
int CtlRunBackup(tstControlCall &stCall) {
  tstRequest &stReq = *stCall.pstReq;
  if (!stReq.bTrustedPost || FindFormField(stReq, "__internal__createInternalBackp") == nullptr)
    return 0;
  const char *pszFile = TmplAttr(stCall.pstVar, "backupFile");
  if (pszFile == nullptr) {
    AddUserMessage(stReq, "Error: Backup file not defined!", MSG_ERROR);
  } else {
    time_t t1 = ModTime(pszFile);
    if (!WriteCommand(stCall))
      AddUserMessage(stReq, "Error: Cannot write backup command!", MSG_ERROR);
    // Blocks this request for nBackupWaitSeconds whether or not the command was written.
    sleep(nBackupWaitSeconds);
    time_t t2 = ModTime(pszFile);
    if ((t1 == -1 && t2 != -1) || t1 < t2)
      AddUserMessage(stReq, "{[BackupCreated]}", MSG_INFO);
    else
      AddUserMessage(stReq, "Error: Backup file not created!", MSG_ERROR);
  }
  stReq.nSaveResult = SAVE_NONE;
  return 0;
}

// Has three outcomes: an error when the backupFile attribute is missing, the restore command on a
// trusted POST carrying the restore field, or otherwise the link that offers the restore.
int CtlRestoreBackup(tstControlCall &stCall) {
  tstRequest &stReq = *stCall.pstReq;
  const char *pszFile = TmplAttr(stCall.pstVar, "backupFile");
  if (pszFile == nullptr) {
    AddUserMessage(stReq, "Error: Backup file not defined!", MSG_ERROR);
  } else if (stReq.bTrustedPost && FindFormField(stReq, "__internal__restoreInternalBackp") != nullptr) {
    if (!WriteCommand(stCall))
      AddUserMessage(stReq, "Error: Cannot write restore command!", MSG_ERROR);
  } else {
    time_t t = ModTime(pszFile);
    std::string &s = stReq.sPage;
    // A missing file (-1) or a time of 0 shows only an alert link.
    if (t <= 0) {
      s += "<a href=\"javascript:alert('{[NoInternalBackupFileAvailable]}');\">{[RestoreLocalBackup]}...</a>";
    } else {
      // The hidden form posts back with the restore field, so the branch above handles it. It then
      // sends the browser to index.html after 15 seconds.
      s += "<form id=\"restoreForm\" action=\"backup_restore.html\" method=\"post\">\n  <input type=\"hidden\" "
           "name=\"__internal__restoreInternalBackp\" value=\"1\" />\n <input type=\"hidden\" "
           "name=\"__internal__nextPageName\" value=\"index.html\" />\n <input type=\"hidden\" "
           "name=\"__internal__nextPageWaitTime\" value=\"15\" />\n </form>\n<a href=\"javascript:if "
           "(confirm('{[ReallyRestoreBackup]}'))  { $('form#restoreForm').submit(); };\">{[RestoreLocalBackup]}</a>";
      std::string sFormat;
      // The file time is appended only when the language file has the BackupCreatedDateTime key.
      // The key's text is used as the format, with the time as its one argument.
      if (TranslateKey(stReq.sLangFile, *stReq.pstBackend, stReq.nLanguage, "BackupCreatedDateTime", sFormat) > 0) {
        struct tm stTm {};
        localtime_r(&t, &stTm);
        char acTime[32];
        strftime(acTime, sizeof acTime, "%H:%M:%S %d.%m.%y", &stTm);
        s += " (" + FormatWith(sFormat, acTime) + ")";
      }
    }
  }
  stReq.nSaveResult = SAVE_NONE;
  return 0;
}

// Runs only on a trusted POST that carries the uploaded keys field. It reports either the import
// or the write error.
int CtlNtpKeysImport(tstControlCall &stCall) {
  tstRequest &stReq = *stCall.pstReq;
  if (!stReq.bTrustedPost || FindFormField(stReq, "__internal__file__ntpkeys") == nullptr)
    return 0;
  if (!WriteCommand(stCall))
    AddUserMessage(stReq, "Error: Cannot write ntp.keys import command!", MSG_ERROR);
  else
    AddUserMessage(stReq, "{[KeysFileImported]}", MSG_INFO);
  return 0;
}

int CtlAutokeyLink(tstControlCall &stCall) {
  std::string &s = stCall.pstReq->sPage;
  // The link opens the command window only when the stored value is non-empty and its first byte
  // is not NUL. Otherwise it only shows an alert.
  if (!stCall.sData.empty() && stCall.sData[0] != '\0')
    s += "<a href=\"javascript:void(0);\" onclick=\"openPopUpWindow('autokey_cmd.html', 'autokey_cmd');\">";
  else
    s += "<a href=\"javascript:alert('{[OnlyIfAutokeyPwSet]}');\">";
  s += "{[AutokeyConfCmds]}</a>";
  return 0;
}

// On a trusted POST, a missing command field is logged and returns -1.
int CtlAutokeyExecute(tstControlCall &stCall) {
  tstRequest &stReq = *stCall.pstReq;
  if (!stReq.bTrustedPost)
    return 0;
  const tstFormField *pst = FindFormField(stReq, "__internal__autokey_cmd");
  if (pst == nullptr) {
    ITEM_LOG("s", "No autokey command set! (Parameter \"__internal__autokey_cmd\")");
    stReq.nSaveResult = SAVE_NONE;
    return -1;
  }
  /* A command word: letters, digits, "_", "-", "." and blanks. */
  bool bValid = !pst->sValue.empty() && stCall.pstLookup->pstVar != nullptr &&
                static_cast<int>(pst->sValue.size()) < stCall.pstLookup->pstVar->nLength;
  for (unsigned char c : pst->sValue)
    if (!(isalnum(c) || c == '_' || c == '-' || c == '.' || c == ' '))
      bValid = false;
  if (!bValid || !WriteText(stCall, pst->sValue)) {
    AddUserMessage(stReq, "Error: Cannot write autokey command!", MSG_ERROR);
    stReq.sWaitTime = "10";
  } else {
    AddUserMessage(stReq, "{[CommandExecuted]}", MSG_INFO);
    // The countdown depends on the command: 5 seconds for clear_ram and clear_keys, 10 for the
    // listed gen/update/export commands and anything containing "export_iff", 15 for gen_iff, and
    // 20 for any other command.
    const std::string &c = pst->sValue;
    if (c == "clear_ram" || c == "clear_keys")
      stReq.sWaitTime = "5";
    else if (c == "gen_gq" || c == "gen_client" || c == "update_server" || c == "update_client" || c == "export_gq" ||
             c == "export_mv" || c == "gen_mv" || c.find("export_iff") != std::string::npos)
      stReq.sWaitTime = "10";
    else if (c == "gen_iff")
      stReq.sWaitTime = "15";
    else
      stReq.sWaitTime = "20";
  }
  stReq.nSaveResult = SAVE_NONE;
  return 0;
}

int CtlAutokeyImport(tstControlCall &stCall) {
  tstRequest &stReq = *stCall.pstReq;
  if (!stReq.bTrustedPost)
    return 0;
  static const struct {
    const char *pszField, *pszCommand, *pszMessage;
  } astImports[] = {
      {"__internal__file__iffKey", "import_iff", "{[AutokeyIFFImported]}"},
      {"__internal__file__gqKey", "import_gq", "{[AutokeyGQImported]}"},
      {"__internal__file__mvKey", "import_mv", "{[AutokeyMVImported]}"},
  };
  // Each uploaded key field present writes its import command in table order, into the same field,
  // and adds its own message.
  for (const auto &st : astImports) {
    if (FindFormField(stReq, st.pszField) == nullptr)
      continue;
    if (WriteText(stCall, st.pszCommand)) {
      AddUserMessage(stReq, st.pszMessage, MSG_INFO);
    } else {
      AddUserMessage(stReq, "Error: Cannot write autokey command!", MSG_ERROR);
      stReq.sWaitTime = "10";
    }
  }
  stReq.nSaveResult = SAVE_NONE;
  return 0;
}

// Does nothing without the run field. A missing path or name is logged and returns -1. These
// checks come before the trust and permission test.
int CtlFileDownload(tstControlCall &stCall) {
  tstRequest &stReq = *stCall.pstReq;
  if (FindFormField(stReq, "__internal__downloadFileRun") == nullptr)
    return 0;
  const tstFormField *pstPath = FindFormField(stReq, "__internal__downloadFilePath");
  if (pstPath == nullptr) {
    ITEM_LOG("s", "No file path given.(Parameter \"__internal__downloadFilePath\")");
    return -1;
  }
  const tstFormField *pstName = FindFormField(stReq, "__internal__downloadFileName");
  if (pstName == nullptr) {
    ITEM_LOG("s", "No download file name given!(Parameter \"__internal__downloadFileName\")");
    return -1;
  }
  if (!stReq.bTrustedPost || !DownloadPermitted(stReq, pstPath->sValue)) {
    AddUserMessage(stReq, "Error: Access denied!", MSG_ERROR);
    stReq.nSaveResult = SAVE_NONE;
    return 0;
  }
  // A failed stat gives -1, and a time of 0 is also treated as a missing file.
  if (ModTime(pstPath->sValue.c_str()) <= 0) {
    AddUserMessage(stReq, "{[FileNotExist]}", MSG_ERROR);
    stReq.nSaveResult = SAVE_NONE;
    return 0;
  }
  // O_NOFOLLOW refuses the file if its last component has become a symbolic link since the check.
  int fd = open(pstPath->sValue.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ITEM_LOG("ss", "fopen() failed for file", pstPath->sValue.c_str());
    return -1;
  }
  // Everything already rendered is discarded, and bDownload makes the later tags and text add
  // nothing. The page buffer then holds only the file bytes.
  stReq.sPage.clear();
  stReq.sHeader.clear();
  stReq.sMessages.clear();
  stReq.bDownload = true;
  char acBuf[65536];
  for (;;) {
    // Reads in 64 KiB chunks until end of file. A read error also ends the loop, keeping the bytes
    // read so far.
    ssize_t n = read(fd, acBuf, sizeof acBuf);
    if (n <= 0)
      break;
    stReq.sPage.append(acBuf, static_cast<size_t>(n));
  }
  close(fd);
  /* The name goes into a header: only plain characters. */
  std::string sName;
  for (unsigned char c : pstName->sValue)
    if (isalnum(c) || c == '.' || c == '_' || c == '-')
      sName += static_cast<char>(c);
  stReq.sDownloadName = sName.empty() ? "download.dat" : sName;
  stReq.nSaveResult = SAVE_NONE;
  return 0;
}

// Lists the directory's entries whose names contain the pattern as a plain substring. It ends by
// calling CtlFileDownload so that a posted form is served from this same page.
int CtlDirList(tstControlCall &stCall) {
  tstRequest &stReq = *stCall.pstReq;
  const char *pszDir = TmplAttr(stCall.pstVar, "dir");
  const char *pszPattern = TmplAttr(stCall.pstVar, "pattern");
  if (pszDir == nullptr) {
    ITEM_LOG("s", "No directory path set. (Attribute \"dir\")");
  } else if (DIR *pDir = opendir(pszDir); pDir == nullptr) {
    ITEM_LOG("ss", "Couldn't open the directory", pszDir);
  } else {
    std::string sList = "<ul class=\"file-list\">";
    int nCount = 0;
    while (struct dirent *pst = readdir(pDir)) {
      // The file path is the dir attribute joined directly to the name, with no separator added,
      // so the attribute needs a trailing "/". Subdirectories are listed too, but
      // DownloadPermitted refuses them.
      std::string sName = pst->d_name;
      if (sName == "." || sName == "..")
        continue;
      if (pszPattern != nullptr && sName.find(pszPattern) == std::string::npos)
        continue;
      // The random id ties each hidden form to its link. All forms are written into the page
      // before the list itself.
      std::string sId = std::to_string(RandomId());
      std::string &s = stReq.sPage;
      s += "\n<form id=\"fileDownload_" + sId + "\" action=\"\" method=\"post\">\n";
      s += "<input type=\"hidden\" name=\"__internal__downloadFilePath\" value=\"";
      AppendHtml(s, std::string(pszDir) + sName);
      s += "\" />\n<input type=\"hidden\" name=\"__internal__downloadFileName\" value=\"";
      AppendHtml(s, sName);
      s += "\" />\n<input type=\"hidden\" name=\"__internal__downloadFileRun\" value=\"1\" />\n</form>\n";
      sList += "<li><a href=\"javascript:$('form#fileDownload_" + sId + "').submit();\">";
      AppendHtml(sList, sName);
      sList += "</a></li>";
      ++nCount;
    }
    closedir(pDir);
    sList += "</ul>";
    if (nCount > 0)
      stReq.sPage += sList;
    else
      stReq.sPage += "<p class=\"no-files-in-dir\">{[NoFilesFound]}</p>";
  }
  return CtlFileDownload(stCall);
}

// Lines longer than the buffer arrive in pieces and are appended one after another, so the escaped
// text is complete.
int CtlFileContent(tstControlCall &stCall) {
  const char *pszPath = TmplAttr(stCall.pstVar, "filepath");
  if (pszPath == nullptr) {
    ITEM_LOG("sss", "No file path set! (Attribute\"", "filepath", "\".)");
    return -1;
  }
  FILE *pFile = fopen(pszPath, "r");
  if (pFile == nullptr) {
    ITEM_LOG("ss", "Error reading file ", pszPath);
    return -1;
  }
  char acLine[4096];
  while (fgets(acLine, sizeof acLine, pFile) != nullptr)
    AppendHtml(stCall.pstReq->sPage, acLine, strlen(acLine));
  fclose(pFile);
  return 0;
}

// Every failure returns 0 and writes nothing, so a missing interface only leaves the place empty.
int CtlMacAddress(tstControlCall &stCall) {
  const char *pszIf = TmplAttr(stCall.pstVar, "if");
  if (pszIf == nullptr) {
    ITEM_LOG("s", "MAC address control: Interface (attribute \"if\") not defined!");
    return 0;
  }
  // The name must stay one directory level under /sys/class/net.
  if (strchr(pszIf, '/') != nullptr || strcmp(pszIf, "..") == 0 || strcmp(pszIf, ".") == 0)
    return 0;
  std::string sPath = std::string("/sys/class/net/") + pszIf + "/address";
  FILE *pFile = fopen(sPath.c_str(), "r");
  if (pFile == nullptr) {
    ITEM_LOG("ss", "MAC address control: fopen() failed for file", sPath.c_str());
    return 0;
  }
  // A 17-character address plus its newline fits in the 20-byte buffer.
  char acLine[20] = {};
  if (fgets(acLine, sizeof acLine, pFile) == nullptr) {
    ITEM_LOG("ss", "MAC address control: Error reading line from file", sPath.c_str());
    fclose(pFile);
    return 0;
  }
  fclose(pFile);
  acLine[strcspn(acLine, "\r\n")] = '\0';
  for (char *p = acLine; *p != '\0'; ++p)
    *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  AppendHtml(stCall.pstReq->sPage, acLine, strlen(acLine));
  return 0;
}

// The target comes from the nextPageName field, or else from the Referer, and is reduced to a
// local page. The wait comes from the form field, else from sWaitTime set by a control earlier on
// the page, else "10".
int CtlWaitAndRedirect(tstControlCall &stCall) {
  tstRequest &stReq = *stCall.pstReq;
  const tstFormField *pstNext = FindFormField(stReq, "__internal__nextPageName");
  const tstFormField *pstWait = FindFormField(stReq, "__internal__nextPageWaitTime");
  std::string sTarget = pstNext != nullptr ? pstNext->sValue : stReq.sReferer;
  sTarget = LocalRedirectTarget(sTarget, stReq.sHost);
  std::string sWait = pstWait != nullptr ? pstWait->sValue : (!stReq.sWaitTime.empty() ? stReq.sWaitTime : "10");
  char *pEnd = nullptr;
  long lWait = strtol(sWait.c_str(), &pEnd, 10);
  // Only a whole decimal number from 0 to 3600 is kept. Values like "15s", "-1" or an empty string
  // become 10.
  if (sWait.empty() || *pEnd != '\0' || lWait < 0 || lWait > 3600)
    lWait = 10;
  sWait = std::to_string(lWait);
  std::string sJsTarget;
  // The target is JS-escaped inside the script and HTML-escaped in the visible text.
  AppendJs(sJsTarget, sTarget);
  stReq.sHeader += "<script type=\"text/javascript\">$(function() { var count = " + sWait +
                   ";countdown = setInterval(function() { $(\"span#countdown-value\").html(count);  if (count == 0) { "
                   "window.location = '" +
                   sJsTarget + "'; } if (count > 0) count--; }, 1000); }, 1000);</script>";
  std::string sFormat;
  stReq.sPage += "<h1>";
  if (TranslateKey(stReq.sLangFile, *stReq.pstBackend, stReq.nLanguage, "RedirectCounter", sFormat) > 0)
    stReq.sPage += FormatWith(sFormat, sWait);
  stReq.sPage += "</h1><div id=\"no-redirect-info\">";
  if (TranslateKey(stReq.sLangFile, *stReq.pstBackend, stReq.nLanguage, "NoAutoRedirectInfo", sFormat) > 0) {
    std::string sHtmlTarget;
    AppendHtml(sHtmlTarget, sTarget);
    stReq.sPage += FormatWith(sFormat, sHtmlTarget);
  }
  stReq.sPage += "</div>";
  return 0;
}

// The returned text is fixed and not read from the device.
int CtlHttpServerVersion(tstControlCall &stCall) {
  stCall.pstReq->sPage += "V1.4.79 SWNbr 710076";
  return 0;
}

// The returned text is fixed and not read from the device.
int CtlHttpModuleVersion(tstControlCall &stCall) {
  stCall.pstReq->sPage += "V1.2.02 SWNbr 710077";
  return 0;
}
