/*
 * Builds a 256-entry CRC-16 table at compile time and runs the register through it byte by byte.
 */
#include "crc16.h"

#include <array>

namespace {
constexpr uint16_t CRC16_POLY = 0x1021;

// Entry n is byte n shifted through eight polynomial steps.
constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> aw{};
  for (unsigned n = 0; n < 256; ++n) {
    uint16_t w = static_cast<uint16_t>(n << 8);
    for (int nBit = 0; nBit < 8; ++nBit)
      w = static_cast<uint16_t>((w & 0x8000) ? (w << 1) ^ CRC16_POLY : w << 1);
    aw[n] = w;
  }
  return aw;
}
constexpr std::array<uint16_t, 256> awCRC16Table = MakeTable();
} // namespace

uint16_t CalcCRC16(const uint8_t *pbyData, size_t nLen, uint16_t wStart) {
  uint16_t wCRC = wStart;
  for (size_t n = 0; n < nLen; ++n)
    wCRC = static_cast<uint16_t>((wCRC << 8) ^ awCRC16Table[((wCRC >> 8) & 0xFF)] ^ pbyData[n]);
  return wCRC;
}
