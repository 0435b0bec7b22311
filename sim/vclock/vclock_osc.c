/* The twin's crystal: a constant frequency error plus a slow random wander
 * (see vclock_page.h). The wander's frequency is a mean-reverting random walk
 * sampled every VCLOCK_WANDER_STEP_NS and linear between the samples; the
 * phase is its exact integral. Integer arithmetic throughout, so every
 * process of a twin computes the same clock from the same seed. */
#include "vclock_page.h"
#include "vclock_int.h"

#include <math.h>
#include <string.h>

#define NS_PER_S 1000000000LL
#define PS_PER_NS 1000LL

void VClockOscDefaults(tstVClockOsc *pstOsc)
{
    pstOsc->llFreqPpt = VCLOCK_DEFAULT_FREQ_PPT;
    pstOsc->llWanderPpt = VCLOCK_DEFAULT_WANDER_PPT;
    pstOsc->llSeed = VCLOCK_DEFAULT_SEED;
}

/* ---- settings ----------------------------------------------------------- */

/* Decimal with up to 6 fraction digits, as millionths; 0 or -1. */
static int ParseMillionths(const char *psz, const char *pszEnd, int64_t *pllOut)
{
    int bNeg = 0;
    if (psz < pszEnd && (*psz == '-' || *psz == '+'))
        bNeg = *psz++ == '-';
    int64_t llInt = 0, llFrac = 0;
    int nDigits = 0, nFrac = -1;
    for (; psz < pszEnd; psz++) {
        if (*psz == '.' && nFrac < 0) {
            nFrac = 0;
            continue;
        }
        if (*psz < '0' || *psz > '9')
            return -1;
        nDigits++;
        if (nFrac >= 0) {
            if (++nFrac > 6)
                return -1;
            llFrac = llFrac * 10 + (*psz - '0');
        } else {
            if (llInt > 1000000)
                return -1;
            llInt = llInt * 10 + (*psz - '0');
        }
    }
    if (nDigits == 0)
        return -1;
    for (int n = nFrac < 0 ? 0 : nFrac; n < 6; n++)
        llFrac *= 10;
    *pllOut = (llInt * 1000000 + llFrac) * (bNeg ? -1 : 1);
    return 0;
}

static int ParseUnsigned(const char *psz, const char *pszEnd, uint64_t *pllOut)
{
    uint64_t ll = 0;
    if (psz == pszEnd)
        return -1;
    for (; psz < pszEnd; psz++) {
        if (*psz < '0' || *psz > '9' || ll > (UINT64_MAX - 9) / 10)
            return -1;
        ll = ll * 10 + (uint64_t)(*psz - '0');
    }
    *pllOut = ll;
    return 0;
}

static int IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

int VClockOscParse(const char *pszText, tstVClockOsc *pstOsc)
{
    tstVClockOsc stNew = *pstOsc;
    const char *psz = pszText;
    while (*psz != '\0') {
        const char *pszEol = strchr(psz, '\n');
        if (pszEol == NULL)
            pszEol = psz + strlen(psz);
        const char *pszEnd = pszEol;
        const char *pszHash = memchr(psz, '#', (size_t)(pszEol - psz));
        if (pszHash != NULL)
            pszEnd = pszHash;
        while (psz < pszEnd && IsBlank(*psz))
            psz++;
        while (pszEnd > psz && IsBlank(pszEnd[-1]))
            pszEnd--;
        if (psz < pszEnd) {
            const char *pszKeyEnd = psz;
            while (pszKeyEnd < pszEnd && !IsBlank(*pszKeyEnd))
                pszKeyEnd++;
            const char *pszVal = pszKeyEnd;
            while (pszVal < pszEnd && IsBlank(*pszVal))
                pszVal++;
            size_t nKey = (size_t)(pszKeyEnd - psz);
            int64_t llMillionths = 0;
            if (nKey == 8 && memcmp(psz, "freq_ppm", 8) == 0) {
                if (ParseMillionths(pszVal, pszEnd, &llMillionths) != 0 ||
                    llMillionths > VCLOCK_MAX_OSC_PPT || llMillionths < -VCLOCK_MAX_OSC_PPT)
                    return -1;
                stNew.llFreqPpt = llMillionths; /* ppm * 1e6 = 1e-12 */
            } else if (nKey == 10 && memcmp(psz, "wander_ppm", 10) == 0) {
                if (ParseMillionths(pszVal, pszEnd, &llMillionths) != 0 || llMillionths < 0 ||
                    llMillionths > VCLOCK_MAX_OSC_PPT)
                    return -1;
                stNew.llWanderPpt = llMillionths;
            } else if (nKey == 4 && memcmp(psz, "seed", 4) == 0) {
                if (ParseUnsigned(pszVal, pszEnd, &stNew.llSeed) != 0)
                    return -1;
            } else {
                return -1;
            }
        }
        psz = *pszEol == '\n' ? pszEol + 1 : pszEol;
    }
    *pstOsc = stNew;
    return 0;
}

