/*
 * Outside programs and file moves of the configuration thread. Programs are
 * run from a fixed argument list without a shell, so that no text of a front
 * end is ever interpreted. Files are written to a temporary name and renamed
 * into place, so a crash leaves the old or the new file.
 */
#ifndef CONFIGEXEC_H
#define CONFIGEXEC_H

/* Longest wait for a program (a hung script is killed after it). */
inline constexpr int PROGRAM_WAIT_LIMIT_MS = 300000;

/* Called about every 20 ms while a program is waited for, so that the
 * waiting thread still counts as alive (null: none). */
void SetProgramKeepAlive(void (*pfnKeepAlive)());

/* Runs argv[0] with the null-terminated argument list and waits: its exit
 * status, or -1 when it could not be run, did not exit normally or ran
 * longer than nLimitMs (then it is killed). */
int RunProgramWait(const char *const apszArgv[], int nLimitMs = PROGRAM_WAIT_LIMIT_MS);
/* Starts argv[0] detached (own session, no zombie left behind): 0, or -1. */
int RunProgramBackground(const char *const apszArgv[]);

/* Copies a file, replacing the target whole with mode nMode (a link at the
 * target is replaced, not followed); 0, or -1 (target untouched). */
int CopyFileAtomic(const char *pszFrom, const char *pszTo, unsigned nMode);
/* Moves a file, across file systems too; 0, or -1 (target untouched, source
 * kept). Only a regular file with one link is moved: a symbolic link, a
 * device, a folder or a second name of another file is refused, and nothing
 * it points to is changed. */
int MoveFileAtomic(const char *pszFrom, const char *pszTo, unsigned nMode);

#endif
