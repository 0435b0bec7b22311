/*
 * Operations of other parts of the daemon that are built separately (the
 * default host name of the discovery set-up). They are referenced weakly so
 * that the daemon builds before they are linked in; a missing one is skipped.
 */
#ifndef EXTDEPS_H
#define EXTDEPS_H

/* Default host name into the factory configuration */
void InitHostname() __attribute__((weak));

#endif
