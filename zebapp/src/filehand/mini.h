// INI files: a table of sections (lower-case name -> string table of
// lower-case key -> value). Entries before the first header live in the
// unnamed section "".
#pragma once

#include <cstdio>

#include "filehand/list.h"

ListStruct* NewIniFile();
ListStruct* NewIniFileFromDisk(const char* filename);
bool LoadIniFile(ListStruct* ini, const char* filename);
char* QueryIniFile(const ListStruct* ini, const char* section, const char* key);
// Refuses (false) names and values that would not read back as stored: a
// line break anywhere, an empty key, a key with "=" or starting with "#".
bool UpdateIniFile(ListStruct* ini, const char* section, const char* key, const char* value);
// Replaces the file as a whole (temporary file in the same folder, synced,
// renamed over it), so a crash leaves either the old or the new file. A
// symbolic link is followed: its target is replaced, the link stays.
bool SaveIniFile(const ListStruct* ini, const char* filename);
bool PrintIniFileToStream(FILE* stream, const ListStruct* ini);
bool PrintIniFile(const ListStruct* ini);
int IniFileEntryCount(const ListStruct* ini);
void ClearIniFile(ListStruct* ini);
void DisposeIniFile(ListStruct* ini);
