// Heap string helpers. The Do... forms change their string in place; the
// other forms return a new heap string owned by the caller (null for a null
// input, null when memory runs out).
#pragma once

// Latin-1 capitals that the case conversion maps (each to the byte 0x20
// higher); the ASCII letters are handled separately.
extern const unsigned char g_abyLatin1Capitals[];
extern const int g_nLatin1CapitalCount;

// Characters removed by DoTrim and Trim.
extern const char* const g_pszTrimBlanks;

char* MallocPChar(const char* s);
int IndexOf(char c, const char* s);
int IndexOfLast(char c, const char* s);
int IndexOfPChar(const char* sub, const char* s);
bool StartsWith(const char* s, const char* prefix);
bool EndsWith(const char* s, const char* suffix);
char* LeftOf(char c, const char* s);
char* RightOf(char c, const char* s);
char* Copy(const char* s, int startIndex, int count);
char* DoDelete(char* s, int startIndex, int count);
char* Delete(const char* s, int startIndex, int count);
char* Grab(char* s, int startIndex, int count);
// If one side is null the other pointer itself is returned, not a copy.
char* Concatenated(char* a, char* b);
char* ConcatenatedStrings(int stringCount, ...);
char* EnsureEndsWith(const char* s, char c);
char* ReplaceAll(const char* find, const char* replace, const char* s);

char* DoTrimLeadingChars(const char* set, char* s);
char* DoTrimTrailingChars(const char* set, char* s);
char* DoTrimChars(const char* set, char* s);
char* DoTrimEmbeddedChars(const char* set, char* s);
char* DoTrim(char* s);
char* Trim(const char* s);
char* TrimChars(const char* set, const char* s);
char* TrimLeadingChars(const char* set, const char* s);
char* TrimTrailingChars(const char* set, const char* s);
char* TrimEmbeddedChars(const char* set, const char* s);

char* DoLowerCase(char* s);
char* DoUpperCase(char* s);
char* LowerCase(const char* s);
char* UpperCase(const char* s);
