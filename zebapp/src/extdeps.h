/*
 * Operations of the discovery set-up (zebapp/src/discovery) that the start-up
 * uses. They are referenced weakly while that library is not linked into the
 * daemon; a missing one is skipped (no default host name, no password applied
 * to the system).
 */
#ifndef EXTDEPS_H
#define EXTDEPS_H

void InitHostname() __attribute__((weak));
void ApplyZEBPassword(const char *pszPassword) __attribute__((weak));

#endif
