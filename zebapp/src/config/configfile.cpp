/*
 * The configuration object: loading, raw reads, typed per-key reads and
 * stores, and writing the file back.
 */
#include "configfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "atomicfile.h"
#include "filehand/mini.h"

namespace {

// The loaded configuration object, or null before the first successful OpenConfigFile and after
// CloseConfigFile. Every read below treats null as "no value" and every store as a failure. It is
// touched only with ConfigLock held.
ListStruct *g_pstConfigIni = nullptr;
// The file the object came from and the file WriteConfigFile saves to. OpenConfigFile changes it
// only after a successful load.
std::string g_strConfigPath = ZEB_CONFIG_FILE;
// The target of CopyToHome. SetConfigHomeCopy turns null into the empty string, and an empty
// string turns the copy off.
std::string g_strHomeCopy = ZEB_CONFIG_HOME_COPY;
tstConfigHooks g_stHooks = {nullptr, nullptr, nullptr};

/* The value as its key type sees it (two's complement where signed). */
int64_t TypedValue(teKeyType eType, uint32_t lRaw) {
  // Narrows the raw 32 bits to the key's width, then widens with that width's sign. For KEY_SWORD,
  // 0xFFFFFFFE becomes 0xFFFE and then -2. For KEY_BYTE, 300 becomes 44. Other types keep the
  // unsigned 32-bit value.
  switch (eType) {
  case KEY_BYTE:
    return static_cast<uint8_t>(lRaw);
  case KEY_WORD:
    return static_cast<uint16_t>(lRaw);
  case KEY_SWORD:
    return static_cast<int16_t>(static_cast<uint16_t>(lRaw));
  case KEY_SLONG:
    return static_cast<int32_t>(lRaw);
  default:
    return lRaw;
  }
}

// The rule argument and the default go through the same typed view as the value, so a signed word
// compares as signed on both sides.
int64_t ApplyRule(const tstConfigKey &stKey, int64_t llValue) {
  const int64_t llArg = TypedValue(stKey.eType, static_cast<uint32_t>(stKey.lRuleArg));
  const int64_t llDefault = TypedValue(stKey.eType, static_cast<uint32_t>(stKey.lDefault));
  switch (stKey.eRule) {
  case RULE_VALUE_IS_DEFAULT:
    return llValue == llArg ? llDefault : llValue;
  case RULE_ABOVE_IS_DEFAULT:
    return llValue > llArg ? llDefault : llValue;
  case RULE_ABOVE_IS_LIMIT:
    return llValue > llArg ? llArg : llValue;
  case RULE_OUTSIDE_IS_DEFAULT:
    // This rule bounds by the untyped lRuleArg on both sides. With an argument of 720, the value
    // -800 gives the default and 720 stays.
    return (llValue > stKey.lRuleArg || llValue < -stKey.lRuleArg) ? llDefault : llValue;
  default:
    return llValue;
  }
}

// Fails on null, on any field count other than ALARM_MASK_LEN (the format reads one field more
// than the mask holds), or on a value above 0xFF such as "1ff".
bool ParseAlarmMask(const char *pszText, unsigned char *pbyMask) {
  if (pszText == nullptr)
    return false;
  unsigned int anValue[ALARM_MASK_LEN + 1];
  const int nCount = std::sscanf(pszText, "%x %x %x %x %x %x %x %x %x", &anValue[0], &anValue[1], &anValue[2],
                                 &anValue[3], &anValue[4], &anValue[5], &anValue[6], &anValue[7], &anValue[8]);
  if (nCount != ALARM_MASK_LEN)
    return false;
  // Bytes are written as they pass the check, so a late bad value leaves earlier bytes set. Both
  // callers then overwrite the whole mask with 0xFF.
  for (int n = 0; n < ALARM_MASK_LEN; n++) {
    if (anValue[n] > 0xFF)
      return false;
    pbyMask[n] = static_cast<unsigned char>(anValue[n]);
  }
  return true;
}

/* Copies the saved file for the shell users, replaced whole (a reader never
 * sees half of it) with the permissions of the original. Their folder is
 * theirs to write: a link found there is replaced, never followed. */
void CopyToHome() {
  // Copies the saved file from disk, not the object in memory. Every failure ends silently and
  // leaves the old copy.
  if (g_strHomeCopy.empty())
    return;
  const int nIn = open(g_strConfigPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (nIn < 0)
    return;
  struct stat stIn;
  std::string strData;
  bool bOk = fstat(nIn, &stIn) == 0;
  char abyBuf[4096];
  ssize_t nRead = 0;
  // EINTR repeats the read. Any other read error stops the loop and skips the copy.
  while (bOk && (nRead = read(nIn, abyBuf, sizeof(abyBuf))) != 0) {
    if (nRead < 0) {
      bOk = errno == EINTR;
      continue;
    }
    strData.append(abyBuf, static_cast<size_t>(nRead));
  }
  close(nIn);
  // Only the permission bits of the original are copied.
  if (bOk)
    WriteFileAtomicBufferOpts(g_strHomeCopy.c_str(), strData.data(), strData.size(), stIn.st_mode & 0777,
                              AF_FORCE_MODE | AF_REPLACE_LINK);
}

} // namespace

// Built on first use. It is recursive so that locked functions can call other locked functions,
// for example ReloadConfigFile calling OpenConfigFile.
std::recursive_mutex &ConfigLock() {
  static std::recursive_mutex oLock;
  return oLock;
}

const tstConfigHooks &ConfigHooks() { return g_stHooks; }

void SetConfigHooks(const tstConfigHooks *pstHooks) {
  std::lock_guard<std::recursive_mutex> oGuard(ConfigLock());
  // Null resets all three hooks to null.
  g_stHooks = pstHooks != nullptr ? *pstHooks : tstConfigHooks{nullptr, nullptr, nullptr};
}

void SetConfigHomeCopy(const char *pszPath) {
  std::lock_guard<std::recursive_mutex> oGuard(ConfigLock());
  g_strHomeCopy = pszPath != nullptr ? pszPath : "";
}

// The new object is parsed before the old one is disposed. A failed load therefore keeps both the
// previous configuration and its path.
int OpenConfigFile(const char *pszPath) {
  if (pszPath == nullptr)
    return -1;
  std::lock_guard<std::recursive_mutex> oGuard(ConfigLock());
  ListStruct *pstIni = NewIniFileFromDisk(pszPath);
  if (pstIni == nullptr)
    return -1;
  DisposeIniFile(g_pstConfigIni);
  g_pstConfigIni = pstIni;
  g_strConfigPath = pszPath;
  return 0;
}

int ReloadConfigFile() {
  std::lock_guard<std::recursive_mutex> oGuard(ConfigLock());
  // The path is copied first, because OpenConfigFile reassigns g_strConfigPath from the pointer it
  // is given.
  const std::string strPath = g_strConfigPath;
  return OpenConfigFile(strPath.c_str());
}

void CloseConfigFile() {
  std::lock_guard<std::recursive_mutex> oGuard(ConfigLock());
  DisposeIniFile(g_pstConfigIni);
  g_pstConfigIni = nullptr;
}

bool ConfigFileLoaded() {
  std::lock_guard<std::recursive_mutex> oGuard(ConfigLock());
  return g_pstConfigIni != nullptr;
}

// The lock ends on return. ReadConfigFileText copies the value while it is still held.
const char *ReadConfigFile(const char *pszSection, const char *pszKey) {
  std::lock_guard<std::recursive_mutex> oGuard(ConfigLock());
  return g_pstConfigIni == nullptr ? nullptr : QueryIniFile(g_pstConfigIni, pszSection, pszKey);
}

bool ReadConfigFileText(const char *pszSection, const char *pszKey, char *pszOut, int nOutLen) {
  std::lock_guard<std::recursive_mutex> oGuard(ConfigLock());
  const char *pszValue = ReadConfigFile(pszSection, pszKey);
  if (pszValue == nullptr || pszOut == nullptr || nOutLen <= 0)
    return false;
  // Cuts to nOutLen - 1 characters and always terminates.
  std::snprintf(pszOut, static_cast<size_t>(nOutLen), "%s", pszValue);
  return true;
}

// Skips leading white space and takes one optional sign, then decimal digits up to the first other
// character. " 12abc" gives 12, "0x10" gives 0, and "-5" gives 0xFFFFFFFB. Overflow wraps modulo
// 2^32.
uint32_t ConfigParseNumber(const char *pszText) {
  if (pszText == nullptr)
    return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(pszText);
  while (std::isspace(*p))
    p++;
  bool bNegative = false;
  if (*p == '-' || *p == '+') {
    bNegative = *p == '-';
    p++;
  }
  uint32_t lValue = 0;
  for (; *p >= '0' && *p <= '9'; p++)
    lValue = lValue * 10u + static_cast<uint32_t>(*p - '0');
  return bNegative ? 0u - lValue : lValue;
}

// nWidth must be at least 1. The zero fill together with the width - 1 limit always leaves a
// terminator: width 4 with "abcdef" gives "abc".
void CopyConfigText(char *pszDest, int nWidth, const char *pszSrc) {
  std::memset(pszDest, 0, static_cast<size_t>(nWidth));
  if (pszSrc != nullptr)
    std::strncpy(pszDest, pszSrc, static_cast<size_t>(nWidth - 1));
}

// The text must not be null. Tab, line feed and DEL all count, and bytes of 0x80 and above pass.
bool ConfigTextHasControlChar(const char *pszText) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(pszText); *p != 0; p++) {
    if (*p < 0x20 || *p == 0x7F)
      return true;
  }
  return false;
}

