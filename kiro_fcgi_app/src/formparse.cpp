/*
 * Turns POST bodies into form fields and stores uploaded files. Urlencoded bodies go through
 * uriparser. Multipart bodies are walked delimiter by delimiter: text values are copied, but file
 * parts are recorded only as an offset and length into the body. StoreUploads later writes those
 * ranges from the same buffer, so the body must stay alive and unchanged in between. One table
 * maps upload fields to fixed file names; it is used both to refuse unknown upload fields and to
 * name the stored files.
 */
#include "formparse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uriparser/Uri.h>

#include <cerrno>
#include <cstring>

#include "weblog.h"

namespace {

/* Upload fields and the fixed names their files are stored under. */
struct tstUploadName {
  const char *pszField;
  const char *pszFile;
};
// Field names not listed here cannot carry a file, and the stored name never comes from the
// client's filename.
constexpr tstUploadName astUploadNames[] = {
    {"__internal__file__ntpkeys", "ntp.keys"},
    {"__internal__file__krsn", "krsn.tbl"},
    {"__internal__file__usersn", "usersn.tbl"},
    {"__internal__file__iffKey", "ntpkey_iff.import"},
    {"__internal__file__gqKey", "ntpkey_gq.import"},
    {"__internal__file__mvKey", "ntpkey_mv.import"},
    {"__internal__file__checksum_file", "update.checksum"},
    {"__internal__file__app", "update.app"},
    {"__internal__file__uimage", "update.uImage"},
    {"__internal__file__uboot", "update.uboot"},
    {"__internal__file__rootfs", "update.rootfs"},
    {"__internal__file__config", "update.config"},
};

// Binary-safe search, since bodies may hold zero bytes; an empty or too long needle gives null.
const char *MemFind(const char *pHay, size_t nHay, const char *pNeedle, size_t nNeedle) {
  if (nNeedle == 0 || nHay < nNeedle)
    return nullptr;
  const void *p = memmem(pHay, nHay, pNeedle, nNeedle);
  return static_cast<const char *>(p);
}

/* The quoted value of a parameter (name=" ... ") in the part headers. */
bool HeaderParam(const std::string &sHeaders, const char *pszParam, std::string &sValue, bool *pbTooLong) {
  std::string sKey = std::string(pszParam) + "=\"";
  size_t nPos = 0;
  for (;;) {
    nPos = sHeaders.find(sKey, nPos);
    if (nPos == std::string::npos)
      return false;
    /* "name=" must not match the end of "filename=". */
    if (nPos > 0 && (isalnum(static_cast<unsigned char>(sHeaders[nPos - 1])))) {
      // Example: in 'filename="a"; name="x"' the first hit for name=" follows 'e', so it is
      // skipped and name="x" is found. A value over WEB_MAX_PART_NAME is still returned, but it
      // also sets *pbTooLong.
      nPos += sKey.size();
      continue;
    }
    break;
  }
  size_t nStart = nPos + sKey.size();
  size_t nEnd = sHeaders.find('"', nStart);
  if (nEnd == std::string::npos)
    return false;
  sValue = sHeaders.substr(nStart, nEnd - nStart);
  if (sValue.size() > WEB_MAX_PART_NAME)
    *pbTooLong = true;
  return true;
}

} // namespace

const char *UploadFileName(const std::string &sField) {
  for (const tstUploadName &st : astUploadNames)
    if (sField == st.pszField)
      return st.pszFile;
  return nullptr;
}

// The limit applies to the whole encoded body, and an empty body yields no fields and FORM_OK.
// Pairs added before an error stay in vOut.
int ParseUrlEncoded(const char *pBody, size_t nLen, std::vector<tstFormField> &vOut) {
  if (nLen > WEB_MAX_FORM_TEXT)
    return FORM_TOO_BIG;
  if (nLen == 0)
    return FORM_OK;
  UriQueryListA *pstList = nullptr;
  int nCount = 0;
  // uriparser allocates the list and it is freed at the end, so errors inside the loop break
  // instead of returning.
  if (uriDissectQueryMallocA(&pstList, &nCount, pBody, pBody + nLen) != URI_SUCCESS)
    return FORM_BAD;
  int nResult = FORM_OK;
  for (UriQueryListA *p = pstList; p != nullptr; p = p->next) {
    if (p->key == nullptr || p->value == nullptr) {
      nResult = FORM_NULL;
      break;
    }
    if (vOut.size() >= WEB_MAX_FIELDS || strlen(p->key) > WEB_MAX_FIELD_NAME) {
      nResult = FORM_TOO_BIG;
      break;
    }
    vOut.push_back({p->key, p->value});
  }
  uriFreeQueryListA(pstList);
  return nResult;
}

