// Feeds arbitrary datagrams to the control-protocol response code: the input
// is a list of datagrams, each a two-byte length and that many bytes. They go
// through the reassembly as answers to one read-variables request; a whole
// response is then read as variable text and as an association list. The
// input as a whole is also read as variable text directly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mode6.h"

namespace {

void Check(bool bCondition, const char *pszWhat) {
  if (!bCondition) {
    std::fprintf(stderr, "mode-6 parser broken: %s\n", pszWhat);
    std::abort();
  }
}

void ReadVariables(const char *pszData, size_t nLen) {
  tstMode6VarCursor stCursor = {pszData, nLen, 0};
  std::string strName;
  std::string strValue;
  size_t nPrevious = 0;
  int nCount = 0;
  while (Mode6NextVar(&stCursor, &strName, &strValue)) {
    Check(stCursor.nPos <= nLen, "cursor beyond the data");
    Check(stCursor.nPos > nPrevious || nCount == 0, "cursor does not advance");
    nPrevious = stCursor.nPos;
    Check(!strName.empty() && strName.size() <= 64, "name length");
    Check(strValue.size() <= 256, "value length");
    int32_t lMilli = 0;
    if (!Mode6DecodeMilli(strValue, &lMilli))
      Check(lMilli == 0, "failed decode leaves 0");
    (void)Mode6DecodeUnsigned(strValue);
    uint8_t abyAddress[16];
    (void)Mode6DecodeAddress(strValue, abyAddress);
    Check(++nCount <= static_cast<int>(nLen), "more pairs than bytes");
  }
  Check(stCursor.nPos <= nLen, "cursor beyond the data at the end");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ReadVariables(reinterpret_cast<const char *>(data), size);

  tstMode6Reassembly stResponse;
  Mode6Start(&stResponse, MODE6_OP_READVAR, 1, 0);
  size_t nAt = 0;
  while (nAt + 2 <= size) {
    size_t nLen = static_cast<size_t>((data[nAt] << 8) | data[nAt + 1]);
    nAt += 2;
    if (nLen > size - nAt)
      nLen = size - nAt;
    // The datagram in a buffer of its own size, so that reading past it is
    // caught by the sanitizer.
    std::vector<uint8_t> abyDatagram(data + nAt, data + nAt + nLen);
    nAt += nLen;
    const int nResult = Mode6AddDatagram(&stResponse, abyDatagram.data(), abyDatagram.size());
    Check(nResult >= MODE6_FAILED && nResult <= MODE6_COMPLETE, "result code");
    if (nResult == MODE6_FAILED)
      break;
    if (nResult == MODE6_COMPLETE) {
      const std::string strData = Mode6Data(&stResponse);
      Check(strData.size() == stResponse.nEnd, "complete response has its full length");
      Check(strData.size() <= MODE6_RESPONSE_MAX, "response size");
      ReadVariables(strData.data(), strData.size());
      std::vector<std::pair<uint16_t, uint16_t>> astAssoc;
      Mode6ParseAssocList(strData, &astAssoc);
      Check(astAssoc.size() == strData.size() / 4, "association count");
      break;
    }
  }
  return 0;
}