/* ---- the wander --------------------------------------------------------- */

static uint64_t Mix(uint64_t ll)
{
    ll += 0x9e3779b97f4a7c15ULL;
    ll = (ll ^ (ll >> 30)) * 0xbf58476d1ce4e5b9ULL;
    ll = (ll ^ (ll >> 27)) * 0x94d049bb133111ebULL;
    return ll ^ (ll >> 31);
}

/* Random step k of the walk: uniform, variance such that the walk's steady
 * spread is the settings' rms wander (step = rms * sqrt(2 / RETURN)). */
static int64_t WanderStep(const tstVClockOsc *pstOsc, int64_t llK)
{
    uint64_t llH = Mix(pstOsc->llSeed ^ Mix((uint64_t)llK));
    int64_t llV = (int64_t)(llH % 2000001ULL) - 1000000; /* [-1, 1] in 1e-6 */
    /* uniform on [-a, a] has variance a^2/3: a = rms * sqrt(2/64) * sqrt(3) = rms * 0.306186 */
    return pstOsc->llWanderPpt * llV / 1000000 * 306186 / 1000000;
}

/* The wander at knot k + 1 from the one at knot k. */
static int64_t NextDev(const tstVClockOsc *pstOsc, int64_t llDev, int64_t llK)
{
    return llDev - llDev / VCLOCK_WANDER_RETURN + WanderStep(pstOsc, llK);
}

static void KnotStart(const tstVClockOsc *pstOsc, tstVClockKnot *pstKnot)
{
    pstKnot->stOsc = *pstOsc;
    pstKnot->llIndex = 0;
    pstKnot->llDevPpt = 0;
    pstKnot->llNextDevPpt = NextDev(pstOsc, 0, 0);
    pstKnot->llPhasePs = 0;
    pstKnot->bValid = 1;
}

static void KnotAdvance(tstVClockKnot *pstKnot)
{
    const tstVClockOsc *pstOsc = &pstKnot->stOsc;
    int64_t llDev = pstKnot->llDevPpt, llNext = pstKnot->llNextDevPpt;
    /* trapezoid: the frequency is linear between knots */
    __int128 llSum = (__int128)(2 * pstOsc->llFreqPpt + llDev + llNext) * VCLOCK_WANDER_STEP_NS;
    pstKnot->llPhasePs += VClockFloorDiv(llSum, 2 * NS_PER_S);
    pstKnot->llIndex++;
    pstKnot->llDevPpt = llNext;
    pstKnot->llNextDevPpt = NextDev(pstOsc, llNext, pstKnot->llIndex);
}

static void KnotSeek(const tstVClockOsc *pstOsc, tstVClockKnot *pstKnot, int64_t llK)
{
    if (!pstKnot->bValid || memcmp(&pstKnot->stOsc, pstOsc, sizeof(*pstOsc)) != 0 ||
        pstKnot->llIndex > llK)
        KnotStart(pstOsc, pstKnot);
    while (pstKnot->llIndex < llK)
        KnotAdvance(pstKnot);
}

int64_t VClockOscKnotPpt(const tstVClockOsc *pstOsc, tstVClockKnot *pstCache, int64_t llK)
{
    tstVClockKnot stLocal = {0};
    if (pstCache == NULL)
        pstCache = &stLocal;
    KnotSeek(pstOsc, pstCache, llK < 0 ? 0 : llK);
    return pstOsc->llFreqPpt + pstCache->llDevPpt;
}

int64_t VClockOscPhaseNs(const tstVClockOsc *pstOsc, tstVClockKnot *pstCache, int64_t llT)
{
    if (llT <= 0 || pstOsc->llWanderPpt == 0)
        return VClockFloorDiv((__int128)pstOsc->llFreqPpt * llT, NS_PER_S * PS_PER_NS);
    tstVClockKnot stLocal = {0};
    if (pstCache == NULL)
        pstCache = &stLocal;
    int64_t llK = llT / VCLOCK_WANDER_STEP_NS;
    int64_t llU = llT - llK * VCLOCK_WANDER_STEP_NS;
    KnotSeek(pstOsc, pstCache, llK);
    int64_t llDev0 = pstCache->llDevPpt;
    int64_t llDev1 = pstCache->llNextDevPpt;
    /* within the segment: (y0 u + (y1 - y0) u^2 / (2 step)) / 1e9 ps; in double,
     * which every process rounds alike, far below a picosecond */
    double dU = (double)llU;
    double dInc = ((double)(pstOsc->llFreqPpt + llDev0) * dU +
                   (double)(llDev1 - llDev0) * dU * dU / (double)(2 * VCLOCK_WANDER_STEP_NS)) / (double)NS_PER_S;
    int64_t llPs = pstCache->llPhasePs + (int64_t)floor(dInc);
    return VClockFloorDiv(llPs, PS_PER_NS);
}
