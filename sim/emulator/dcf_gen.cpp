/*
 * Plays timed edges onto a signal line from one background thread, which DcfGenStart starts and
 * DcfGenStop joins. In clean mode the thread builds each second's edges from DcfTelegram and
 * DcfSecondEdges. In feed mode it plays edges that a control client pushes; the pusher blocks
 * while FEED_QUEUE_MAX edges are queued. Off plays nothing. One mutex guards all state: cv wakes
 * the player after a change, cvFeed wakes feeders, and each mode change bumps lGeneration so an
 * edge the player is spinning toward is dropped.
 */
#include "dcf_gen.h"
#include "dcf_encode.h"
#include "truetime.h"

#include <chrono>

namespace {

constexpr size_t FEED_QUEUE_MAX = 10000;
constexpr int64_t NS = 1000000000;
constexpr int64_t EDGE_SPIN_NS = 400000; /* covers the usual wake-up latency */

const char *ModeName(int nMode)
{
    return nMode == DCFMODE_OFF ? "off" : nMode == DCFMODE_CLEAN ? "clean" : "feed";
}

// The caller holds the lock. It is released around pfnSetLine so a slow callback does not hold up
// commands, and nLevel is set before that.
void SetLineLocked(tstDcfGen *pst, std::unique_lock<std::mutex> *plock, int nLevel)
{
    pst->nLevel = nLevel;
    plock->unlock();
    if (pst->pfnSetLine != nullptr)
        pst->pfnSetLine(nLevel);
    plock->lock();
}

/* Clean mode: fills the pending edges from the next second on */
void GenerateLocked(tstDcfGen *pst, int64_t lNowNs)
{
    // lNextSec is 0 after a mode change and falls behind after a stall; either way generation
    // restarts at the next whole second. Example: at 100.3 s it builds seconds 101, 102 and 103,
    // then stops at 104 if none of them yielded edges.
    int64_t lNowSec = lNowNs / NS;
    if (pst->lNextSec <= lNowSec - 2 || pst->lNextSec == 0)
        pst->lNextSec = lNowSec + 1; /* resynchronise after a stall */
    while (pst->astPending.empty()) {
        int64_t lSec = pst->lNextSec++;
        // Floors to the start of the minute, also for negative seconds: 125 gives 120, and -5
        // gives -60.
        int64_t lMinute = lSec - ((lSec % 60) + 60) % 60;
        uint64_t lTele = DcfTelegram(lMinute, pst->stOpts.bLeap);
        bool bOutage = lSec * NS < pst->lOutageUntilNs;
        for (const tstDcfEdge &st : DcfSecondEdges(lSec, lTele, pst->stOpts, bOutage, &pst->rng))
            if (st.lNs > lNowNs - NS / 2)
                pst->astPending.push_back(st);
        if (pst->lNextSec > lNowSec + 3)
            break; /* a second without edges (59, outage): look again later */
    }
}

void Run(tstDcfGen *pst)
{
    std::unique_lock<std::mutex> lock(pst->mtx);
    while (!pst->bQuit) {
        int64_t lNow = TrueTimeNs();
        std::deque<tstDcfEdge> *pastQueue = nullptr;
        if (pst->nMode == DCFMODE_CLEAN) {
            if (pst->astPending.empty())
                GenerateLocked(pst, lNow);
            pastQueue = &pst->astPending;
        } else if (pst->nMode == DCFMODE_FEED) {
            pastQueue = &pst->astFeed;
            // The feed has ended and drained: the previous mode resumes, clean mode restarts at
            // the next second, and DcfGenFeedEnd is woken.
            if (pastQueue->empty() && pst->bFeedEof) {
                pst->nMode = pst->nModeBeforeFeed;
                pst->lNextSec = 0;
                pst->lGeneration++;
                pst->cvFeed.notify_all();
                continue;
            }
        }
        if (pastQueue == nullptr || pastQueue->empty()) {
            if (pst->nMode == DCFMODE_CLEAN)
                pst->cv.wait_for(lock, std::chrono::milliseconds(500));
            else
                pst->cv.wait(lock);
            continue;
        }
        tstDcfEdge stEdge = pastQueue->front();
        // The loop rechecks after the sleep, since a command may have changed the queue meanwhile.
        if (stEdge.lNs - lNow > EDGE_SPIN_NS) {
            /* sleep until shortly before the edge; a command may wake us */
            pst->cv.wait_for(lock, std::chrono::nanoseconds(stEdge.lNs - lNow - EDGE_SPIN_NS));
            continue;
        }
        if (stEdge.lNs > lNow) {
            /* the last stretch without the lock: a wake-up from sleep is too coarse */
            uint64_t lGen = pst->lGeneration;
            lock.unlock();
            while (TrueTimeNs() < stEdge.lNs) {
                /* spin: yielding would hand the processor away for a whole slice */
            }
            lock.lock();
            // A mode change during the spin bumps lGeneration or empties the queue, and then the
            // edge is not played.
            if (lGen != pst->lGeneration || pst->bQuit || pastQueue->empty())
                continue;
        }
        pastQueue->pop_front();
        // lFeedPlayed is the count that DcfGenFeedEnd reports; cvFeed also frees a pusher waiting
        // for room.
        if (pst->nMode == DCFMODE_FEED) {
            pst->lFeedPlayed++;
            pst->cvFeed.notify_all();
        }
        SetLineLocked(pst, &lock, stEdge.nLevel);
    }
}

void ChangeModeLocked(tstDcfGen *pst, int nMode)
{
    // Leaving a running feed marks it cancelled and wakes its pusher and its End waiter, which
    // then return false.
    if (pst->nMode == DCFMODE_FEED) {
        pst->bFeedCancelled = true;
        pst->astFeed.clear();
        pst->cvFeed.notify_all();
    }
    pst->nMode = nMode;
    pst->astPending.clear();
    pst->lNextSec = 0;
    pst->lGeneration++;
    pst->cv.notify_all();
}

} // namespace

