// The discovery datagram parser and responder decisions on arbitrary bytes:
// nothing may read past the datagram, and every answer must be well formed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "discresponder.h"

namespace {

tstDiscDevice Device(bool bInitial) {
  tstDiscDevice st{};
  const uint8_t abyMac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, abyIp[4] = {192, 168, 46, 46},
                abyMask[4] = {255, 255, 0, 0};
  std::memcpy(st.abyMac, abyMac, 6);
  std::memcpy(st.abyIPv4, abyIp, 4);
  std::memcpy(st.abyMaskV4, abyMask, 4);
  st.bHaveIPv4 = true;
  st.bHaveLinkLocal = true;
  st.abyLinkLocal[0] = 0xFE;
  st.abyLinkLocal[1] = 0x80;
  st.abyLinkLocal[15] = 1;
  st.bInitialConf = bInitial;
  return st;
}

} // namespace

void PrintLogMsg(int, const char *) {}

// Decodes the input once on its own, then runs the handler four times: two senders times two
// initial-configuration flags.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t nSize) {
  tstDiscPacket stPkt;
  DiscDecodePacket(pbyData, nSize, &stPkt);

  tstDiscSender stV4{};
  stV4.bIPv4 = true;
  stV4.abyAddr[10] = stV4.abyAddr[11] = 0xFF;
  stV4.abyAddr[12] = 192;
  stV4.abyAddr[13] = 168;
  stV4.abyAddr[14] = 46;
  stV4.abyAddr[15] = 1;
  tstDiscSender stV6{};
  stV6.abyAddr[0] = 0xFE;
  stV6.abyAddr[1] = 0x80;
  stV6.abyAddr[15] = 9;

  static tstDiscResult stResult;
  for (const tstDiscSender *pst : {&stV4, &stV6}) {
    for (bool bInitial : {true, false}) {
      // The flag passed before the result is always the opposite of the device's bInitialConf.
      const int nRet = DiscHandleDatagram(pbyData, nSize, *pst, Device(bInitial), !bInitial, &stResult);
      const bool bHandled = stResult.eAction != DISC_ACT_DROP;
      // Invariants: a return of 0 exactly when the action is not a drop, and a message
      // NUL-terminated within its buffer.
      if ((nRet == 0) != bHandled || std::memchr(stResult.szMessage, 0, sizeof(stResult.szMessage)) == nullptr)
        std::abort();
      if (stResult.eAction == DISC_ACT_REPLY && stResult.nReplyLen != DISC_REPLY_LEN)
        std::abort();
      // Every address text of a set action must end within DISC_TEXT_LEN bytes.
      if (stResult.eAction == DISC_ACT_SET_V4 || stResult.eAction == DISC_ACT_SET_V6) {
        for (const char *psz : {stResult.stNet.szIPv4, stResult.stNet.szMaskV4, stResult.stNet.szGatewayV4,
                                stResult.stNet.szIPv6, stResult.stNet.szGatewayV6})
          if (std::memchr(psz, 0, DISC_TEXT_LEN) == nullptr)
            std::abort();
      }
    }
  }
  return 0;
}
