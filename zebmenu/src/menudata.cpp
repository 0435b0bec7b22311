/*
 * Typed read and write helpers over the one attached CConfigData pointer poMenuData. Each call
 * forwards to the buffer's byte, word, long or raw-data accessor with a last argument of 0. A null
 * pointer turns reads into zero results and writes into no-ops.
 */
#include "menudata.h"

#include <cstring>

CConfigData *poMenuData = nullptr;

unsigned char MenuByte(int nOfs) {
  unsigned char by = 0;
  if (poMenuData != nullptr)
    poMenuData->GetConfigByte(nOfs, &by, 0);
  return by;
}

unsigned short MenuWord(int nOfs) {
  unsigned short w = 0;
  if (poMenuData != nullptr)
    poMenuData->GetConfigWord(nOfs, &w, 0);
  return w;
}

unsigned long MenuLong(int nOfs) {
  unsigned long l = 0;
  if (poMenuData != nullptr)
    poMenuData->GetConfigLong(nOfs, &l, 0);
  return l;
}

void MenuText(int nOfs, int nWidth, char *pszOut) {
  // Clears nWidth + 1 bytes so the result is an empty text when no buffer is attached; the end is
  // terminated again below because the field may fill all nWidth bytes.
  std::memset(pszOut, 0, static_cast<size_t>(nWidth) + 1);
  if (poMenuData != nullptr)
    poMenuData->GetConfigData(nOfs, reinterpret_cast<unsigned char *>(pszOut), nWidth, 0);
  pszOut[nWidth] = '\0';
}

void MenuBytes(int nOfs, int nLen, unsigned char *pbyOut) {
  std::memset(pbyOut, 0, static_cast<size_t>(nLen));
  if (poMenuData != nullptr)
    poMenuData->GetConfigData(nOfs, pbyOut, nLen, 0);
}

void MenuSetByte(int nOfs, unsigned char byValue) {
  if (poMenuData != nullptr)
    poMenuData->SetConfigByte(nOfs, byValue, 0);
}

void MenuSetWord(int nOfs, unsigned short wValue) {
  if (poMenuData != nullptr)
    poMenuData->SetConfigWord(nOfs, wValue, 0);
}

void MenuSetLong(int nOfs, unsigned long lValue) {
  if (poMenuData != nullptr)
    poMenuData->SetConfigLong(nOfs, lValue, 0);
}

void MenuSetText(int nOfs, int nWidth, const char *pszText) {
  unsigned char abyField[256] = {};
  // A width of zero, a negative width or one over 256 writes nothing.
  if (nWidth <= 0 || nWidth > static_cast<int>(sizeof abyField))
    return;
  // At most nWidth - 1 characters go into the zeroed field, so the stored field keeps at least one
  // trailing zero byte.
  std::strncpy(reinterpret_cast<char *>(abyField), pszText, static_cast<size_t>(nWidth) - 1);
  MenuSetBytes(nOfs, nWidth, abyField);
}

void MenuSetBytes(int nOfs, int nLen, const unsigned char *pbyIn) {
  if (poMenuData != nullptr)
    poMenuData->SetConfigData(nOfs, pbyIn, nLen, 0);
}
