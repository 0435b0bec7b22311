/*
 * Computes 32-bit hashes of a word array (hashword) and of a byte string (hashlittle) with the
 * same mixing steps. The input is consumed in blocks of three 32-bit words, which are added into
 * a, b and c. Every full block except the last is stirred by Mix, and the last block, full or
 * partial, is stirred by Final, whose c is the result. hashlittle builds its words from bytes in
 * little-endian order, so its result does not depend on the host's byte order.
 */
#include "lookup3.h"

namespace {

// k must be 1 to 31, since a shift by 32 is undefined; every call in this file uses 4 to 25.
inline uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void Mix(uint32_t &a, uint32_t &b, uint32_t &c) {
  a -= c; a ^= Rot(c, 4);  c += b;
  b -= a; b ^= Rot(a, 6);  a += c;
  c -= b; c ^= Rot(b, 8);  b += a;
  a -= c; a ^= Rot(c, 16); c += b;
  b -= a; b ^= Rot(a, 19); a += c;
  c -= b; c ^= Rot(b, 4);  b += a;
}

inline void Final(uint32_t &a, uint32_t &b, uint32_t &c) {
  c ^= b; c -= Rot(b, 14);
  a ^= c; a -= Rot(c, 11);
  b ^= a; b -= Rot(a, 25);
  c ^= b; c -= Rot(b, 16);
  a ^= c; a -= Rot(c, 4);
  b ^= a; b -= Rot(a, 14);
  c ^= b; c -= Rot(b, 24);
}

} // namespace

uint32_t hashword(const uint32_t *k, size_t nLength, uint32_t lInitVal) {
  // The length enters the seed multiplied by 4, so it counts bytes, as the length does in
  // hashlittle.
  uint32_t a = 0xdeadbeef + (static_cast<uint32_t>(nLength) << 2) + lInitVal;
  uint32_t b = a, c = a;
  // The loop stops while 1 to 3 words remain, so the last block goes through Final even when it is
  // full; 7 words give two Mix rounds (7, 4, 1) and then case 1.
  while (nLength > 3) {
    a += k[0]; b += k[1]; c += k[2];
    Mix(a, b, c);
    nLength -= 3;
    k += 3;
  }
  // With no words at all, default leaves the seeded c unmixed and returns it.
  switch (nLength) {
  case 3: c += k[2]; [[fallthrough]];
  case 2: b += k[1]; [[fallthrough]];
  case 1:
    a += k[0];
    Final(a, b, c);
    break;
  default: break;
  }
  return c;
}

uint32_t hashlittle(const void *pKey, size_t nLength, uint32_t lInitVal) {
  const uint8_t *k = static_cast<const uint8_t *>(pKey);
  uint32_t a = 0xdeadbeef + static_cast<uint32_t>(nLength) + lInitVal;
  uint32_t b = a, c = a;
  auto Word = [](const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  };
  // A tail of 1 to 12 bytes is left for the switch; 13 bytes give one Mix round and then case 1.
  while (nLength > 12) {
    a += Word(k); b += Word(k + 4); c += Word(k + 8);
    Mix(a, b, c);
    nLength -= 12;
    k += 12;
  }
  // The tail is read byte by byte, so no read goes past the key's end; a zero length returns c
  // without Final.
  switch (nLength) {
  case 12: c += static_cast<uint32_t>(k[11]) << 24; [[fallthrough]];
  case 11: c += static_cast<uint32_t>(k[10]) << 16; [[fallthrough]];
  case 10: c += static_cast<uint32_t>(k[9]) << 8; [[fallthrough]];
  case 9: c += k[8]; [[fallthrough]];
  case 8: b += static_cast<uint32_t>(k[7]) << 24; [[fallthrough]];
  case 7: b += static_cast<uint32_t>(k[6]) << 16; [[fallthrough]];
  case 6: b += static_cast<uint32_t>(k[5]) << 8; [[fallthrough]];
  case 5: b += k[4]; [[fallthrough]];
  case 4: a += static_cast<uint32_t>(k[3]) << 24; [[fallthrough]];
  case 3: a += static_cast<uint32_t>(k[2]) << 16; [[fallthrough]];
  case 2: a += static_cast<uint32_t>(k[1]) << 8; [[fallthrough]];
  case 1: a += k[0]; break;
  default: return c;
  }
  Final(a, b, c);
  return c;
}
