/*
 * The console menu's instance lock: a running menu holds a write lock on
 * one lock file for its whole run. A second menu cannot take it, and the
 * daemon finds the one running menu through the lock's holder (never by a
 * command-line pattern that could match another program).
 */
#ifndef MENULOCK_H
#define MENULOCK_H

#include <sys/types.h>

inline constexpr const char *MENU_LOCK_FILE = "/ram/zebmenu.lock";

/* Takes the lock on the file without waiting. The open descriptor (keep it
 * open for as long as the lock is needed), -1 when another process holds the
 * lock, -2 when the file cannot be opened or locked. */
int MenuLockTake(const char *pszPath);

/* Id of the process that holds the lock on the file, or 0 when nobody does
 * (or the file does not exist). */
pid_t MenuLockHolder(const char *pszPath);

#endif
