/*
 * Parsing of POST bodies into form fields: form-urlencoded bodies and
 * multipart bodies (text values kept as sent, files stored under fixed names
 * in the upload folder).
 */
#ifndef FORMPARSE_H
#define FORMPARSE_H

#include <cstddef>
#include <string>
#include <vector>

#include "webctx.h"

/* Largest body accepted at all, and largest total of the text values. */
inline constexpr size_t WEB_MAX_BODY = 48u * 1024u * 1024u;
inline constexpr size_t WEB_MAX_FORM_TEXT = 65536;
inline constexpr size_t WEB_MAX_FIELDS = 256;
inline constexpr size_t WEB_MAX_FIELD_NAME = 254;
inline constexpr size_t WEB_MAX_PART_NAME = 127;
inline constexpr size_t WEB_MAX_BOUNDARY = 127;

/* A file part: the upload field and where its data lies in the body. */
struct tstUploadPart {
  std::string sField;
  std::string sFileName;
  size_t nOffset = 0;
  size_t nLen = 0;
};

struct tstPostData {
  std::vector<tstFormField> vFields;
  std::vector<tstUploadPart> vFiles;
};

/* Parse results. */
enum : int { FORM_OK = 0, FORM_BAD = -1, FORM_NULL = -2, FORM_TOO_BIG = -3 };

int ParseUrlEncoded(const char *pBody, size_t nLen, std::vector<tstFormField> &vOut);
int ParseMultipart(const char *pBody, size_t nLen, const std::string &sContentType, tstPostData &stOut);

/* The fixed file name of an upload field, or null for a field that takes
 * no upload. */
const char *UploadFileName(const std::string &sField);

/* Writes each file part to the upload folder under its field's fixed name
 * (temporary file, then rename; never through a link) and adds the field
 * with the stored path. 0, or -1 with a message added (nothing further
 * stored). */
int StoreUploads(tstRequest &stReq, const char *pBody, const tstPostData &stPost, const std::string &sUploadDir);

#endif
