/*
 * Models a battery-backed RTC whose time is lChipNs at the true time lRefNs and advances at (1 +
 * drift/1e6) times true time while it runs. Every change of rate, fault or registers first
 * rebases, folding the time elapsed at the old settings into lChipNs. Registers are built on
 * demand as BCD from the chip time, and register writes are decoded back into nanoseconds. The
 * state is stored as one text line, written to a temporary file and renamed over the old one.
 */
#include "rtc_chip.h"

#include "dcf_encode.h" /* civil calendar helpers */

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// The array index is the fault number; RtcFaultName and RtcFaultFromName both rely on this order.
static const char *const g_apszFaults[] = {"none", "nack", "stop"};

const char *RtcFaultName(int nFault)
{
    // Numbers outside the table give "?".
    return nFault >= 0 && nFault < 3 ? g_apszFaults[nFault] : "?";
}

int RtcFaultFromName(const std::string &str)
{
    for (int i = 0; i < 3; i++)
        if (str == g_apszFaults[i])
            return i;
    return -1;
}

tstRtcChip RtcFresh(int64_t lTrueNs)
{
    // Only the reference time is set; every other field keeps its tstRtcChip default.
    tstRtcChip st;
    st.lRefNs = lTrueNs;
    return st;
}

static bool Running(const tstRtcChip &st)
{
    return !st.bStopBit && st.nFault != RTCFAULT_STOP;
}

int64_t RtcNowNs(const tstRtcChip &st, int64_t lTrueNs)
{
    // A stopped chip stays frozen at lChipNs, whatever the true time.
    if (!Running(st))
        return st.lChipNs;
    double dElapsed = static_cast<double>(lTrueNs - st.lRefNs);
    // Example: a drift of 100 ppm over 10 s of true time adds 10,001,000,000 ns.
    return st.lChipNs + static_cast<int64_t>(std::llround(dElapsed * (1.0 + st.dDriftPpm / 1e6)));
}

// Without a rebase, a new drift or stop state would be applied back to lRefNs. For a stopped chip
// the time stays the same and only the reference moves to now, so a restart counts from that
// moment.
static void Rebase(tstRtcChip *pst, int64_t lTrueNs)
{
    pst->lChipNs = RtcNowNs(*pst, lTrueNs);
    pst->lRefNs = lTrueNs;
}

void RtcSetDrift(tstRtcChip *pst, int64_t lTrueNs, double dPpm)
{
    Rebase(pst, lTrueNs);
    pst->dDriftPpm = dPpm;
}

void RtcSetFault(tstRtcChip *pst, int64_t lTrueNs, int nFault)
{
    Rebase(pst, lTrueNs);
    pst->nFault = nFault;
    // The stop fault also raises the fail flag. RtcWriteRegs keeps the flag set while this fault
    // lasts.
    if (nFault == RTCFAULT_STOP)
        pst->bFailFlag = true;
}

// Valid for 0..99; for example 45 gives 0x45.
static uint8_t Bcd(int n) { return static_cast<uint8_t>((n / 10) << 4 | (n % 10)); }
static int FromBcd(uint8_t by) { return (by >> 4) * 10 + (by & 0x0f); }

// Rounds toward minus infinity, so -1 ns gives second -1 and times before the epoch still split
// into a valid day and time of day.
static int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

static void BuildRegs(const tstRtcChip &st, int64_t lTrueNs, uint8_t *pbyRegs)
{
    // Example: second 90061 is day 1, second 3661 of that day, which is 01:01:01.
    int64_t lSec = FloorDiv(RtcNowNs(st, lTrueNs), 1000000000);
    int64_t lDays = FloorDiv(lSec, 86400);
    int64_t lSecOfDay = lSec - lDays * 86400;
    int nYear, nMonth, nDay;
    DcfCivilFromDays(lDays, &nYear, &nMonth, &nDay);
    // Bit 7 of the seconds register is the stop bit, and bit 7 of the minutes register is the fail
    // flag.
    pbyRegs[0] = static_cast<uint8_t>(Bcd(static_cast<int>(lSecOfDay % 60)) | (st.bStopBit ? 0x80 : 0));
    pbyRegs[1] = static_cast<uint8_t>(Bcd(static_cast<int>(lSecOfDay / 60 % 60)) | (st.bFailFlag ? 0x80 : 0));
    pbyRegs[2] = Bcd(static_cast<int>(lSecOfDay / 3600));
    pbyRegs[3] = st.byWeekday;
    pbyRegs[4] = Bcd(nDay);
    pbyRegs[5] = Bcd(nMonth);
    // The two-digit year stays in 0..99 even for negative years.
    pbyRegs[6] = Bcd(((nYear % 100) + 100) % 100);
    pbyRegs[7] = st.byControl;
}

void RtcReadRegs(tstRtcChip *pst, int64_t lTrueNs, uint8_t *pby, size_t nLen)
{
    uint8_t abyRegs[RTC_NREGS];
    BuildRegs(*pst, lTrueNs, abyRegs);
    for (size_t i = 0; i < nLen; i++) {
        // Reads start at the register pointer and auto-increment, wrapping at RTC_NREGS.
        pby[i] = abyRegs[pst->byPointer % RTC_NREGS];
        pst->byPointer = static_cast<uint8_t>((pst->byPointer + 1) % RTC_NREGS);
    }
}

