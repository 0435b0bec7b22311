/*
 * The language files of the menu texts: Language<n>.res in INI format, one
 * per language number.
 */
#ifndef LANGFILE_H
#define LANGFILE_H

#include "filehand/mini.h"

/* Loads "<prefix><n>.res" as an INI table (released with DisposeIniFile);
 * nullptr with "InitMenuTables: no Language file" printed when it cannot
 * be read. */
ListStruct *LoadLanguageFile(const char *pszPrefix, int nLanguage);

#endif
