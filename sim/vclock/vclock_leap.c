/* Leap seconds on the virtual clock, as the kernel's state machine runs them:
 * STA_INS arms an insertion at the next midnight UTC (23:59:59 is shown
 * twice, the second time in TIME_OOP), STA_DEL a deletion (23:59:59 is
 * skipped); afterwards TIME_WAIT until the bit is cleared. Readers work out
 * the state from the time; the next writer commits a leap that is past into
 * the page's step offset and TAI offset. */
#include "vclock_page.h"
#include "vclock_int.h"

#define NS_PER_S 1000000000LL
#define SECS_PER_DAY 86400LL

static int64_t ModDay(int64_t llSec)
{
    int64_t llRem = llSec % SECS_PER_DAY;
    return llRem < 0 ? llRem + SECS_PER_DAY : llRem;
}

static int AfterLeap(const tstVClockPage *pstPage)
{
    return (pstPage->nStatus & (STA_INS | STA_DEL)) ? TIME_WAIT : TIME_OK;
}

int VClockLeapAt(const tstVClockPage *pstPage, int64_t llRawNs, int64_t *pllAdjNs, int *pnTai)
{
    int64_t llSec = VClockFloorDiv(llRawNs, NS_PER_S);
    int64_t llLeap = pstPage->llLeapSec;
    *pllAdjNs = 0;
    *pnTai = 0;
    switch (pstPage->nLeapState) {
    case TIME_INS:
        if (llLeap == 0 || llSec < llLeap)
            return TIME_INS;
        *pllAdjNs = -NS_PER_S;
        *pnTai = 1;
        return llSec == llLeap ? TIME_OOP : AfterLeap(pstPage);
    case TIME_DEL:
        if (llLeap == 0 || llSec < llLeap)
            return TIME_DEL;
        *pllAdjNs = NS_PER_S;
        *pnTai = -1;
        return AfterLeap(pstPage);
    case TIME_OOP:
        /* committed: the repeated second shows as llLeap - 1 */
        return llSec < llLeap ? TIME_OOP : AfterLeap(pstPage);
    case TIME_WAIT:
        return AfterLeap(pstPage);
    default:
        return TIME_OK;
    }
}

void VClockLeapUpdate(tstVClockPage *pstPage, int64_t llRawNs)
{
    int64_t llAdj;
    int nTai;
    int nState = VClockLeapAt(pstPage, llRawNs, &llAdj, &nTai);
    if (llAdj != 0) {
        pstPage->llStepNs += llAdj;
        pstPage->nTai += nTai;
        llRawNs += llAdj;
        if (nState != TIME_OOP)
            pstPage->llLeapSec = 0;
    }
    if (nState == TIME_OK)
        pstPage->llLeapSec = 0;
    /* The bits decide from here on, as at the kernel's next second. */
    if (nState == TIME_INS && !(pstPage->nStatus & STA_INS))
        nState = TIME_OK;
    if (nState == TIME_DEL && !(pstPage->nStatus & STA_DEL))
        nState = TIME_OK;
    if (nState == TIME_OK) {
        pstPage->llLeapSec = 0;
        int64_t llNext = VClockFloorDiv(llRawNs, NS_PER_S) + 1;
        if (pstPage->nStatus & STA_INS) {
            nState = TIME_INS;
            pstPage->llLeapSec = llNext + SECS_PER_DAY - ModDay(llNext);
        } else if (pstPage->nStatus & STA_DEL) {
            nState = TIME_DEL;
            pstPage->llLeapSec = llNext + SECS_PER_DAY - ModDay(llNext + 1);
        }
    }
    pstPage->nLeapState = nState;
}
