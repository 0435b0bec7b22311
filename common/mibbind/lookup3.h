/*
 * Bob Jenkins' lookup3 hashes (public domain): hashword over 32-bit words,
 * hashlittle over bytes (the little-endian result on any host).
 */
#ifndef LOOKUP3_H
#define LOOKUP3_H

#include <cstddef>
#include <cstdint>

uint32_t hashword(const uint32_t *plKey, size_t nLength, uint32_t lInitVal);
uint32_t hashlittle(const void *pKey, size_t nLength, uint32_t lInitVal);

#endif
