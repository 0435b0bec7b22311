/*
 * The console menu's instance lock: a running menu holds a write lock on
 * one lock file for its whole run. A second menu cannot take it, and the
 * daemon finds the one running menu through the lock's holder (never by a
 * command-line pattern that could match another program).
 */
#ifndef MENULOCK_H
#define MENULOCK_H

#include <sys/types.h>

/* In a folder every login can write to: the menu runs as root on the
 * console and as the operator's account over telnet and SSH. */
inline constexpr const char *MENU_LOCK_FILE = "/tmp/zebmenu.lock";

/* Takes the lock on the file without waiting. The open descriptor (keep it
 * open for as long as the lock is needed), -1 when another process holds the
 * lock, -2 when the file cannot be opened or locked. A new file is made
 * readable and writable for every account (never through a link), so that
 * menus of different logins see each other. Closing any descriptor of the
 * file in the holder releases the lock: the holder must not call
 * MenuLockHolder. */
int MenuLockTake(const char *pszPath);

/* Id of the process that holds the lock on the file, or 0 when nobody does
 * (or the file does not exist). */
pid_t MenuLockHolder(const char *pszPath);

#endif
