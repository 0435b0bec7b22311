// Tables: lists of named entries in insertion order; names are unique
// (exact byte comparison, a null name matches only a null name).
#pragma once

#include "filehand/list.h"

struct TableEntryStruct {
  char* name;  // heap copy owned by the entry
  void* data;  // foreign pointer (plain table) or owned string (string table)
};

typedef void (*tpfnTableVisit)(void* data);
typedef void* (*tpfnTableUpdate)(void* data);

ListStruct* NewTable();
int TableSize(const ListStruct* table);
TableEntryStruct* GetEntryInTable(const char* name, const ListStruct* table);
void* LookUpEntryInTable(const char* name, const ListStruct* table);
bool RegisterEntryInTable(const char* name, void* data, ListStruct* table);
void RemoveEntryFromTable(const char* name, ListStruct* table);
void TraverseTable(tpfnTableVisit function, ListStruct* table);
void UpdateTable(tpfnTableUpdate function, ListStruct* table);
void PrintTable(const ListStruct* table);
void ClearTable(ListStruct* table);
void DisposeTable(ListStruct* table);
void DisposeTableEntry(TableEntryStruct* entry);

// Shared with the string table: a new entry holding a copy of the name.
TableEntryStruct* NewTableEntry(const char* name, void* data);
bool TableNamesEqual(const char* a, const char* b);
