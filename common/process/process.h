/*
 * Process helpers: outside programs are started detached and found and
 * stopped by the beginning of their command line (read from /proc).
 * Compiled into zebapp and zebmenu.
 */
#ifndef PROCESS_H
#define PROCESS_H

#include <dirent.h>
#include <sys/types.h>

/* One process of a /proc listing. */
struct tstProcRecord {
  pid_t nPid;
  char *pszCmdLine; /* owned by the record; null for a process without one */
};

/* Log of the program that links these helpers (zebapp, zebmenu). */
void PrintLogMsg(int nLevel, const char *pszText);

/* Stops a running instance of the command's program, then starts the command
 * detached. 0, or 1 when it cannot fork. */
int StartAppl(const char *pszCommand);

/* Starts the command through the shell in a session of its own, with
 * /dev/null as standard input, output and error, and registers the child
 * for collection. 0, or 1 when it cannot fork. */
int StartDisconnectedAppl(const char *pszCommand);

/* Children started by StartDisconnectedAppl are registered in a fixed table
 * and collected by their pid only (never with waitpid(-1)), so that a child
 * another thread waits for keeps its exit status. */
inline constexpr int DETACHED_CHILD_SLOTS = 64;
/* Registers a started child; 0, or -1 when the table stays full. */
int RegisterDetachedChild(pid_t nPid);
/* Collects every registered child that has ended; async-signal-safe (the
 * SIGCHLD handler calls it). The number collected. */
int ReapDetachedChildren();
/* Registered children not yet collected. */
int DetachedChildCount();

/* Sends the signal to the process found by GetApplPID(name). 0, or 1 when
 * there is none. */
int StopAppl(const char *pszName, int nSignal);

/* Id of the first process whose command line begins with the name less its
 * last character, else 0. */
pid_t GetApplPID(const char *pszName);

/* 1 when a process with that id exists, else 0. */
int CheckPIDrunning(pid_t nPid);

/* Next process of an open /proc listing, or null at the end. The record's
 * previous command line is released; release the last one with
 * ProcRecordFree. With bWithCmdLine the command line is read (at most 1023
 * bytes, every byte below a blank turned into a blank, a final line feed
 * dropped) and a process whose command line cannot be opened is skipped. */
tstProcRecord *proc_ps_scan(bool bWithCmdLine, tstProcRecord *pstRec, DIR *pstDir);
void ProcRecordFree(tstProcRecord *pstRec);

#endif