int ParseMultipart(const char *pBody, size_t nLen, const std::string &sContentType, tstPostData &stOut) {
  size_t nB = sContentType.find("boundary=");
  if (nB == std::string::npos)
    return FORM_BAD;
  // 9 is the length of "boundary=". Example: 'boundary="xY7"; charset=x' is cut at ';' and
  // unquoted to xY7, so parts are delimited by "--xY7".
  std::string sBoundaryValue = sContentType.substr(nB + 9);
  size_t nSemi = sBoundaryValue.find(';');
  if (nSemi != std::string::npos)
    sBoundaryValue.resize(nSemi);
  if (sBoundaryValue.size() >= 2 && sBoundaryValue.front() == '"' && sBoundaryValue.back() == '"')
    sBoundaryValue = sBoundaryValue.substr(1, sBoundaryValue.size() - 2);
  std::string sBoundary = "--" + sBoundaryValue;
  if (sBoundaryValue.empty() || sBoundary.size() > WEB_MAX_BOUNDARY)
    return FORM_BAD;
  size_t nText = 0;
  size_t nPos = 0;
  for (;;) {
    const char *p = MemFind(pBody + nPos, nLen - nPos, sBoundary.data(), sBoundary.size());
    if (p == nullptr)
      break;
    nPos = static_cast<size_t>(p - pBody) + sBoundary.size();
    if (nPos >= nLen)
      break;
    // A "--" right after the delimiter marks the closing one.
    if (nLen - nPos >= 2 && pBody[nPos] == '-' && pBody[nPos + 1] == '-')
      break;
    if (nLen - nPos >= 2 && pBody[nPos] == '\r' && pBody[nPos + 1] == '\n')
      nPos += 2;
    const char *pHeadEnd = MemFind(pBody + nPos, nLen - nPos, "\r\n\r\n", 4);
    if (pHeadEnd == nullptr)
      return FORM_BAD;
    // Only the first 511 header bytes are searched for name and filename.
    std::string sHeaders(pBody + nPos, std::min<size_t>(static_cast<size_t>(pHeadEnd - (pBody + nPos)), 511));
    size_t nData = static_cast<size_t>(pHeadEnd - pBody) + 4;
    std::string sCrlfBoundary = "\r\n" + sBoundary;
    // The CRLF before the next delimiter belongs to the delimiter, not to the value; a bare
    // delimiter is the fallback end. The next round starts at that CRLF and finds the same
    // delimiter again.
    const char *pNext = MemFind(pBody + nData, nLen - nData, sCrlfBoundary.data(), sCrlfBoundary.size());
    size_t nDataEnd;
    if (pNext != nullptr) {
      nDataEnd = static_cast<size_t>(pNext - pBody);
    } else {
      pNext = MemFind(pBody + nData, nLen - nData, sBoundary.data(), sBoundary.size());
      if (pNext == nullptr)
        return FORM_BAD;
      nDataEnd = static_cast<size_t>(pNext - pBody);
    }
    bool bTooLong = false;
    std::string sName, sFile;
    bool bHasName = HeaderParam(sHeaders, "name", sName, &bTooLong);
    bool bHasFile = HeaderParam(sHeaders, "filename", sFile, &bTooLong);
    if (bTooLong)
      return FORM_TOO_BIG;
    if (!bHasName || sName.empty())
      return FORM_NULL;
    if (stOut.vFields.size() + stOut.vFiles.size() >= WEB_MAX_FIELDS)
      return FORM_TOO_BIG;
    size_t nDataLen = nDataEnd - nData;
    // A non-empty filename makes a file part. An empty filename with no data is an unused file
    // input and is dropped. Anything else, even an empty filename with data, is a text field
    // counted against WEB_MAX_FORM_TEXT.
    if (bHasFile && !sFile.empty()) {
      stOut.vFiles.push_back({sName, sFile, nData, nDataLen});
    } else if (bHasFile && nDataLen == 0) {
      /* A file input left empty: no file was chosen. */
    } else {
      nText += nDataLen;
      if (nText > WEB_MAX_FORM_TEXT)
        return FORM_TOO_BIG;
      stOut.vFields.push_back({sName, std::string(pBody + nData, nDataLen)});
    }
    nPos = nDataEnd;
  }
  return FORM_OK;
}

int StoreUploads(tstRequest &stReq, const char *pBody, const tstPostData &stPost, const std::string &sUploadDir) {
  /* Every file must belong to an upload field before anything is stored. */
  for (const tstUploadPart &st : stPost.vFiles) {
    if (UploadFileName(st.sField) == nullptr) {
      LOG_MSG("handle_post_and_save: unexpected upload field %s", st.sField.c_str());
      AddUserMessage(stReq, "Save error: Unexpected file upload!", MSG_ERROR);
      return -1;
    }
  }
  // All fields were checked above, so a failure here comes from storage. It returns at once,
  // leaving files renamed in earlier rounds in place.
  for (const tstUploadPart &st : stPost.vFiles) {
    std::string sPath = sUploadDir + UploadFileName(st.sField);
    std::string sTemp = sUploadDir + ".upload.XXXXXX";
    // The temporary file is created in the upload folder itself, so the rename stays within one
    // directory and swaps the final name in one step.
    int fd = mkostemp(sTemp.data(), O_CLOEXEC);
    if (fd < 0) {
      stReq.sDiag += std::string("fopen: ") + strerror(errno) + "\n";
      AddUserMessage(stReq, "Save error: Cannot store uploaded file!", MSG_ERROR);
      return -1;
    }
    size_t nDone = 0;
    while (nDone < st.nLen) {
      ssize_t n = write(fd, pBody + st.nOffset + nDone, st.nLen - nDone);
      if (n <= 0)
        break;
      nDone += static_cast<size_t>(n);
    }
    // Mode, fsync and close must all succeed before the rename, so the final name only ever names
    // a complete file; otherwise the temporary file is unlinked.
    bool bOk = nDone == st.nLen && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
    if (close(fd) != 0)
      bOk = false;
    if (nDone != st.nLen)
      LOG_MSG("handle_post_and_save: fwrite incomplete (%zu of %zu)", nDone, st.nLen);
    if (!bOk || rename(sTemp.c_str(), sPath.c_str()) != 0) {
      unlink(sTemp.c_str());
      AddUserMessage(stReq, "Save error: Cannot store uploaded file!", MSG_ERROR);
      return -1;
    }
    stReq.vForm.push_back({st.sField, sPath});
  }
  return 0;
}