// A missing number takes lDefault unparsed. A present one is parsed, typed, then ruled: a KEY_BYTE
// of "300" under RULE_ABOVE_IS_LIMIT 200 becomes 44 first and is kept. An empty text takes the
// default only under RULE_EMPTY_IS_DEFAULT.
void ReadKeyInto(const tstConfigKey &stKey, void *pvRecord) {
  unsigned char *pbyField = static_cast<unsigned char *>(pvRecord) + stKey.stRec.nOfs;
  const char *pszRaw = g_pstConfigIni == nullptr ? nullptr : QueryIniFile(g_pstConfigIni, stKey.pszSection, stKey.pszKey);
  if (stKey.eType == KEY_TEXT) {
    const char *pszValue = pszRaw;
    if (pszValue == nullptr || (stKey.eRule == RULE_EMPTY_IS_DEFAULT && *pszValue == '\0'))
      pszValue = stKey.pszDefault;
    CopyConfigText(reinterpret_cast<char *>(pbyField), stKey.nWidth, pszValue);
    return;
  }
  if (stKey.eType == KEY_MASK) {
    if (!ParseAlarmMask(pszRaw, pbyField))
      std::memset(pbyField, 0xFF, ALARM_MASK_LEN);
    return;
  }
  const uint32_t lRaw = pszRaw == nullptr ? static_cast<uint32_t>(stKey.lDefault) : ConfigParseNumber(pszRaw);
  const int64_t llValue = ApplyRule(stKey, TypedValue(stKey.eType, lRaw));
  /* A signed word's value stays within 16 bits here, as its default and
   * limit do. */
  SetRecordNumber(stKey, pvRecord, static_cast<uint32_t>(llValue));
}

