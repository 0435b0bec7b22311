/*
 * The time-zone server thread P_TZServer: sends up to 15 season table
 * entries to network clocks over UDP, periodically to a multicast group
 * (IPv4 or IPv6, every start of multicast preceded by one empty table) or on
 * request to a single clock (dual-stack request socket).
 *
 * The thread is one loop over a numbered state; its whole state is one
 * record, tstTZSrvThread, and TZSrvStep runs one state. Clocks, sleeps, the
 * configuration, the season table and the sockets are reached through the
 * operations table tstTZSrvOps. The schedule runs on a monotonic clock, so
 * a step of the system clock neither stalls nor floods it.
 */
#ifndef OUTPUTS_TZSRV_H
#define OUTPUTS_TZSRV_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "configrecords.h"
#include "season.h"

enum teTZSrvState : int {
  TZS_SETUP = 0,
  TZS_CHOOSE = 1,
  TZS_WAIT_TABLE = 2,
  TZS_SEND_TABLE = 3,
  TZS_REQUESTS = 4,
};

/* Modes. */
inline constexpr uint8_t TZSRV_OFF = 0;
inline constexpr uint8_t TZSRV_NTP_ONLY = 1;
inline constexpr uint8_t TZSRV_NTP_AND_TZ = 2;
inline constexpr uint8_t TZSRV_TZ_MULTICAST = 3;
inline constexpr uint8_t TZSRV_REQUEST = 4;
inline constexpr uint8_t TZSRV_EMPTY_TABLE = 5; /* the thread's own: one empty table, then reload */

inline constexpr int TZ_PACKET_SIZE = 48;
inline constexpr int TZ_REQUEST_MIN = 26;
inline constexpr uint8_t TZ_NO_ENTRY = 255;
inline constexpr int TZ_EMPTY_TABLE_INTERVAL = 10; /* s */
inline constexpr int TZ_EMPTY_ENTRY_INTERVAL = 1;  /* s */
/* Table start field when no multicast table has run: 1970 counted from 1993. */
inline constexpr uint32_t TZ_NO_TABLE_START = static_cast<uint32_t>(-SEASON_EPOCH_1993);
inline constexpr const char *TZ_INTERFACE = "eth0";

/* Buffers of one received request. */
inline constexpr size_t TZ_RECEIVE_BUFFER = 1024;
inline constexpr size_t TZ_CONTROL_BUFFER = 1024;

/* The multicast sender. */
struct tstTZMulticast {
  int nSocket;               /* -1 = none */
  int nFamily;               /* AF_INET or AF_INET6 */
  struct sockaddr_storage stDest;
  socklen_t nDestLen;
  int nIfIndex;              /* eth0 */
};

/* One received request with what the reply needs. */
struct tstTZRequest {
  struct sockaddr_storage stFrom;
  struct msghdr stMsg;       /* name = stFrom, control = the rebuilt packet information */
  uint8_t abyData[TZ_RECEIVE_BUFFER];
  uint8_t abyControl[TZ_CONTROL_BUFFER];
};

struct tstTZSrvOps {
  void (*pfnGetTime)(struct timeval *pstNow);
  int64_t (*pfnMonotonicSec)();
  /* Sleeps; the product's returns early when the thread is stopped. */
  void (*pfnSleepMs)(int nMs);
  void (*pfnGetConfig)(tstTZSrvConfig *pstConfig);
  int (*pfnGetSeasonEntry)(int nIndex, tstSeasonEntry *pstEntry);
  uint16_t (*pfnSeasonVersion)();
  /* eth0's IPv4 address as stored in a socket address (0 = none). */
  uint32_t (*pfnOwnIPv4)();
  /* 0, -1 (an option failed: reported, retried) or -2 (no usable group). */
  int (*pfnOpenMulticast)(const tstTZSrvConfig *pstConfig, tstTZMulticast *pstMc);
  int (*pfnSendMulticast)(tstTZMulticast *pstMc, const uint8_t *pbyPacket, size_t nLen);
  void (*pfnCloseMulticast)(tstTZMulticast *pstMc);
  int (*pfnOpenRequest)(uint16_t wPort); /* socket or -1 */
  /* The wanted entry number of a valid request, else -1. */
  int (*pfnReadRequest)(int nSocket, tstTZRequest *pstRequest);
  int (*pfnSendReply)(int nSocket, tstTZRequest *pstRequest, const uint8_t *pbyPacket, size_t nLen);
  void (*pfnCloseRequest)(int nSocket);
};

extern const tstTZSrvOps stTZSrvOpsProduct;

/* Empty tables still to send; set by the configuration thread and here. */
extern std::atomic<int> nSendEmptyTZTable;

struct tstTZSrvThread {
  const tstTZSrvOps *pstOps;
  int nState;
  tstTZSrvConfig stConfig;     /* the thread's copy; mode 5 while an empty table is wanted */
  tstTZMulticast stMc;
  int nRequestSocket;          /* -1 = none */
  int64_t llNextSend;          /* monotonic seconds */
  int nSlot;
  bool bEmptyTable;            /* the table in progress is an empty one */
  uint32_t lEntryInterval;
  uint32_t lTableInterval;
  uint32_t lTableStart;        /* seconds since 1993 of the current table */
  bool bTableRan;              /* a multicast table has started */
  uint16_t wGeneration;
  bool bGroupReported;         /* a missing group was logged for this configuration */
};

void InitTZSrvThread(tstTZSrvThread *pst, const tstTZSrvOps *pstOps);
/* Runs the current state once (its sleeps included) and chooses the next. */
void TZSrvStep(tstTZSrvThread *pst);
/* What the thread ends with: leaves the group, closes its sockets. */
void TZSrvEnd(tstTZSrvThread *pst);

/* The 48-byte packet of one entry. lDestIPv4 and lOwnIPv4 as stored in a
 * socket address (network order), lTableStart in seconds since 1993. */
void BuildTZPacket(uint8_t *pbyPacket, const tstSeasonEntry *pstEntry, int nEntryNumber, uint32_t lDestIPv4,
                   uint32_t lOwnIPv4, uint32_t lTableStart, uint16_t wVersion);
/* The wanted entry number of a request, or -1 when it is not one. */
int ParseTZRequest(const uint8_t *pbyData, size_t nLen);

/* Receives one request on the dual-stack socket and rebuilds the packet
 * information for the reply; the wanted entry number or -1. */
int ReadSeasonRequestv6v4(int nSocket, tstTZRequest *pstRequest);

#endif
