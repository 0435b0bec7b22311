/*
 * The configuration thread's globals and its discovery step.
 */
#ifndef CONFIGURE_THREAD_H
#define CONFIGURE_THREAD_H

#include <atomic>

/* Set to 1 to make the time-zone server send one empty table; it clears it. */
extern std::atomic<int> nSendEmptyTZTable;

/* The discovery socket (-1 = closed) and the session flag of the responder. */
struct tstDiscoveryState {
  int nSocket;
  bool bSession;
};

/* Once per command pass: outside the factory network set-up and without a
 * session the socket is closed; otherwise a closed socket is opened, an open
 * one handed to the responder. The responder's result, or -1. */
int DiscoveryStep(tstDiscoveryState *pstDisc, bool bInitialConf);

#endif
