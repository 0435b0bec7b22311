/*
 * Password hashes of the system user and the web user file: crypt(3) forms
 * with a fresh salt from /dev/urandom.
 */
#ifndef PWHASH_H
#define PWHASH_H

#include <string>

/* The methods the set-up routines write. */
inline constexpr const char *PWHASH_SHA512 = "$6$";
inline constexpr const char *PWHASH_YESCRYPT = "$y$";

/* True for a SHA-512 crypt or yescrypt hash (or setting). */
bool IsStrongPasswordHash(const char *pszHash);

/* Hash of the password with a fresh salt: the method (and SHA-512 rounds) of
 * pszOld when that is already strong, else SHA-512 crypt. False when no
 * random salt or no hash could be made. */
bool MakePasswordHash(const char *pszPassword, const char *pszOld, std::string *pstrHash);

/* True when the password matches the hash. */
bool CheckPasswordHash(const char *pszPassword, const char *pszHash);

#endif
