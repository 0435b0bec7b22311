// The states of the time-zone server thread.
#include <cstring>

#include "season.h"
#include "tzsrv.h"
#include "zeblog.h"
#include "zebstate.h"

namespace {
// Pauses in milliseconds for pfnSleepMs: waiting for the ready bit, retrying or polling once a
// second, idling while the mode is off, and polling the request socket.
constexpr int WAIT_READY_MS = 500;
constexpr int WAIT_SECOND_MS = 1000;
constexpr int WAIT_OFF_MS = 500;
constexpr int WAIT_REQUEST_MS = 100;
// SendTableState walks nSlot from 0 to TABLE_SLOTS-1, and RequestState accepts entry numbers from
// 1 to TABLE_SLOTS.
constexpr int TABLE_SLOTS = TZSRV_ENTRY_COUNT;

// Wall-clock seconds since SEASON_EPOCH_1993, truncated to 32 bits; every packet of one table
// carries the same value as its start.
uint32_t WallSince1993(const tstTZSrvThread *pst) {
  struct timeval stNow{};
  pst->pstOps->pfnGetTime(&stNow);
  return static_cast<uint32_t>(static_cast<int64_t>(stNow.tv_sec) - SEASON_EPOCH_1993);
}

/* The configured pauses; a table interval of 0 would send tables back to
 * back without a pause, so a table waits at least one second. */
void ConfiguredIntervals(tstTZSrvThread *pst) {
  pst->lEntryInterval = pst->stConfig.lTOEntry;
  pst->lTableInterval = pst->stConfig.lTOTable != 0 ? pst->stConfig.lTOTable : 1;
}

// Clearing bGroupReported lets "No multicast group" be logged once more for the newly read
// configuration.
void ReadConfig(tstTZSrvThread *pst) {
  pst->pstOps->pfnGetConfig(&pst->stConfig);
  pst->bGroupReported = false;
  ConfiguredIntervals(pst);
}

bool IsMulticastMode(uint8_t byMode) {
  return byMode == TZSRV_NTP_AND_TZ || byMode == TZSRV_TZ_MULTICAST || byMode == TZSRV_EMPTY_TABLE;
}

void SetupState(tstTZSrvThread *pst) {
  // Nothing is read until ZEB_STATE_READY is set; clearing the change bit after reading keeps
  // ChooseState from reading the same configuration again at once.
  if ((lZEBState.load() & ZEB_STATE_READY) == 0) {
    pst->pstOps->pfnSleepMs(WAIT_READY_MS);
    return;
  }
  ReadConfig(pst);
  ClearStateBits(lConfigChanged, CFG_CHANGED_TZSRV);
  pst->nState = TZS_CHOOSE;
}

void OpenSender(tstTZSrvThread *pst) {
  const tstTZSrvOps *pstOps = pst->pstOps;
  // A result of -2 means there is no group. Any other nonzero result sleeps, closes and stays in
  // TZS_CHOOSE so the next pass retries.
  const int nResult = pstOps->pfnOpenMulticast(&pst->stConfig, &pst->stMc);
  if (nResult == -2) {
    /* no group to send to: an empty table cannot be sent either; said once
     * per configuration */
    if (!pst->bGroupReported)
      PrintLogMsg(LOG_LEVEL_ERROR, "P_TZServer: No multicast group");
    pst->bGroupReported = true;
    // Drops any pending empty tables. In empty-table mode, the change bit makes ChooseState reread
    // the stored configuration and with it the stored mode.
    nSendEmptyTZTable.store(0);
    if (pst->stConfig.byMode == TZSRV_EMPTY_TABLE)
      SetStateBits(lConfigChanged, CFG_CHANGED_TZSRV);
    pstOps->pfnSleepMs(WAIT_SECOND_MS);
    return;
  }
  if (nResult != 0) {
    pstOps->pfnSleepMs(WAIT_SECOND_MS);
    pstOps->pfnCloseMulticast(&pst->stMc);
    return;
  }
  // The first table is due one second after the open.
  pst->llNextSend = pstOps->pfnMonotonicSec() + 1;
  pst->nSlot = 0;
  int nExpected = 0;
  // Raises the count from exactly 0 to 1, so a fresh sender begins with one empty table; a count
  // already above 0 is kept.
  nSendEmptyTZTable.compare_exchange_strong(nExpected, 1);
  pst->nState = TZS_WAIT_TABLE;
}

void ChooseState(tstTZSrvThread *pst) {
  const tstTZSrvOps *pstOps = pst->pstOps;
  // A configuration change is handled before anything else and also flags the NTP side as changed.
  if (TestStateBits(lConfigChanged, CFG_CHANGED_TZSRV)) {
    ClearStateBits(lConfigChanged, CFG_CHANGED_TZSRV);
    ReadConfig(pst);
    SetStateBits(lConfigChanged, CFG_CHANGED_NTP);
    return;
  }
  const uint8_t byMode = pst->stConfig.byMode;
  if (nSendEmptyTZTable.load() < 1) {
    if (IsMulticastMode(byMode)) {
      OpenSender(pst);
    } else if (byMode == TZSRV_REQUEST) {
      // The configured port is narrowed to 16 bits.
      pst->nRequestSocket = pstOps->pfnOpenRequest(static_cast<uint16_t>(pst->stConfig.lPort));
      if (pst->nRequestSocket >= 0) {
        pst->nState = TZS_REQUESTS;
      } else {
        PrintLogMsg(LOG_LEVEL_ERROR, "P_TZServer: No socket!");
        pstOps->pfnSleepMs(WAIT_SECOND_MS);
      }
    } else if (byMode == TZSRV_NTP_ONLY) {
      pstOps->pfnSleepMs(WAIT_SECOND_MS);
    } else {
      pstOps->pfnSleepMs(WAIT_OFF_MS);
    }
  } else if (byMode == TZSRV_EMPTY_TABLE) {
    OpenSender(pst);
  } else {
    // Only the in-memory copy changes, and the next pass opens the sender for empty tables.
    // EndTable or OpenSender later sets the change bit, so the stored mode is read back.
    pst->stConfig.byMode = TZSRV_EMPTY_TABLE;
    pst->lEntryInterval = TZ_EMPTY_ENTRY_INTERVAL;
    pst->lTableInterval = TZ_EMPTY_TABLE_INTERVAL;
  }
}

void CloseSender(tstTZSrvThread *pst) {
  pst->pstOps->pfnSleepMs(WAIT_SECOND_MS);
  pst->pstOps->pfnCloseMulticast(&pst->stMc);
}

void WaitTableState(tstTZSrvThread *pst) {
  const int64_t llNow = pst->pstOps->pfnMonotonicSec();
  // A configuration change closes the sender here, since SendTableState only falls back to this
  // state.
  if (TestStateBits(lConfigChanged, CFG_CHANGED_TZSRV)) {
    CloseSender(pst);
    pst->nState = TZS_CHOOSE;
  } else if (nSendEmptyTZTable.load() >= 1) {
    pst->lTableStart = WallSince1993(pst);
    // bTableRan lets request replies carry this table's start instead of TZ_NO_TABLE_START.
    pst->bTableRan = true;
    pst->bEmptyTable = true;
    pst->lTableInterval = TZ_EMPTY_TABLE_INTERVAL;
    pst->lEntryInterval = TZ_EMPTY_ENTRY_INTERVAL;
    pst->nState = TZS_SEND_TABLE;
  } else if (llNow >= pst->llNextSend) {
    pst->lTableStart = WallSince1993(pst);
    pst->bTableRan = true;
    pst->bEmptyTable = false;
    pst->nState = TZS_SEND_TABLE;
  } else {
    pst->pstOps->pfnSleepMs(WAIT_SECOND_MS);
  }
}

void EndTable(tstTZSrvThread *pst, int64_t llNow) {
  // An empty table uses up one pending request. While more remain, the next table is another empty
  // one; otherwise the configured intervals return.
  if (pst->bEmptyTable)
    nSendEmptyTZTable.fetch_sub(1);
  if (nSendEmptyTZTable.load() < 1) {
    if (pst->stConfig.byMode == TZSRV_EMPTY_TABLE)
      SetStateBits(lConfigChanged, CFG_CHANGED_TZSRV);
    ConfiguredIntervals(pst);
  } else {
    pst->lTableInterval = TZ_EMPTY_TABLE_INTERVAL;
    pst->lEntryInterval = TZ_EMPTY_ENTRY_INTERVAL;
  }
  // The pause counts from the last send: with lTableInterval 60 at llNow 1000, the next table is
  // due at 1060.
  pst->llNextSend = llNow + pst->lTableInterval;
  pst->nSlot = 0;
  pst->nState = TZS_WAIT_TABLE;
}

void SendTableState(tstTZSrvThread *pst) {
  const tstTZSrvOps *pstOps = pst->pstOps;
  // Returns to WaitTableState, which closes the sender and goes back to choosing.
  if (TestStateBits(lConfigChanged, CFG_CHANGED_TZSRV)) {
    pst->nState = TZS_WAIT_TABLE;
    return;
  }
  const int64_t llNow = pstOps->pfnMonotonicSec();
  if (pst->nSlot >= TABLE_SLOTS) {
    EndTable(pst, llNow);
    return;
  }
  if (llNow < pst->llNextSend) {
    pstOps->pfnSleepMs(WAIT_SECOND_MS);
    return;
  }
  // An empty table uses season index 0 in every slot instead of the configured entries.
  const int nIndex = pst->bEmptyTable ? 0 : pst->stConfig.abyEntry[pst->nSlot];
  tstSeasonEntry stEntry{};
  // Slots with TZ_NO_ENTRY or an unreadable entry are skipped at once, without an entry pause.
  if (nIndex != TZ_NO_ENTRY && pstOps->pfnGetSeasonEntry(nIndex, &stEntry) == 0) {
    uint8_t abyPacket[TZ_PACKET_SIZE];
    uint32_t lDest = 0;
    // The group address is copied in network byte order for IPv4 only; other families send 0.
    if (pst->stMc.nFamily == AF_INET)
      std::memcpy(&lDest, &reinterpret_cast<const struct sockaddr_in *>(&pst->stMc.stDest)->sin_addr, 4);
    // Packets of an empty table carry version 0. Slot numbers in packets count from 1.
    const uint16_t wVersion = pst->bEmptyTable ? 0 : pstOps->pfnSeasonVersion();
    BuildTZPacket(abyPacket, &stEntry, pst->nSlot + 1, lDest, pstOps->pfnOwnIPv4(), pst->lTableStart, wVersion);
    pstOps->pfnSendMulticast(&pst->stMc, abyPacket, sizeof(abyPacket));
    pst->llNextSend = llNow + pst->lEntryInterval;
  }
  pst->nSlot++;
  // Ending right after the last slot makes the table pause start from this send.
  if (pst->nSlot >= TABLE_SLOTS)
    EndTable(pst, llNow);
}

/* The requester's IPv4 address as stored (0 for IPv6 peers). */
uint32_t RequesterIPv4(const tstTZRequest *pstRequest) {
  // A v4-mapped IPv6 peer yields the IPv4 address in its last four bytes; other peers give 0.
  uint32_t lAddr = 0;
  if (pstRequest->stFrom.ss_family == AF_INET) {
    std::memcpy(&lAddr, &reinterpret_cast<const struct sockaddr_in *>(&pstRequest->stFrom)->sin_addr, 4);
  } else if (pstRequest->stFrom.ss_family == AF_INET6) {
    const auto *pstFrom6 = reinterpret_cast<const struct sockaddr_in6 *>(&pstRequest->stFrom);
    if (IN6_IS_ADDR_V4MAPPED(&pstFrom6->sin6_addr))
      std::memcpy(&lAddr, &pstFrom6->sin6_addr.s6_addr[12], 4);
  }
  return lAddr;
}

void RequestState(tstTZSrvThread *pst) {
  const tstTZSrvOps *pstOps = pst->pstOps;
  if (TestStateBits(lConfigChanged, CFG_CHANGED_TZSRV)) {
    pstOps->pfnCloseRequest(pst->nRequestSocket);
    pst->nRequestSocket = -1;
    // The generation rises with each reopen and is sent in every reply.
    pst->wGeneration++;
    pstOps->pfnSleepMs(WAIT_SECOND_MS);
    pst->nState = TZS_CHOOSE;
    return;
  }
  tstTZRequest stRequest;
  const int nEntry = pstOps->pfnReadRequest(pst->nRequestSocket, &stRequest);
  // A negative result means no request, so the socket is polled every 100 ms.
  if (nEntry < 0) {
    pstOps->pfnSleepMs(WAIT_REQUEST_MS);
    return;
  }
  // Entry numbers outside 1..TABLE_SLOTS, empty slots or unreadable entries get no reply. Entry 3
  // reads abyEntry[2].
  if (nEntry < 1 || nEntry > TABLE_SLOTS)
    return;
  const int nIndex = pst->stConfig.abyEntry[nEntry - 1];
  tstSeasonEntry stEntry{};
  if (nIndex == TZ_NO_ENTRY || pstOps->pfnGetSeasonEntry(nIndex, &stEntry) != 0)
    return;
  uint8_t abyPacket[TZ_PACKET_SIZE];
  // Uses the start of the last multicast table if one ran, else TZ_NO_TABLE_START.
  const uint32_t lStart = pst->bTableRan ? pst->lTableStart : TZ_NO_TABLE_START;
  BuildTZPacket(abyPacket, &stEntry, nEntry, RequesterIPv4(&stRequest), pstOps->pfnOwnIPv4(), lStart,
                pst->wGeneration);
  pstOps->pfnSendReply(pst->nRequestSocket, &stRequest, abyPacket, sizeof(abyPacket));
}
} // namespace

