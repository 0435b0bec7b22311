/*
 * The receiver's output line for one second of the DCF77 signal: the line is
 * low during each second mark (100 ms for a 0 bit, 200 ms for a 1 bit) and
 * high otherwise; second 59 has no mark. Impairments model a real receiver.
 */
#ifndef DCF_SIGNAL_H
#define DCF_SIGNAL_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

constexpr unsigned DCF_INPUT_LINE = 85;
constexpr int DCF_LEVEL_MARK = 0; /* line low: carrier reduced */
constexpr int DCF_LEVEL_IDLE = 1;

struct tstDcfOpts {
    int nDelayMs = 0;       /* receiver delay of every edge */
    int nJitterUs = 0;      /* each edge moved by up to +- this */
    int nLossPct = 0;       /* chance that a mark is lost */
    int nNoisePerMin = 0;   /* short low spikes between marks, per minute on average */
    int nOutageS = 0;       /* no marks for this long after the options are set */
    bool bLeap = false;     /* announce a leap second (bit 19) */
};

struct tstDcfEdge {
    int64_t lNs;  /* true time, ns since 1970 */
    int nLevel;
};

/* "delay=MS jitter=US loss=PCT noise=N outage=S leap=0|1"; false with a
 * message for an unknown key or a value out of range */
bool DcfParseOpts(const std::vector<std::string> &astrArgs, tstDcfOpts *pst, std::string *pstrErr);
std::string DcfFormatOpts(const tstDcfOpts &st);

/* Edges of second lSec (true UTC seconds), sorted, for the telegram of its
 * minute. bOutage suppresses the mark. */
std::vector<tstDcfEdge> DcfSecondEdges(int64_t lSec, uint64_t lTele, const tstDcfOpts &st, bool bOutage,
                                       std::mt19937_64 *pRng);

/* One line of a fed edge stream: "LEVEL SECONDS.MICROSECONDS" */
bool DcfParseEdgeLine(const std::string &strLine, tstDcfEdge *pst);

#endif
