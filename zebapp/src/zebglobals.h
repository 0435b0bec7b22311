/*
 * Globals of the daemon shared by main, the supervisor and the worker threads.
 * lZEBState and lConfigChanged are in the buffer library (zebstate.h).
 */
#ifndef ZEBGLOBALS_H
#define ZEBGLOBALS_H

#include <atomic>

#include "krversion.h"
#include "proddata.h"
#include "sigsafe_atomic.h"

/* The supervisor loop runs while bRunning is set; the start-stop cycle is not
 * repeated once bTerminate is set. Written by the signal handler. */
extern std::atomic<bool> bRunning;
extern std::atomic<bool> bTerminate;
static_assert(bSigSafeAtomic<bool>);

/* Descriptors; 0 = none. */
extern int nWatchdogHandle;
extern int nDCFDeviceHandle;
extern int nNTPDeviceHandle;
extern int nPulseDeviceHandle;
extern int nVersionDeviceHandle;

extern tstProdData stActProdData;
extern unsigned char byZEBType;

/* This program's own version record. */
extern const tstKRVersion *pstKRVersion;

#endif
