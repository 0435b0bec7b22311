/*
 * Reads, queries, edits and writes INI files held as a table of sections, each section a string
 * table of key to value. LoadIniFile fills the current section line by line, and a "[name]" header
 * switches to that section, creating it on first sight. Section names and keys are lower-cased
 * both on load and on lookup, so case never matters to callers. UpdateIniFile refuses any text
 * that would not read back the same, and SaveIniFile replaces the file in one step through the
 * atomic-file writer. Disposal frees each section's string table and table entry before the list
 * nodes themselves.
 */
#include "filehand/mini.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "atomicfile.h"
#include "filehand/fhassert.h"
#include "filehand/pchar.h"
#include "filehand/pcutils.h"
#include "filehand/stable.h"

#define FH_CHECK_INI(i) FH_ASSERT((i) != nullptr && (i)->elementCount >= 0)

namespace {

// These characters are stripped from every loaded line and refused in UpdateIniFile, so a stored
// value can never span lines.
const char* const kpszLineBreaks = "\r\n\f";

// EnsureSection treats a null result from this lookup as a missing section.
ListStruct* SectionOf(const ListStruct* ini, const char* pszLowerName) {
  return static_cast<ListStruct*>(LookUpEntryInTable(pszLowerName, ini));
}

// The section with that (lower-case) name, appended when absent.
ListStruct* EnsureSection(ListStruct* ini, const char* pszLowerName) {
  ListStruct* pstSection = SectionOf(ini, pszLowerName);
  if (pstSection != nullptr) return pstSection;
  pstSection = NewStringTable();
  if (pstSection == nullptr) return nullptr;
  if (!RegisterEntryInTable(pszLowerName, pstSection, ini)) {
    DisposeStringTable(pstSection);
    return nullptr;
  }
  return pstSection;
}

bool HasAny(const char* s, const char* set) { return std::strpbrk(s, set) != nullptr; }

}  // namespace

// An INI object is a plain table; its entries' data are section string tables.
ListStruct* NewIniFile() { return NewTable(); }

ListStruct* NewIniFileFromDisk(const char* filename) {
  ListStruct* pstIni = NewIniFile();
  if (pstIni == nullptr) return nullptr;
  // LoadIniFile also reports false when only one key failed to register, so any such failure
  // discards the whole object.
  if (!LoadIniFile(pstIni, filename)) {
    DisposeIniFile(pstIni);
    return nullptr;
  }
  return pstIni;
}

bool LoadIniFile(ListStruct* ini, const char* filename) {
  FH_CHECK_INI(ini);
  // The unnamed section is created before reading, so keys above the first header have a section
  // to go into. It stays even when the file then fails to open.
  ListStruct* pstSection = EnsureSection(ini, "");
  if (pstSection == nullptr || filename == nullptr) return false;
  FILE* pFile = std::fopen(filename, "r");
  if (pFile == nullptr) return false;
  bool bResult = true;
  char* pszLine;
  while ((pszLine = ReadString(pFile)) != nullptr) {
    // Removes line-break characters anywhere in the line, such as the '\r' of a CRLF ending. Only
    // leading blanks are trimmed here, so a value keeps its trailing blanks.
    DoTrimEmbeddedChars(kpszLineBreaks, pszLine);
    DoTrimLeadingChars(" \t", pszLine);
    size_t nLen = std::strlen(pszLine);
    // A key line is at least 2 characters, is not a '#' comment, does not start with '=' and holds
    // an '='. For example "Port= 80 " gives key "port" and value " 80 ", with the value taken raw
    // after the first '='.
    if (nLen >= 2 && pszLine[0] != '#' && pszLine[0] != '=' && std::strchr(pszLine, '=') != nullptr) {
      // LeftOf returns a new copy that is trimmed and lower-cased in place, then freed below. It
      // is null here only when allocation fails, since the line holds an '='.
      char* pszKey = DoLowerCase(DoTrim(LeftOf('=', pszLine)));
      const char* pszValue = std::strchr(pszLine, '=') + 1;
      if (pszKey == nullptr || !RegisterStringInTable(pszKey, pszValue, pstSection)) bResult = false;
      std::free(pszKey);
    } else {
      DoTrimTrailingChars(" \t", pszLine);
      nLen = std::strlen(pszLine);
      // A header needs more than 2 characters, so "[]" is ignored. For example "[ Net ]" selects
      // section "net". Lines that are neither pairs nor headers, such as blanks and comments, are
      // dropped.
      if (nLen > 2 && pszLine[0] == '[' && pszLine[nLen - 1] == ']') {
        pszLine[nLen - 1] = '\0';
        DoLowerCase(DoTrim(pszLine + 1));
        // A header seen a second time continues the existing section, so its keys merge into it.
        ListStruct* pstNext = EnsureSection(ini, pszLine + 1);
        if (pstNext == nullptr) {
          bResult = false;
        } else {
          pstSection = pstNext;
        }
      }
    }
    std::free(pszLine);
  }
  std::fclose(pFile);
  return bResult;
}

// A null section means the unnamed one. The result is null when the INI or key is null, the
// section is missing, or lower-casing fails.
char* QueryIniFile(const ListStruct* ini, const char* section, const char* key) {
  if (ini == nullptr || key == nullptr) return nullptr;
  char* pszSection = LowerCase(section != nullptr ? section : "");
  char* pszKey = LowerCase(key);
  char* pszValue = nullptr;
  if (pszSection != nullptr && pszKey != nullptr) {
    ListStruct* pstSection = SectionOf(ini, pszSection);
    if (pstSection != nullptr) pszValue = LookUpStringInTable(pszKey, pstSection);
  }
  std::free(pszSection);
  std::free(pszKey);
  return pszValue;
}

