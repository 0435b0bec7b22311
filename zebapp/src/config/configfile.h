/*
 * Internals shared by the units of the configuration library: the one
 * configuration object and its lock, and the per-key read and store.
 */
#ifndef CONFIGFILE_H
#define CONFIGFILE_H

#include <mutex>

#include "configkeys.h"
#include "zebconf.h"

/* Serialises every access to the configuration object. */
std::recursive_mutex &ConfigLock();
const tstConfigHooks &ConfigHooks();

/* Reads one key into its field of the group record (defaults and rules
 * applied). Call with the lock held. */
void ReadKeyInto(const tstConfigKey &stKey, void *pvRecord);
/* Stores one key from its field of the group record. Call with the lock held. */
bool StoreKeyFrom(const tstConfigKey &stKey, const void *pvRecord);

/* Copies a text cut to the field width minus one, zero-filling the field. */
void CopyConfigText(char *pszDest, int nWidth, const char *pszSrc);

/* Log of the program (zebapp). */
void PrintLogMsg(int nLevel, const char *pszText);

#endif
