// String conversions, line reading and a one-shot INI value reader.
#pragma once

#include <cstdio>
#include <ctime>

int PCharToIntDef(const char* s, int nDefault);
char* IntToPChar(int i);
char* DateTime(const struct tm* pstTime);
char* DateTimeNow();
// The next line of any length including its line feed (one is added at the
// end of the file), or null at the end of the file.
char* ReadString(FILE* stream);
// First value of key (under section, if given) read straight from the file.
char* GetINI(const char* filename, const char* section, const char* key);
