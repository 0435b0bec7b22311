/*
 * crypt(3) hashes with fresh random salts.
 */
#include "pwhash.h"

#include <crypt.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

inline constexpr size_t SALT_RANDOM_BYTES = 16;

bool ReadRandom(unsigned char *pby, size_t nLen) {
  const int nFd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (nFd < 0)
    return false;
  size_t nDone = 0;
  while (nDone < nLen) {
    const ssize_t n = read(nFd, pby + nDone, nLen - nDone);
    if (n <= 0)
      break;
    nDone += static_cast<size_t>(n);
  }
  close(nFd);
  return nDone == nLen;
}

/* SHA-512 "rounds=N$" of an old hash, 0 for the default. */
unsigned long Sha512Rounds(const char *pszOld) {
  static const char szRounds[] = "$6$rounds=";
  if (std::strncmp(pszOld, szRounds, sizeof(szRounds) - 1) != 0)
    return 0;
  return std::strtoul(pszOld + sizeof(szRounds) - 1, nullptr, 10);
}

bool IsCryptFailure(const char *pszHash) { return pszHash == nullptr || pszHash[0] == '*' || pszHash[0] == '\0'; }

} // namespace

bool IsStrongPasswordHash(const char *pszHash) {
  if (pszHash == nullptr)
    return false;
  return std::strncmp(pszHash, PWHASH_SHA512, 3) == 0 || std::strncmp(pszHash, PWHASH_YESCRYPT, 3) == 0 ||
         std::strncmp(pszHash, "$gy$", 4) == 0;
}

bool MakePasswordHash(const char *pszPassword, const char *pszOld, std::string *pstrHash) {
  const char *pszPrefix = PWHASH_SHA512;
  unsigned long lCount = 0;
  if (IsStrongPasswordHash(pszOld)) {
    if (std::strncmp(pszOld, PWHASH_SHA512, 3) == 0)
      lCount = Sha512Rounds(pszOld);
    else
      pszPrefix = std::strncmp(pszOld, "$gy$", 4) == 0 ? "$gy$" : PWHASH_YESCRYPT;
  }
  unsigned char abyRandom[SALT_RANDOM_BYTES];
  if (!ReadRandom(abyRandom, sizeof(abyRandom)))
    return false;
  char szSetting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(pszPrefix, lCount, reinterpret_cast<const char *>(abyRandom), sizeof(abyRandom), szSetting,
                       sizeof(szSetting)) == nullptr)
    return false;
  auto pstData = std::make_unique<struct crypt_data>();
  const char *pszHash = crypt_rn(pszPassword, szSetting, pstData.get(), sizeof(*pstData));
  if (IsCryptFailure(pszHash))
    return false;
  pstrHash->assign(pszHash);
  explicit_bzero(pstData.get(), sizeof(*pstData));
  return true;
}

bool CheckPasswordHash(const char *pszPassword, const char *pszHash) {
  if (pszHash == nullptr || pszHash[0] == '\0')
    return false;
  auto pstData = std::make_unique<struct crypt_data>();
  const char *pszOut = crypt_rn(pszPassword, pszHash, pstData.get(), sizeof(*pstData));
  const bool bOk = !IsCryptFailure(pszOut) && std::strcmp(pszOut, pszHash) == 0;
  explicit_bzero(pstData.get(), sizeof(*pstData));
  return bOk;
}