bool UpdateIniFile(ListStruct* ini, const char* section, const char* key, const char* value) {
  FH_CHECK_INI(ini);
  if (section == nullptr) section = "";
  if (key == nullptr || value == nullptr) return false;
  if (HasAny(section, kpszLineBreaks) || HasAny(key, kpszLineBreaks) || HasAny(value, kpszLineBreaks)) return false;
  // An empty key, a leading '#' or an '=' would make the line read back as a comment, as skipped,
  // or as a different key.
  if (*key == '\0' || *key == '#' || std::strchr(key, '=') != nullptr) return false;
  char* pszSection = LowerCase(section);
  char* pszKey = LowerCase(key);
  bool bResult = false;
  if (pszSection != nullptr && pszKey != nullptr) {
    ListStruct* pstSection = EnsureSection(ini, pszSection);
    bResult = pstSection != nullptr && RegisterStringInTable(pszKey, value, pstSection);
  }
  std::free(pszSection);
  std::free(pszKey);
  return bResult;
}

namespace {

bool IsUnnamed(const TableEntryStruct* pstSecEntry) {
  return pstSecEntry->name == nullptr || pstSecEntry->name[0] == '\0';
}

// One section: its header (none for the unnamed one), its entries, an empty
// line. After a failure only the headers are attempted.
void PrintSection(FILE* stream, const TableEntryStruct* pstSecEntry, bool* pbResult) {
  const ListStruct* pstSection = static_cast<ListStruct*>(pstSecEntry->data);
  const bool bUnnamed = IsUnnamed(pstSecEntry);
  // The unnamed section is written only when it has keys. A named empty section still gets its
  // header, but no blank line after it.
  if (bUnnamed && StringTableSize(pstSection) == 0) return;
  if (!bUnnamed && std::fprintf(stream, "%c%s%c\n", '[', pstSecEntry->name, ']') < 0) *pbResult = false;
  if (!*pbResult || StringTableSize(pstSection) == 0) return;
  for (ListNodeStruct* pstKey = pstSection->firstNode; pstKey != nullptr && *pbResult; pstKey = pstKey->next) {
    const TableEntryStruct* pstEntry = static_cast<TableEntryStruct*>(pstKey->element);
    // A null value is written as "key=", which reads back as an empty string.
    const char* pszValue = pstEntry->data != nullptr ? static_cast<char*>(pstEntry->data) : "";
    if (std::fprintf(stream, "%s%c%s\n", pstEntry->name, '=', pszValue) < 0) *pbResult = false;
  }
  if (*pbResult && std::fprintf(stream, "\n") < 0) *pbResult = false;
}

}  // namespace

bool PrintIniFileToStream(FILE* stream, const ListStruct* ini) {
  FH_CHECK_INI(ini);
  FH_ASSERT(stream != nullptr);
  bool bResult = true;
  // Entries before the first header belong to the unnamed section on
  // reading, so it is written first wherever it stands in the object.
  for (int nPass = 0; nPass < 2; nPass++) {
    // With sections "net" and "" in that order, pass 0 prints "" and pass 1 prints "net".
    for (ListNodeStruct* pstNode = ini->firstNode; pstNode != nullptr; pstNode = pstNode->next) {
      const TableEntryStruct* pstSecEntry = static_cast<TableEntryStruct*>(pstNode->element);
      if (IsUnnamed(pstSecEntry) == (nPass == 0)) PrintSection(stream, pstSecEntry, &bResult);
    }
  }
  return bResult;
}

bool PrintIniFile(const ListStruct* ini) { return PrintIniFileToStream(stdout, ini); }

namespace {

// Adapter to the atomic writer's callback shape; the INI object travels as the context pointer.
bool PrintIniToFile(FILE* pFile, void* pCtx) { return PrintIniFileToStream(pFile, static_cast<const ListStruct*>(pCtx)); }

}  // namespace

bool SaveIniFile(const ListStruct* ini, const char* filename) {
  FH_CHECK_INI(ini);
  // An empty or null file name is refused before any temporary file is made.
  if (filename == nullptr || *filename == '\0') return false;
  // Replaced whole (through a link: its target); a new file is readable by
  // its owner only, as it may hold passwords.
  return WriteFileAtomicStream(filename, 0600, PrintIniToFile, const_cast<ListStruct*>(ini)) == 0;
}

// Counts keys over all sections; headers themselves are not counted.
int IniFileEntryCount(const ListStruct* ini) {
  FH_CHECK_INI(ini);
  int nCount = 0;
  for (ListNodeStruct* pstNode = ini->firstNode; pstNode != nullptr; pstNode = pstNode->next) {
    nCount += StringTableSize(static_cast<ListStruct*>(static_cast<TableEntryStruct*>(pstNode->element)->data));
  }
  return nCount;
}

void ClearIniFile(ListStruct* ini) {
  FH_CHECK_INI(ini);
  // Each section's string table and its table entry are freed first. ClearList then frees only the
  // nodes, leaving an empty, still usable INI object.
  for (ListNodeStruct* pstNode = ini->firstNode; pstNode != nullptr; pstNode = pstNode->next) {
    TableEntryStruct* pstEntry = static_cast<TableEntryStruct*>(pstNode->element);
    DisposeStringTable(static_cast<ListStruct*>(pstEntry->data));
    DisposeTableEntry(pstEntry);
  }
  ClearList(ini);
}

void DisposeIniFile(ListStruct* ini) {
  // Accepts null, so failure paths can dispose without checking.
  if (ini == nullptr) return;
  ClearIniFile(ini);
  DisposeList(ini);
}
