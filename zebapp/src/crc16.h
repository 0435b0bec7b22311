/*
 * CRC-16 with the polynomial 0x1021, most significant bit first, table
 * driven; the data byte enters at the low end of the register.
 */
#ifndef CRC16_H
#define CRC16_H

#include <cstddef>
#include <cstdint>

uint16_t CalcCRC16(const uint8_t *pbyData, size_t nLen, uint16_t wStart);

#endif
