/*
 * Parses and formats receiver impairment options, parses fed edge lines, and turns one second of a
 * telegram into timed line edges. One key table drives both option parsing and formatting, and
 * each row points at an int member with its allowed range. DcfSecondEdges takes every random
 * choice from the caller's generator, so the same seed and call order give the same edges.
 */
#include "dcf_signal.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

struct tstOptKey {
    const char *pszKey;
    int tstDcfOpts::*pnField;
    int nMin;
    int nMax;
};

// Rows print in this order. Leap is a bool, so both functions handle it outside the table.
const tstOptKey g_astOptKeys[] = {
    {"delay", &tstDcfOpts::nDelayMs, 0, 900},
    {"jitter", &tstDcfOpts::nJitterUs, 0, 50000},
    {"loss", &tstDcfOpts::nLossPct, 0, 100},
    {"noise", &tstDcfOpts::nNoisePerMin, 0, 600},
    {"outage", &tstDcfOpts::nOutageS, 0, 86400 * 7},
};

bool ParseInt(const std::string &str, long *pl)
{
    // strtol on an empty string leaves pszEnd at its NUL, which would pass the check below.
    if (str.empty())
        return false;
    char *pszEnd = nullptr;
    *pl = strtol(str.c_str(), &pszEnd, 10);
    return *pszEnd == '\0';
}

} // namespace

bool DcfParseOpts(const std::vector<std::string> &astrArgs, tstDcfOpts *pst, std::string *pstrErr)
{
    // Fills a default-constructed copy, so keys that are not given reset to their defaults and an
    // error leaves *pst untouched.
    tstDcfOpts st;
    for (const std::string &strArg : astrArgs) {
        size_t nEq = strArg.find('=');
        std::string strKey = strArg.substr(0, nEq);
        std::string strVal = nEq == std::string::npos ? "" : strArg.substr(nEq + 1);
        long l = 0;
        if (!ParseInt(strVal, &l)) {
            *pstrErr = "bad option " + strArg;
            return false;
        }
        // Any other leap value finds no table row and fails as a bad option.
        if (strKey == "leap" && (l == 0 || l == 1)) {
            st.bLeap = l == 1;
            continue;
        }
        const tstOptKey *pstKey = nullptr;
        for (const tstOptKey &stKey : g_astOptKeys)
            if (strKey == stKey.pszKey)
                pstKey = &stKey;
        if (pstKey == nullptr || l < pstKey->nMin || l > pstKey->nMax) {
            *pstrErr = "bad option " + strArg;
            return false;
        }
        st.*(pstKey->pnField) = static_cast<int>(l);
    }
    *pst = st;
    return true;
}

std::string DcfFormatOpts(const tstDcfOpts &st)
{
    std::ostringstream os;
    for (const tstOptKey &stKey : g_astOptKeys)
        os << stKey.pszKey << '=' << st.*(stKey.pnField) << ' ';
    os << "leap=" << (st.bLeap ? 1 : 0);
    return os.str();
}

std::vector<tstDcfEdge> DcfSecondEdges(int64_t lSec, uint64_t lTele, const tstDcfOpts &st, bool bOutage,
                                       std::mt19937_64 *pRng)
{
    std::vector<tstDcfEdge> astEdges;
    int64_t lBase = lSec * 1000000000 + static_cast<int64_t>(st.nDelayMs) * 1000000;
    // Each edge gets a fresh draw in whole microseconds, so the two edges of a mark move
    // independently.
    auto Jitter = [&]() -> int64_t {
        if (st.nJitterUs == 0)
            return 0;
        std::uniform_int_distribution<int> dist(-st.nJitterUs, st.nJitterUs);
        return static_cast<int64_t>(dist(*pRng)) * 1000;
    };
    std::uniform_int_distribution<int> distPct(0, 99);
    // Folds negative seconds into 0..59, so lSec -1 gives 59.
    int nSecond = static_cast<int>(((lSec % 60) + 60) % 60);
    // Because of short-circuiting, second 59 and outages draw no loss number, and the loss draw
    // happens only when nLossPct is above zero.
    bool bMark = nSecond != 59 && !bOutage && !(st.nLossPct > 0 && distPct(*pRng) < st.nLossPct);
    if (bMark) {
        int64_t lLenMs = ((lTele >> nSecond) & 1) ? 200 : 100;
        astEdges.push_back({lBase + Jitter(), DCF_LEVEL_MARK});
        astEdges.push_back({lBase + lLenMs * 1000000 + Jitter(), DCF_LEVEL_IDLE});
    }
    /* noise: a spike of 1 to 5 ms somewhere after the longest mark */
    if (st.nNoisePerMin > 0) {
        std::uniform_int_distribution<int> distSpike(0, 59);
        // Takes the integer part of the rate over 60, plus one more spike with chance
        // remainder/60. For example, 90 per minute gives 1 spike, or 2 when the draw is below 30.
        int nSpikes = st.nNoisePerMin / 60 + (distSpike(*pRng) < st.nNoisePerMin % 60 ? 1 : 0);
        std::uniform_int_distribution<int> distAt(300, 950);
        std::uniform_int_distribution<int> distLen(1, 5);
        for (int i = 0; i < nSpikes; i++) {
            int64_t lAt = lBase + static_cast<int64_t>(distAt(*pRng)) * 1000000;
            astEdges.push_back({lAt, DCF_LEVEL_MARK});
            astEdges.push_back({lAt + static_cast<int64_t>(distLen(*pRng)) * 1000000, DCF_LEVEL_IDLE});
        }
    }
    // Jitter and spikes can put edges out of order. Equal times keep their insertion order.
    std::stable_sort(astEdges.begin(), astEdges.end(),
                     [](const tstDcfEdge &a, const tstDcfEdge &b) { return a.lNs < b.lNs; });
    return astEdges;
}

bool DcfParseEdgeLine(const std::string &strLine, tstDcfEdge *pst)
{
    std::istringstream is(strLine);
    std::string strLevel, strTime, strRest;
    if (!(is >> strLevel >> strTime) || (is >> strRest))
        return false;
    if (strLevel != "0" && strLevel != "1")
        return false;
    size_t nDot = strTime.find('.');
    // Needs a digit before the dot and exactly six digits after it, so "5.5" fails.
    if (nDot == std::string::npos || nDot == 0 || strTime.size() - nDot - 1 != 6)
        return false;
    long lSec = 0, lUsec = 0;
    if (!ParseInt(strTime.substr(0, nDot), &lSec) || !ParseInt(strTime.substr(nDot + 1), &lUsec) || lSec < 0 ||
        lUsec < 0)
        return false;
    pst->nLevel = strLevel[0] - '0';
    pst->lNs = static_cast<int64_t>(lSec) * 1000000000 + static_cast<int64_t>(lUsec) * 1000;
    return true;
}