void ReadAlarmMask(unsigned char *pbyMask, const char *pszSection, const char *pszKey) {
  std::lock_guard<std::recursive_mutex> oGuard(ConfigLock());
  const char *pszRaw = g_pstConfigIni == nullptr ? nullptr : QueryIniFile(g_pstConfigIni, pszSection, pszKey);
  if (!ParseAlarmMask(pszRaw, pbyMask))
    std::memset(pbyMask, 0xFF, ALARM_MASK_LEN);
}

// Changes only the object in memory. WriteConfigFile puts it on disk.
bool StoreTextToFile(const char *pszSection, const char *pszKey, const char *pszValue) {
  std::lock_guard<std::recursive_mutex> oGuard(ConfigLock());
  return g_pstConfigIni != nullptr && UpdateIniFile(g_pstConfigIni, pszSection, pszKey, pszValue);
}

bool StoreByteToFile(const char *pszSection, const char *pszKey, unsigned char byValue) {
  char szValue[8];
  std::snprintf(szValue, sizeof(szValue), "%u", static_cast<unsigned int>(byValue));
  return StoreTextToFile(pszSection, pszKey, szValue);
}

bool StoreWordToFile(const char *pszSection, const char *pszKey, unsigned short wValue) {
  char szValue[8];
  std::snprintf(szValue, sizeof(szValue), "%u", static_cast<unsigned int>(wValue));
  return StoreTextToFile(pszSection, pszKey, szValue);
}

