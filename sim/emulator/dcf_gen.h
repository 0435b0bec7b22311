/*
 * The DCF77 receiver in the twin: drives the input line with a clean signal
 * generated from true time (with optional impairments), holds it idle
 * ("off"), or replays an edge stream fed by a client. Timers run only while
 * there is an edge to play.
 */
#ifndef DCF_GEN_H
#define DCF_GEN_H

#include "dcf_signal.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>

enum teDcfMode { DCFMODE_OFF = 0, DCFMODE_CLEAN = 1, DCFMODE_FEED = 2 };

struct tstDcfGen {
    std::mutex mtx;
    std::condition_variable cv;     /* wakes the generator */
    std::condition_variable cvFeed; /* wakes the feeding client */
    int nMode = DCFMODE_CLEAN;
    int nModeBeforeFeed = DCFMODE_CLEAN;
    tstDcfOpts stOpts;
    int64_t lOutageUntilNs = 0;
    uint64_t lGeneration = 0;        /* bumped on every mode change */
    std::deque<tstDcfEdge> astPending;
    int64_t lNextSec = 0;            /* next second to generate in clean mode */
    std::deque<tstDcfEdge> astFeed;
    bool bFeedEof = false;
    bool bFeedCancelled = false;
    long lFeedPlayed = 0;
    bool bQuit = false;
    int nLevel = DCF_LEVEL_IDLE;
    void (*pfnSetLine)(int nLevel) = nullptr; /* drives the input line */
    std::mt19937_64 rng{12345};
    std::thread thr;
};

void DcfGenStart(tstDcfGen *pst, int nMode);
void DcfGenStop(tstDcfGen *pst);
void DcfGenSetClean(tstDcfGen *pst, const tstDcfOpts &stOpts);
void DcfGenSetOff(tstDcfGen *pst);
std::string DcfGenStatus(tstDcfGen *pst);

/* Feeding: Begin switches to feed mode (false if a feed is running); Push
 * queues one edge, waiting while too many are queued (false once the feed
 * was cancelled); End waits until every queued edge was played and returns
 * the previous mode. Abort drops the queue at once. */
bool DcfGenFeedBegin(tstDcfGen *pst);
bool DcfGenFeedPush(tstDcfGen *pst, const tstDcfEdge &st);
bool DcfGenFeedEnd(tstDcfGen *pst, long *plPlayed);
void DcfGenFeedAbort(tstDcfGen *pst);

#endif
