/*
 * The daemon's start-stop cycle: Startup, the supervisor P_Control, Shutdown,
 * the signal handler, test mode and the preparation steps of main.
 */
#ifndef DAEMON_H
#define DAEMON_H

/* Opens configuration, language, season tables and devices and starts the
 * worker threads. 0; on a failure runs Shutdown and ends the process with 1. */
int Startup();
/* Stops and joins the worker threads and releases everything Startup took. */
int Shutdown();
/* The supervisor loop; returns when bRunning is cleared. */
void P_Control();
/* Signal handler (async-signal-safe). */
void ZEBSigHandler(unsigned nSignal);
/* Installs ZEBSigHandler for SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD. */
void InstallSignalHandlers();
/* Factory test mode; 0 after the test program ran, -1 on failure. */
int HardwareTest();
/* Runs a fixed shell command line; its result as system() gives it. */
int RunCommand(const char *pszCommand);
/* Sleeps for the given milliseconds; returns at once for 0 or less. */
void SleepMs(int nMs);

/* File creation mask of the daemon: files it creates are not world-writable. */
inline constexpr unsigned ZEB_UMASK = 022;

#endif
