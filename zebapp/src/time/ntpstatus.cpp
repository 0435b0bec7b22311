/*
 * GetNTPData: the system variables of the local ntpd and up to six of its
 * associations, read over the control protocol with a bounded wait.
 * FillNTPState: their publication in the shared buffer.
 */
#include "ntpstatus.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "configdata.h"
#include "dataofs.h"
#include "langtable.h"
#include "mode6.h"
#include "zebconf.h"
#include "zebstate.h"

namespace {

// Field order follows tstNTPQueryTarget: host, port, then the waits in milliseconds for the first
// fragment, for each further fragment and for the whole GetNTPData call.
constexpr tstNTPQueryTarget DEFAULT_TARGET = {"127.0.0.1", 123, 1000, 500, 2000};
// OpenControlSocket and Mode6Query read this; SetNTPQueryTarget replaces it.
tstNTPQueryTarget g_stTarget = DEFAULT_TARGET;
// Kept across calls, so successive requests carry different sequence numbers, even across separate
// GetNTPData calls.
uint16_t g_wSequence = 0;

constexpr int32_t STRATUM_LIMIT = 16;
// Indexed by bits 8-10 of an association status word. For example, status 0x9614 gives (0x96 & 7)
// = 6, which is '*'.
constexpr const char *TALLY_CHARS = " x.-+#*o";
constexpr const char *REFCLOCK_TEXT = "127.127.250.3";
// The number of characters in REFCLOCK_TEXT. Only these 13 characters are compared, so the spaces
// that pad the formatted IPv4 text do not matter.
constexpr size_t REFCLOCK_TEXT_LEN = 13;
constexpr const char *MENU_SECTION = "TIMEINFO_MENU";
// The size of the source text buffer, and the number of bytes FillNTPState writes to the shared
// field.
constexpr int SOURCE_TEXT_LEN = 64;

// Uses the monotonic clock, so query deadlines are not moved when the system clock is stepped.
int64_t NowMs() {
  struct timespec st;
  clock_gettime(CLOCK_MONOTONIC, &st);
  return static_cast<int64_t>(st.tv_sec) * 1000 + st.tv_nsec / 1000000;
}

/* Closes the descriptor on every way out. */
struct tstSocketGuard {
  // -1 means there is nothing to close.
  int nFd = -1;
  ~tstSocketGuard() {
    if (nFd >= 0)
      close(nFd);
  }
};

// AI_NUMERICHOST and AI_NUMERICSERV rule out any name lookup. Only the first result is used.
// Connecting the UDP socket lets send and recv work without an address, and an ICMP
// port-unreachable from the host shows up as a recv error. Returns the descriptor, or -1 after a
// message on stderr.
int OpenControlSocket() {
  // Eight bytes hold the longest port, "65535", and its terminator.
  char szPort[8];
  std::snprintf(szPort, sizeof(szPort), "%u", g_stTarget.wPort);
  struct addrinfo stHints = {};
  stHints.ai_family = AF_UNSPEC;
  stHints.ai_socktype = SOCK_DGRAM;
  stHints.ai_protocol = IPPROTO_UDP;
  stHints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  struct addrinfo *pstResult = nullptr;
  int nErr = getaddrinfo(g_stTarget.szHost, szPort, &stHints, &pstResult);
  if (nErr != 0) {
    std::fprintf(stderr, "%s\n", gai_strerror(nErr));
    return -1;
  }
  int nFd = socket(pstResult->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (nFd < 0) {
    std::perror("socket");
    freeaddrinfo(pstResult);
    return -1;
  }
  if (connect(nFd, pstResult->ai_addr, pstResult->ai_addrlen) != 0) {
    std::perror("connect");
    close(nFd);
    freeaddrinfo(pstResult);
    return -1;
  }
  freeaddrinfo(pstResult);
  return nFd;
}

/* One request and its whole response; false on time-out, error answer or
 * inconsistent fragments. Waits until llDeadline at the latest. */
bool Mode6Query(int nFd, uint8_t byOpcode, uint16_t wAssoc, int64_t llDeadline, std::string *pstrData) {
  pstrData->clear();
  // After 65535 the increment wraps to 0, which is replaced by 1, so a request never carries
  // sequence 0.
  if (++g_wSequence == 0)
    g_wSequence = 1;
  uint8_t abyRequest[MODE6_HEADER_LEN];
  BuildMode6Request(byOpcode, g_wSequence, wAssoc, abyRequest);
  if (send(nFd, abyRequest, sizeof(abyRequest), 0) != static_cast<ssize_t>(sizeof(abyRequest)))
    return false;
  tstMode6Reassembly stResponse;
  Mode6Start(&stResponse, byOpcode, g_wSequence, wAssoc);
  // The first fragment may take nFirstMs, but never past the deadline of the whole call. With the
  // defaults, if 1700 ms of the 2000 are already used, this wait gets only 300 ms.
  int64_t llWaitEnd = std::min(NowMs() + g_stTarget.nFirstMs, llDeadline);
  uint8_t abyDatagram[MODE6_DATAGRAM_MAX];
  for (;;) {
    // The remaining time is recomputed on every pass, so retries after EINTR and skipped datagrams
    // do not lengthen the wait.
    const int64_t llLeft = llWaitEnd - NowMs();
    if (llLeft <= 0)
      return false;
    struct pollfd stPoll = {nFd, POLLIN, 0};
    int nReady = poll(&stPoll, 1, static_cast<int>(llLeft));
    if (nReady < 0 && errno == EINTR)
      continue;
    if (nReady <= 0)
      return false;
    // With MSG_TRUNC, recv returns the real datagram length even when it exceeds the buffer, which
    // lets the next check spot datagrams that were cut off.
    ssize_t nLen = recv(nFd, abyDatagram, sizeof(abyDatagram), MSG_TRUNC);
    if (nLen < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return false; /* nobody listens (port unreachable) */
    }
    if (static_cast<size_t>(nLen) > sizeof(abyDatagram))
      continue; /* cut off: not to be trusted */
    int nResult = Mode6AddDatagram(&stResponse, abyDatagram, static_cast<size_t>(nLen));
    if (nResult == MODE6_FAILED)
      return false;
    if (nResult == MODE6_COMPLETE) {
      *pstrData = Mode6Data(&stResponse);
      return true;
    }
    // Each further fragment restarts the wait with nNextMs, still capped by the deadline. Any
    // other result leaves the wait end as it was.
    if (nResult == MODE6_PENDING)
      llWaitEnd = std::min(NowMs() + g_stTarget.nNextMs, llDeadline);
  }
}

// The input is unsigned, so a huge value cannot turn negative; anything above 16 becomes 16. For
// example, 255 gives 16.
int32_t LimitStratum(uint32_t lValue) {
  return lValue > static_cast<uint32_t>(STRATUM_LIMIT) ? STRATUM_LIMIT : static_cast<int32_t>(lValue);
}

// Names other than these four are skipped. A repeated name overwrites the earlier value.
void DecodeSystemVars(const std::string &strData, tstNTPData *pstData) {
  tstMode6VarCursor stCursor = {strData.data(), strData.size(), 0};
  std::string strName;
  std::string strValue;
  while (Mode6NextVar(&stCursor, &strName, &strValue)) {
    if (strName == "offset")
      (void)Mode6DecodeMilli(strValue, &pstData->lOffset);
    else if (strName == "frequency")
      (void)Mode6DecodeMilli(strValue, &pstData->lFrequency);
    else if (strName == "stratum")
      pstData->lStratum = LimitStratum(Mode6DecodeUnsigned(strValue));
    else if (strName == "leap")
      pstData->byLeap = static_cast<uint8_t>(Mode6DecodeUnsigned(strValue));
  }
}

void DecodePeerVars(const std::string &strData, tstNTPPeer *pstPeer) {
  // The stratum is preset to 16 so that a peer reporting no stratum reads as unreported.
  pstPeer->lStratum = STRATUM_LIMIT;
  tstMode6VarCursor stCursor = {strData.data(), strData.size(), 0};
  std::string strName;
  std::string strValue;
  while (Mode6NextVar(&stCursor, &strName, &strValue)) {
    if (strName == "offset")
      (void)Mode6DecodeMilli(strValue, &pstPeer->lOffset);
    else if (strName == "jitter")
      (void)Mode6DecodeMilli(strValue, &pstPeer->lJitter);
    else if (strName == "stratum")
      pstPeer->lStratum = LimitStratum(Mode6DecodeUnsigned(strValue));
    else if (strName == "srcadr")
      (void)Mode6DecodeAddress(strValue, pstPeer->abyAddress);
    else if (strName == "reach")
      pstPeer->byReach = static_cast<uint8_t>(Mode6DecodeUnsigned(strValue) & 0xFF);
  }
}

/* Entry and tally for an association's status word; -1: not stored. */
int PeerSlot(uint16_t wStatus, const tstNTPData *pstData, int32_t *plTally) {
  const char cTally = TALLY_CHARS[(wStatus >> 8) & 0x07];
  if (cTally == '*') {
    *plTally = NTP_TALLY_SYSPEER;
    return pstData->astPeer[0].lTally == NTP_TALLY_EMPTY ? 0 : -1;
  }
  switch (cTally) {
  case ' ':
    *plTally = NTP_TALLY_REJECTED;
    break;
  case '+':
    *plTally = NTP_TALLY_CANDIDATE;
    break;
  case '-':
    *plTally = NTP_TALLY_OUTLIER;
    break;
  case 'x':
    *plTally = NTP_TALLY_FALSETICKER;
    break;
  default:
    return -1;
  }
  for (int n = 1; n < NTP_PEER_ENTRIES; n++) {
    if (pstData->astPeer[n].lTally == NTP_TALLY_EMPTY)
      return n;
  }
  return -1;
}

} // namespace

// A null pointer restores the default. The last host byte is forced to '\0' so the host string
// always ends inside its 64 bytes.
void SetNTPQueryTarget(const tstNTPQueryTarget *pstTarget) {
  g_stTarget = pstTarget != nullptr ? *pstTarget : DEFAULT_TARGET;
  g_stTarget.szHost[sizeof(g_stTarget.szHost) - 1] = '\0';
}

// One socket and one deadline serve every query: system variables, the association list, then each
// stored association. The guard closes the socket on every return.
int GetNTPData(tstNTPData *pstData) {
  // Zeroing sets lValid to 0 and every tally to NTP_TALLY_EMPTY (0), which PeerSlot relies on to
  // find free slots.
  std::memset(pstData, 0, sizeof(*pstData));
  const int64_t llDeadline = NowMs() + g_stTarget.nTotalMs;
  tstSocketGuard stSocket;
  stSocket.nFd = OpenControlSocket();
  if (stSocket.nFd < 0)
    return 0;
  std::string strData;
  if (!Mode6Query(stSocket.nFd, MODE6_OP_READVAR, 0, llDeadline, &strData))
    return 0;
  DecodeSystemVars(strData, pstData);
  // lValid is set before the association queries, so a later failure returns 0 with lValid already
  // 1 and the system variables filled in.
  pstData->lValid = 1;

  if (!Mode6Query(stSocket.nFd, MODE6_OP_READSTAT, 0, llDeadline, &strData))
    return 0;
  std::vector<std::pair<uint16_t, uint16_t>> astAssoc;
  Mode6ParseAssocList(strData, &astAssoc);
  for (const auto &[wAssoc, wStatus] : astAssoc) {
    int32_t lTally = NTP_TALLY_EMPTY;
    const int nSlot = PeerSlot(wStatus, pstData, &lTally);
    // The association id 0 is skipped; the PeerSlot call before this check does not change the
    // record.
    if (nSlot < 0 || wAssoc == 0)
      continue;
    // One failed or empty answer ends the whole read with 0; slots filled before it stay in the
    // record.
    if (!Mode6Query(stSocket.nFd, MODE6_OP_READVAR, wAssoc, llDeadline, &strData) || strData.empty())
      return 0;
    tstNTPPeer &stPeer = pstData->astPeer[nSlot];
    // Setting the tally marks the slot as taken for the next PeerSlot call.
    stPeer.lTally = lTally;
    DecodePeerVars(strData, &stPeer);
  }
  return 1;
}

// There are three outcomes. The menu text "NoSource" appears when the record is invalid or slot 0
// holds no system peer. Otherwise the peer's address is shown, unless that address is the
// reference clock, in which case a menu text is chosen from the settings.
void MakeNTPSourceText(const tstNTPData *pstData, int nLocalType, int nFixStratum, bool bLocalSource,
                       char *pszText, int nLen) {
  if (nLen <= 0)
    return;
  char szText[SOURCE_TEXT_LEN] = {};
  const int nMenuLen = SOURCE_TEXT_LEN - 1;
  if (pstData->lValid != 1 || pstData->astPeer[0].lTally != NTP_TALLY_SYSPEER) {
    GetMenuString(MENU_SECTION, "NoSource", szText, nMenuLen);
  } else {
    const uint8_t *pbyAddr = pstData->astPeer[0].abyAddress;
    /* An IPv4 address leaves bytes 4-15 zero; an IPv6 address whose second
     * word is zero (2001:db8::1) is still IPv6. */
    bool bIPv6 = false;
    for (int n = 4; n < 16; n++)
      bIPv6 = bIPv6 || pbyAddr[n] != 0;
    if (bIPv6)
      inet_ntop(AF_INET6, pbyAddr, szText, sizeof(szText));
    else
      std::snprintf(szText, sizeof(szText), "%i.%i.%i.%i                 ", pbyAddr[0], pbyAddr[1], pbyAddr[2],
                    pbyAddr[3]);
    if (std::strncmp(szText, REFCLOCK_TEXT, REFCLOCK_TEXT_LEN) == 0) {
      const char *pszKey = nullptr;
      // Local type 1 gives "Local" or "Antenna" depending on the local-source bit. Any other type
      // gives "Unknown" only when the bit is clear and nFixStratum is 0: type 0 with fixed stratum
      // 3 gives "Local".
      if (nLocalType == 1)
        pszKey = bLocalSource ? "Local" : "Antenna";
      else
        pszKey = (!bLocalSource && nFixStratum == 0) ? "Unknown" : "Local";
      GetMenuString(MENU_SECTION, pszKey, szText, nMenuLen);
    }
  }
  // Truncates to nLen - 1 characters; nLen ≤ 0 returned earlier without writing anything.
  std::snprintf(pszText, static_cast<size_t>(nLen), "%s", szText);
}

// Returns without publishing when the shared buffer is absent. Without a system peer in slot 0,
// the source shows the NoSource text and every number is published as 0. Offset and jitter come
// from slot 0, the frequency from the system variables. Negative values are stored as their
// two's-complement pattern: -250 becomes 0xFFFFFF06.
void FillNTPState(const tstNTPData *pstData) {
  if (poConfigData == nullptr)
    return;
  tstTimeConfig stTime;
  GetTimeParam(&stTime);
  // Zero-initialised, so the bytes after the text are zero when all 64 bytes are written.
  unsigned char abySource[SOURCE_TEXT_LEN] = {};
  MakeNTPSourceText(pstData, stTime.byLocalType, stTime.byFixStratum, TestStateBits(lZEBState, ZEB_STATE_LOCAL_SRC),
                    reinterpret_cast<char *>(abySource), SOURCE_TEXT_LEN);
  const bool bSynced = pstData->lValid == 1 && pstData->astPeer[0].lTally == NTP_TALLY_SYSPEER;
  const tstNTPPeer &stPeer = pstData->astPeer[0];
  const int32_t lOffset = bSynced ? stPeer.lOffset : 0;
  const int32_t lJitter = bSynced ? stPeer.lJitter : 0;
  const int32_t lFrequency = bSynced ? pstData->lFrequency : 0;
  const uint8_t byStratum = bSynced ? static_cast<uint8_t>(stPeer.lStratum) : 0;
  const uint8_t byReach = bSynced ? stPeer.byReach : 0;
  poConfigData->SetConfigData(OFS_TINFO_NTP_SOURCE, abySource, SOURCE_TEXT_LEN, 0);
  poConfigData->SetConfigLong(OFS_TINFO_NTP_OFFSET, static_cast<uint32_t>(lOffset), 0);
  poConfigData->SetConfigLong(OFS_TINFO_NTP_JITTER, static_cast<uint32_t>(lJitter), 0);
  poConfigData->SetConfigLong(OFS_TINFO_NTP_FREQ, static_cast<uint32_t>(lFrequency), 0);
  poConfigData->SetConfigLong(OFS_TINFO_NTP_STRATUM, byStratum, 0);
  poConfigData->SetConfigLong(OFS_TINFO_NTP_REACH, byReach, 0);
}