void InitTZSrvThread(tstTZSrvThread *pst, const tstTZSrvOps *pstOps) {
  // The sockets are set to -1 after zeroing so TZSrvEnd closes nothing that was never opened.
  std::memset(pst, 0, sizeof(*pst));
  pst->pstOps = pstOps;
  pst->nState = TZS_SETUP;
  pst->stMc.nSocket = -1;
  pst->nRequestSocket = -1;
  pst->wGeneration = 1;
  pst->lEntryInterval = TZ_EMPTY_ENTRY_INTERVAL;
  pst->lTableInterval = TZ_EMPTY_TABLE_INTERVAL;
}

// Runs one state per call; an unknown state falls back to setup.
void TZSrvStep(tstTZSrvThread *pst) {
  switch (pst->nState) {
  case TZS_SETUP:
    SetupState(pst);
    break;
  case TZS_CHOOSE:
    ChooseState(pst);
    break;
  case TZS_WAIT_TABLE:
    WaitTableState(pst);
    break;
  case TZS_SEND_TABLE:
    SendTableState(pst);
    break;
  case TZS_REQUESTS:
    RequestState(pst);
    break;
  default:
    pst->nState = TZS_SETUP;
    break;
  }
}

void TZSrvEnd(tstTZSrvThread *pst) {
  if (pst->nRequestSocket >= 0) {
    pst->pstOps->pfnCloseRequest(pst->nRequestSocket);
    pst->nRequestSocket = -1;
  }
  // CloseSender sleeps a second before it closes the multicast socket.
  if (pst->stMc.nSocket >= 0)
    CloseSender(pst);
}
