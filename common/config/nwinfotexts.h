/*
 * Live network status texts of eth0, as the network status fields of the
 * shared buffer show them.
 */
#ifndef NWINFOTEXTS_H
#define NWINFOTEXTS_H

struct tstNWInfoTexts {
  char szIP[64];
  char szGateway[64];
  char szMask[64];
  char szDNS[64];
  char szHostname[12];
  char szDomain[64];
  char szIPv6Local[64];
  char szIPv6First[64];
  char szIPv6Second[64];
  char szIPv6Gateway[64];
};

#endif