void DcfGenStart(tstDcfGen *pst, int nMode)
{
    pst->nMode = nMode;
    if (pst->pfnSetLine != nullptr)
        pst->pfnSetLine(DCF_LEVEL_IDLE);
    pst->thr = std::thread(Run, pst);
}

void DcfGenStop(tstDcfGen *pst)
{
    {
        std::lock_guard<std::mutex> lock(pst->mtx);
        pst->bQuit = true;
        pst->bFeedCancelled = true;
        pst->cv.notify_all();
        pst->cvFeed.notify_all();
    }
    if (pst->thr.joinable())
        pst->thr.join();
}

void DcfGenSetClean(tstDcfGen *pst, const tstDcfOpts &stOpts)
{
    std::unique_lock<std::mutex> lock(pst->mtx);
    pst->stOpts = stOpts;
    // The outage end is an absolute TrueTimeNs deadline; 0 means no outage.
    pst->lOutageUntilNs = stOpts.nOutageS > 0 ? TrueTimeNs() + static_cast<int64_t>(stOpts.nOutageS) * NS : 0;
    ChangeModeLocked(pst, DCFMODE_CLEAN);
}

void DcfGenSetOff(tstDcfGen *pst)
{
    std::unique_lock<std::mutex> lock(pst->mtx);
    ChangeModeLocked(pst, DCFMODE_OFF);
    if (pst->nLevel != DCF_LEVEL_IDLE)
        SetLineLocked(pst, &lock, DCF_LEVEL_IDLE);
}

std::string DcfGenStatus(tstDcfGen *pst)
{
    std::lock_guard<std::mutex> lock(pst->mtx);
    std::string str = std::string("dcf=") + ModeName(pst->nMode);
    if (pst->nMode == DCFMODE_CLEAN)
        str += " " + DcfFormatOpts(pst->stOpts);
    if (pst->nMode == DCFMODE_FEED)
        str += " queued=" + std::to_string(pst->astFeed.size());
    return str;
}

bool DcfGenFeedBegin(tstDcfGen *pst)
{
    std::lock_guard<std::mutex> lock(pst->mtx);
    if (pst->nMode == DCFMODE_FEED)
        return false;
    // The mode in force before the feed is stored here and restored once the feed drains.
    pst->nModeBeforeFeed = pst->nMode;
    pst->nMode = DCFMODE_FEED;
    pst->astPending.clear();
    pst->astFeed.clear();
    pst->bFeedEof = false;
    pst->bFeedCancelled = false;
    pst->lFeedPlayed = 0;
    pst->lGeneration++;
    pst->cv.notify_all();
    return true;
}

bool DcfGenFeedPush(tstDcfGen *pst, const tstDcfEdge &st)
{
    std::unique_lock<std::mutex> lock(pst->mtx);
    pst->cvFeed.wait(lock, [pst] { return pst->bFeedCancelled || pst->astFeed.size() < FEED_QUEUE_MAX; });
    if (pst->bFeedCancelled)
        return false;
    pst->astFeed.push_back(st);
    pst->cv.notify_all();
    return true;
}

bool DcfGenFeedEnd(tstDcfGen *pst, long *plPlayed)
{
    std::unique_lock<std::mutex> lock(pst->mtx);
    pst->bFeedEof = true;
    pst->cv.notify_all();
    // Returns once the player has drained the queue and left feed mode, or on cancel; DcfGenStop
    // also cancels.
    pst->cvFeed.wait(lock, [pst] { return pst->bFeedCancelled || pst->nMode != DCFMODE_FEED; });
    *plPlayed = pst->lFeedPlayed;
    return !pst->bFeedCancelled;
}

void DcfGenFeedAbort(tstDcfGen *pst)
{
    std::lock_guard<std::mutex> lock(pst->mtx);
    if (pst->nMode != DCFMODE_FEED)
        return;
    // The end mark makes the player restore the previous mode at once. Outside feed mode this does
    // nothing.
    pst->astFeed.clear();
    pst->bFeedEof = true;
    pst->cv.notify_all();
}
