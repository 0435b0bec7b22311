/*
 * Keeps named entries in a list, found by a linear walk in insertion order. An entry owns a heap
 * copy of its name but only points at its data, and no function here frees data. GetEntryInTable
 * is the one lookup behind registration, removal and LookUpEntryInTable. NewTableEntry and
 * TableNamesEqual are shared with the string table.
 */
#include "filehand/table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filehand/fhassert.h"
#include "filehand/pchar.h"

#define FH_CHECK_TABLE(t) FH_ASSERT((t) != nullptr && (t)->elementCount >= 0)

bool TableNamesEqual(const char* a, const char* b) {
  // Two nulls are equal, and a null never equals a name, so null works as one more distinct key.
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

TableEntryStruct* NewTableEntry(const char* name, void* data) {
  // A null name is stored as null rather than copied; if the copy fails, the half-built entry is
  // freed and null returned.
  TableEntryStruct* pstEntry = static_cast<TableEntryStruct*>(std::malloc(sizeof(TableEntryStruct)));
  if (pstEntry == nullptr) return nullptr;
  pstEntry->name = nullptr;
  if (name != nullptr) {
    pstEntry->name = MallocPChar(name);
    if (pstEntry->name == nullptr) {
      std::free(pstEntry);
      return nullptr;
    }
  }
  pstEntry->data = data;
  return pstEntry;
}

ListStruct* NewTable() { return NewList(); }

int TableSize(const ListStruct* table) {
  FH_CHECK_TABLE(table);
  return table->elementCount;
}

TableEntryStruct* GetEntryInTable(const char* name, const ListStruct* table) {
  FH_CHECK_TABLE(table);
  // Names are compared from the first node until the first match, so lookup cost grows with the
  // entry count.
  for (ListNodeStruct* pstNode = table->firstNode; pstNode != nullptr; pstNode = pstNode->next) {
    TableEntryStruct* pstEntry = static_cast<TableEntryStruct*>(pstNode->element);
    if (TableNamesEqual(pstEntry->name, name)) return pstEntry;
  }
  return nullptr;
}

void* LookUpEntryInTable(const char* name, const ListStruct* table) {
  TableEntryStruct* pstEntry = GetEntryInTable(name, table);
  // Null here does not tell a missing name from an entry holding null data; GetEntryInTable tells
  // them apart.
  return pstEntry == nullptr ? nullptr : pstEntry->data;
}

bool RegisterEntryInTable(const char* name, void* data, ListStruct* table) {
  FH_CHECK_TABLE(table);
  TableEntryStruct* pstEntry = GetEntryInTable(name, table);
  if (pstEntry != nullptr) {
    // A known name only gets its data pointer replaced; the old data is not freed and the entry
    // keeps its place.
    pstEntry->data = data;
    return true;
  }
  pstEntry = NewTableEntry(name, data);
  if (pstEntry == nullptr) return false;
  // If the list refuses the entry, the entry and its name copy are freed, leaving the table as it
  // was.
  if (!AddElementToList(pstEntry, table)) {
    DisposeTableEntry(pstEntry);
    return false;
  }
  return true;
}

void RemoveEntryFromTable(const char* name, ListStruct* table) {
  TableEntryStruct* pstEntry = GetEntryInTable(name, table);
  if (pstEntry == nullptr) return;
  // The entry is unlinked before it is freed; its data is left to the caller.
  RemoveElementFromList(pstEntry, table);
  DisposeTableEntry(pstEntry);
}

void TraverseTable(tpfnTableVisit function, ListStruct* table) {
  FH_CHECK_TABLE(table);
  FH_ASSERT(function != nullptr);
  for (ListNodeStruct* pstNode = table->firstNode; pstNode != nullptr; pstNode = pstNode->next) {
    function(static_cast<TableEntryStruct*>(pstNode->element)->data);
  }
}

void UpdateTable(tpfnTableUpdate function, ListStruct* table) {
  FH_CHECK_TABLE(table);
  FH_ASSERT(function != nullptr);
  for (ListNodeStruct* pstNode = table->firstNode; pstNode != nullptr; pstNode = pstNode->next) {
    TableEntryStruct* pstEntry = static_cast<TableEntryStruct*>(pstNode->element);
    // The return value replaces each data pointer, so the function must return the old pointer to
    // leave an entry unchanged.
    pstEntry->data = function(pstEntry->data);
  }
}

void PrintTable(const ListStruct* table) {
  FH_CHECK_TABLE(table);
  for (ListNodeStruct* pstNode = table->firstNode; pstNode != nullptr; pstNode = pstNode->next) {
    TableEntryStruct* pstEntry = static_cast<TableEntryStruct*>(pstNode->element);
    std::printf("%s=%p\n", pstEntry->name != nullptr ? pstEntry->name : "(null)", pstEntry->data);
  }
}

void ClearTable(ListStruct* table) {
  FH_CHECK_TABLE(table);
  // Unlike DisposeTable, no entry is freed here before ClearList runs.
  ClearList(table);
}

void DisposeTableEntry(TableEntryStruct* entry) {
  if (entry == nullptr) return;
  std::free(entry->name);
  std::free(entry);
}

void DisposeTable(ListStruct* table) {
  FH_CHECK_TABLE(table);
  for (ListNodeStruct* pstNode = table->firstNode; pstNode != nullptr; pstNode = pstNode->next) {
    // Each entry and its name copy are freed while the nodes still reach them, then the list goes.
    DisposeTableEntry(static_cast<TableEntryStruct*>(pstNode->element));
  }
  DisposeList(table);
}
