// Leap seconds: detection (automatic mode), the warning during the last hour
// and the event itself, inside the per-second work of the main state.
#include <ctime>

#include "configrecords.h"
#include "configshm.h"
#include "configdata.h"
#include "ptime.h"
#include "ptime_util.h"
#include "zeblog.h"
#include "zebstate.h"

namespace {
constexpr uint8_t LEAP_MODE_OFF = 0;
constexpr uint8_t LEAP_MODE_DATE = 1;
constexpr uint8_t LEAP_MODE_AUTO = 2;
constexpr uint8_t NTP_LEAP_INSERT = 1;
constexpr uint8_t NTP_LEAP_DELETE = 2;
constexpr time_t LEAP_WARN_SECONDS = 3600;
/* The detection window: the last hour before the boundary, ending 2 s before. */
constexpr time_t DETECT_FIRST = 3599;
constexpr time_t DETECT_LAST = 2;
/* Seconds after the date in which a missed event is still handled. */
constexpr time_t LEAP_CATCH_UP_SECONDS = 10;

void WarningOn(tstTimeThread *pst) {
  if ((SetStateBits(lZEBState, ZEB_STATE_LEAP_WARN) & ZEB_STATE_LEAP_WARN) == 0)
    PrintLogMsg(LOG_LEVEL_INFO, "P_Time: Leap warning on");
  pst->byLeapWarn = 1;
}

void WarningOff(tstTimeThread *pst) {
  if ((ClearStateBits(lZEBState, ZEB_STATE_LEAP_WARN) & ZEB_STATE_LEAP_WARN) != 0)
    PrintLogMsg(LOG_LEVEL_INFO, "P_Time: Leap warning off");
  pst->byLeapWarn = 0;
}

/* The manual leap second is done: the configuration thread stores mode 0. */
void EndManualLeap() {
  ShmByte(OFS_TIME_LEAP_SEC_MODE, 0);
  ShmByte(OFS_TIME_CHANGED, 1);
}

void Detect(tstTimeThread *pst, time_t s) {
  uint8_t byIndicator = pst->stNTPData.byLeap;
  bool bDcf = pst->byLastDcfLeap == 1;
  if (!bDcf && byIndicator != NTP_LEAP_INSERT && byIndicator != NTP_LEAP_DELETE)
    return;
  time_t tBoundary = NextHalfYear(s);
  if (s < tBoundary - DETECT_FIRST || s >= tBoundary - DETECT_LAST) {
    pst->chLeapSign = 0;
    return;
  }
  char szDate[TXT_LEAP_DATE];
  FormatLeapDate(static_cast<uint32_t>(tBoundary), szDate, TXT_LEAP_DATE);
  if (poConfigData != nullptr)
    poConfigData->SetConfigData(OFS_TIME_LEAP_SEC_DATE, reinterpret_cast<const unsigned char *>(szDate),
                                TXT_LEAP_DATE, 0);
  ShmByte(OFS_TIME_CHANGED, 1);
  if (bDcf) {
    pst->chLeapSign = 1;
    PrintLogMsg(LOG_LEVEL_INFO, "P_Time: Leap detected on DCF");
  } else if (byIndicator == NTP_LEAP_INSERT) {
    pst->chLeapSign = 1;
    PrintLogMsg(LOG_LEVEL_INFO, "P_Time: Leap detected on NTP 1");
  } else {
    pst->chLeapSign = -1;
    PrintLogMsg(LOG_LEVEL_INFO, "P_Time: Leap detected on NTP -1");
  }
}

void Event(tstTimeThread *pst, int nSign) {
  uint8_t byIndicator = pst->stNTPData.byLeap;
  struct timeval stStep = {0, 0};
  if (nSign == -1) {
    if (byIndicator == NTP_LEAP_DELETE) {
      PrintLogMsg(LOG_LEVEL_INFO, "P_Time: NTP insert leap second -1");
    } else {
      PrintLogMsg(LOG_LEVEL_INFO, "P_Time: we insert leap second -1");
      stStep.tv_sec = 1;
    }
  } else if (nSign == 1) {
    if (byIndicator == NTP_LEAP_INSERT) {
      PrintLogMsg(LOG_LEVEL_INFO, "P_Time: NTP insert leap second 1");
    } else {
      PrintLogMsg(LOG_LEVEL_INFO, "P_Time: we insert leap second 1");
      stStep.tv_sec = -1;
    }
  } else {
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Time: Insert leap second wrong mode");
  }
  if (stStep.tv_sec != 0 && CorrectSystemTime(pst->pstProg->pszTimeDevice, &stStep, pst->pstOps) == 0)
    NoteClockStep(pst);
}
} // namespace

time_t NextHalfYear(time_t s) {
  struct tm stTm{};
  gmtime_r(&s, &stTm);
  struct tm stBoundary{};
  stBoundary.tm_mday = 1;
  if (stTm.tm_mon < 6) {
    stBoundary.tm_mon = 6;
    stBoundary.tm_year = stTm.tm_year;
  } else {
    stBoundary.tm_mon = 0;
    stBoundary.tm_year = stTm.tm_year + 1;
  }
  return timegm(&stBoundary);
}

void LeapSecondWork(tstTimeThread *pst, time_t s) {
  const uint8_t byMode = pst->stTime.byLeapMode;
  const time_t tDate = static_cast<time_t>(pst->stTime.lLeapDate);
  if (byMode == LEAP_MODE_AUTO && pst->chLeapSign == 0)
    Detect(pst, s);

  if (byMode == LEAP_MODE_DATE || (byMode == LEAP_MODE_AUTO && pst->chLeapSign != 0)) {
    if (tDate - LEAP_WARN_SECONDS <= s && s < tDate)
      WarningOn(pst);
    else
      WarningOff(pst);
    if (byMode == LEAP_MODE_DATE)
      pst->chLeapSign = 0;
  }

  // The event once per date: after an inserted second the clock passes the
  // date a second time. A pass that comes a few seconds late (the thread was
  // busy in the date's second) still handles it.
  bool bDue = byMode != LEAP_MODE_OFF && tDate != 0 && s >= tDate && s < tDate + LEAP_CATCH_UP_SECONDS &&
              pst->tLeapDone != tDate;
  if (bDue) {
    pst->tLeapDone = tDate;
    int nSign = 1;
    if (byMode == LEAP_MODE_AUTO) {
      nSign = pst->chLeapSign;
      pst->chLeapSign = 0;
    }
    Event(pst, nSign);
    if (byMode != LEAP_MODE_AUTO)
      EndManualLeap();
  } else if (byMode != LEAP_MODE_OFF && s > tDate && tDate != 0) {
    pst->chLeapSign = 0;
    if (byMode == LEAP_MODE_DATE)
      EndManualLeap();
    else
      WarningOff(pst); // the automatic leap second is over
  }
}
