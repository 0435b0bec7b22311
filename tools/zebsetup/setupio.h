/*
 * Sending a discovery command on the LAN and collecting the replies.
 */
#ifndef SETUPIO_H
#define SETUPIO_H

#include <string>
#include <vector>

#include "discpacket.h"

struct tstSetupReply {
  uint8_t abyMac[6];
  bool bIPv6;
  uint8_t abyDevice[16];
  uint8_t abyHWCode[8];
};

/* Sends the command to the IPv4 limited broadcast (or, with bIPv6, the
 * all-nodes address) of port 65532 out of the interface (empty: the first
 * one that is up), then, when nWaitMs > 0, collects the search replies that
 * arrive within that time (one per MAC). 0, or -1 with a message. */
int SetupSendAndCollect(const tstDiscPacket &stPacket, bool bIPv6, const std::string &strIface, int nWaitMs,
                        std::vector<tstSetupReply> *pvReplies, std::string *pstrError);

/* One line per reply: MAC, device address, hardware code. */
std::string FormatSetupReply(const tstSetupReply &stReply);

#endif
