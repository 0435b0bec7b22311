/*
 * Builds string tables on the generic table, with each entry's data a heap copy of its value owned
 * by the entry. Registering a known name frees the old copy and stores the new one. Removal,
 * clearing and disposal free each value before the generic code frees the entry or list.
 */
#include "filehand/stable.h"

#include <cstdio>
#include <cstdlib>

#include "filehand/fhassert.h"
#include "filehand/pchar.h"

#define FH_CHECK_TABLE(t) FH_ASSERT((t) != nullptr && (t)->elementCount >= 0)

ListStruct* NewStringTable() { return NewTable(); }

int StringTableSize(const ListStruct* table) { return TableSize(table); }

char* LookUpStringInTable(const char* name, const ListStruct* table) {
  return static_cast<char*>(LookUpEntryInTable(name, table));
}

bool RegisterStringInTable(const char* name, const char* value, ListStruct* table) {
  FH_CHECK_TABLE(table);
  // The copy is made before the lookup, so running out of memory leaves any existing value
  // untouched; a null value stores null data.
  char* pszCopy = nullptr;
  if (value != nullptr) {
    pszCopy = MallocPChar(value);
    if (pszCopy == nullptr) return false;
  }
  TableEntryStruct* pstEntry = GetEntryInTable(name, table);
  if (pstEntry != nullptr) {
    // The old copy is freed, so a pointer earlier returned by LookUpStringInTable for this name no
    // longer points to valid memory.
    std::free(pstEntry->data);
    pstEntry->data = pszCopy;
    return true;
  }
  pstEntry = NewTableEntry(name, pszCopy);
  if (pstEntry == nullptr) {
    std::free(pszCopy);
    return false;
  }
  if (!AddElementToList(pstEntry, table)) {
    // The entry now owns pszCopy, so this frees the value, the name and the entry together.
    DisposeStringTableEntry(pstEntry);
    return false;
  }
  return true;
}

void RemoveStringFromTable(const char* name, ListStruct* table) {
  TableEntryStruct* pstEntry = GetEntryInTable(name, table);
  if (pstEntry == nullptr) return;
  RemoveElementFromList(pstEntry, table);
  DisposeStringTableEntry(pstEntry);
}

void PrintStringTable(const ListStruct* table) {
  FH_CHECK_TABLE(table);
  for (ListNodeStruct* pstNode = table->firstNode; pstNode != nullptr; pstNode = pstNode->next) {
    TableEntryStruct* pstEntry = static_cast<TableEntryStruct*>(pstNode->element);
    std::printf("%s=%s\n", pstEntry->name != nullptr ? pstEntry->name : "(null)",
                pstEntry->data != nullptr ? static_cast<char*>(pstEntry->data) : "(null)");
  }
}

void DisposeStringTableEntry(TableEntryStruct* entry) {
  if (entry == nullptr) return;
  std::free(entry->data);
  DisposeTableEntry(entry);
}

void ClearStringTable(ListStruct* table) {
  FH_CHECK_TABLE(table);
  for (ListNodeStruct* pstNode = table->firstNode; pstNode != nullptr; pstNode = pstNode->next) {
    // Each entry, with its name and value, is freed while the nodes still reach it; only then does
    // ClearList run.
    DisposeStringTableEntry(static_cast<TableEntryStruct*>(pstNode->element));
  }
  ClearList(table);
}

void DisposeStringTable(ListStruct* table) {
  ClearStringTable(table);
  DisposeList(table);
}