void RtcWriteRegs(tstRtcChip *pst, int64_t lTrueNs, const uint8_t *pby, size_t nLen)
{
    if (nLen == 0)
        return;
    // The rebase and the rebuild come first, so registers that are not written keep their current
    // values.
    Rebase(pst, lTrueNs);
    uint8_t abyRegs[RTC_NREGS];
    BuildRegs(*pst, lTrueNs, abyRegs);
    bool bTime = false;
    bool bSeconds = false;
    for (size_t i = 0; i < nLen; i++) {
        int nReg = pst->byPointer % RTC_NREGS;
        abyRegs[nReg] = pby[i];
        // The weekday (3) and control (7) registers are not part of the time, so writing only them
        // leaves the chip time alone.
        bTime = bTime || (nReg <= 6 && nReg != 3);
        bSeconds = bSeconds || nReg == 0;
        pst->byPointer = static_cast<uint8_t>((pst->byPointer + 1) % RTC_NREGS);
    }
    if (bTime) {
        /* writing the seconds register restarts the chip's divider chain */
        int64_t lSub = bSeconds ? 0 : pst->lChipNs - FloorDiv(pst->lChipNs, 1000000000) * 1000000000;
        // The year means 2000 plus the BCD value. The masks clear the flag bits before decoding.
        int64_t lDays = DcfDaysFromCivil(2000 + FromBcd(abyRegs[6]), FromBcd(abyRegs[5] & 0x1f),
                                         FromBcd(abyRegs[4] & 0x3f));
        int64_t lSec = lDays * 86400 + FromBcd(abyRegs[2] & 0x3f) * 3600 + FromBcd(abyRegs[1] & 0x7f) * 60 +
                       FromBcd(abyRegs[0] & 0x7f);
        pst->lChipNs = lSec * 1000000000 + lSub;
    }
    // The flags come from the merged registers, so a write that skips register 0 or 1 keeps their
    // current bits.
    pst->bStopBit = abyRegs[0] & 0x80;
    pst->bFailFlag = (abyRegs[1] & 0x80) || pst->nFault == RTCFAULT_STOP;
    pst->byWeekday = abyRegs[3];
    pst->byControl = abyRegs[7];
}

int RtcSave(const tstRtcChip &st, const std::string &strPath)
{
    std::string strTmp = strPath + ".tmp";
    FILE *pf = fopen(strTmp.c_str(), "w");
    if (pf == nullptr)
        return -1;
    // The "rtc1" tag and field order must match the sscanf in RtcLoad.
    int nOk = fprintf(pf, "rtc1 %lld %lld %.3f %d %d %u %u %s\n", static_cast<long long>(st.lChipNs),
                      static_cast<long long>(st.lRefNs), st.dDriftPpm, st.bStopBit ? 1 : 0, st.bFailFlag ? 1 : 0,
                      st.byControl, st.byWeekday, RtcFaultName(st.nFault));
    // fsync runs before the rename, so the old file is only replaced by complete data.
    bool bOk = nOk > 0 && fflush(pf) == 0 && fsync(fileno(pf)) == 0;
    bOk = (fclose(pf) == 0) && bOk;
    // On any failure the temporary file is removed and the previous state file stays in place.
    if (!bOk || rename(strTmp.c_str(), strPath.c_str()) != 0) {
        unlink(strTmp.c_str());
        return -1;
    }
    return 0;
}

// Returns -1 when the file cannot be opened and -2 when it is malformed; only the first line is
// read.
int RtcLoad(tstRtcChip *pst, const std::string &strPath)
{
    FILE *pf = fopen(strPath.c_str(), "r");
    if (pf == nullptr)
        return -1;
    char szLine[256] = {};
    bool bRead = fgets(szLine, sizeof(szLine), pf) != nullptr;
    fclose(pf);
    long long llChip = 0, llRef = 0;
    double dPpm = 0;
    int nStop = 0, nFail = 0;
    unsigned nCtl = 0, nDow = 0;
    char szFault[16] = {};
    if (!bRead || sscanf(szLine, "rtc1 %lld %lld %lf %d %d %u %u %15s", &llChip, &llRef, &dPpm, &nStop, &nFail,
                         &nCtl, &nDow, szFault) != 8)
        return -2;
    int nFault = RtcFaultFromName(szFault);
    // Rejects unknown fault names, register values above one byte and drifts beyond 1e5 ppm.
    if (nFault < 0 || nCtl > 255 || nDow > 255 || std::fabs(dPpm) > 1e5)
        return -2;
    // The state is built in a local copy, so *pst changes only after every check has passed.
    tstRtcChip st;
    st.lChipNs = llChip;
    st.lRefNs = llRef;
    st.dDriftPpm = dPpm;
    st.bStopBit = nStop != 0;
    st.bFailFlag = nFail != 0;
    st.byControl = static_cast<uint8_t>(nCtl);
    st.byWeekday = static_cast<uint8_t>(nDow);
    st.nFault = nFault;
    *pst = st;
    return 0;
}