bool StoreLongToFile(const char *pszSection, const char *pszKey, uint32_t lValue) {
  char szValue[16];
  std::snprintf(szValue, sizeof(szValue), "%lu", static_cast<unsigned long>(lValue));
  return StoreTextToFile(pszSection, pszKey, szValue);
}

// Writes eight unpadded lowercase hex bytes, as ParseAlarmMask reads them. Eight fields of at most
// two digits plus spaces fit in 40 bytes.
bool StoreAlarmMask(const char *pszSection, const char *pszKey, const unsigned char *pbyMask) {
  char szValue[40];
  std::snprintf(szValue, sizeof(szValue), "%x %x %x %x %x %x %x %x", pbyMask[0], pbyMask[1], pbyMask[2], pbyMask[3],
                pbyMask[4], pbyMask[5], pbyMask[6], pbyMask[7]);
  return StoreTextToFile(pszSection, pszKey, szValue);
}

// The text width must not exceed the 256-byte buffer, because CopyConfigText zero-fills nWidth
// bytes.
bool StoreKeyFrom(const tstConfigKey &stKey, const void *pvRecord) {
  const unsigned char *pbyField = static_cast<const unsigned char *>(pvRecord) + stKey.stRec.nOfs;
  switch (stKey.eType) {
  case KEY_TEXT: {
    char szText[256];
    CopyConfigText(szText, stKey.nWidth, reinterpret_cast<const char *>(pbyField));
    return StoreTextToFile(stKey.pszSection, stKey.pszKey, szText);
  }
  case KEY_MASK:
    return StoreAlarmMask(stKey.pszSection, stKey.pszKey, pbyField);
  case KEY_BYTE:
    return StoreByteToFile(stKey.pszSection, stKey.pszKey, *pbyField);
  case KEY_WORD: {
    uint16_t w;
    std::memcpy(&w, pbyField, sizeof(w));
    return StoreWordToFile(stKey.pszSection, stKey.pszKey, w);
  }
  // A signed word's field is read as 32 bits and only the low 16 bits are stored. -2 goes out as
  // "65534", and reading it back as KEY_SWORD gives -2 again.
  case KEY_SWORD: {
    int32_t l;
    std::memcpy(&l, pbyField, sizeof(l));
    return StoreWordToFile(stKey.pszSection, stKey.pszKey, static_cast<uint16_t>(l));
  }
  // Signed longs go out unsigned: -1 is stored as "4294967295", which parses back to 0xFFFFFFFF,
  // and KEY_SLONG reads that as -1.
  default: {
    uint32_t l;
    std::memcpy(&l, pbyField, sizeof(l));
    return StoreLongToFile(stKey.pszSection, stKey.pszKey, l);
  }
  }
}

bool WriteConfigFile() {
  std::lock_guard<std::recursive_mutex> oGuard(ConfigLock());
  if (g_pstConfigIni == nullptr)
    return false;
  // On failure the home copy is left as it was and the path is logged at level 3.
  if (!SaveIniFile(g_pstConfigIni, g_strConfigPath.c_str())) {
    char szMsg[160];
    std::snprintf(szMsg, sizeof(szMsg), "WriteConfigFile: can't write %s", g_strConfigPath.c_str());
    PrintLogMsg(3, szMsg);
    return false;
  }
  CopyToHome();
  return true;
}

// Returns the first number of the uptime file in hundredths: "12.5 ..." gives 1250. It returns -1
// when the file cannot be opened and 0 when no number is found.
long GetSysUptime() {
  FILE *pFile = std::fopen(ZEB_UPTIME_FILE, "r");
  if (pFile == nullptr) {
    std::perror("GetSysUptime fopen");
    return -1;
  }
  char szBuf[101];
  // Reads at most 100 bytes, leaving room for the terminator.
  const size_t nRead = std::fread(szBuf, 1, sizeof(szBuf) - 1, pFile);
  std::fclose(pFile);
  szBuf[nRead] = '\0';
  double dUptime = 0.0;
  if (std::sscanf(szBuf, "%lf", &dUptime) != 1)
    return 0;
  return static_cast<long>(dUptime * 100.0);
}
