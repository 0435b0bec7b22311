// The form-urlencoded and multipart parsers on arbitrary bodies. The first
// line of the input is the multipart boundary.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string sIn(reinterpret_cast<const char *>(data), size);
  std::vector<tstFormField> vFields;
  ParseUrlEncoded(sIn.data(), sIn.size(), vFields);
  size_t nLine = sIn.find('\n');
  std::string sBoundary = nLine == std::string::npos ? sIn : sIn.substr(0, nLine);
  std::string sBody = nLine == std::string::npos ? std::string() : sIn.substr(nLine + 1);
  tstPostData stPost;
  if (ParseMultipart(sBody.data(), sBody.size(), "multipart/form-data; boundary=" + sBoundary, stPost) == FORM_OK) {
    for (const tstUploadPart &st : stPost.vFiles)
      if (st.nOffset > sBody.size() || st.nLen > sBody.size() - st.nOffset)
        __builtin_trap();
  }
  return 0;
}
