// String tables: tables whose entries own a heap string.
#pragma once

#include "filehand/table.h"

ListStruct* NewStringTable();
int StringTableSize(const ListStruct* table);
char* LookUpStringInTable(const char* name, const ListStruct* table);
// Stores a copy of value, so the caller keeps its own string; false when memory runs out.
bool RegisterStringInTable(const char* name, const char* value, ListStruct* table);
void RemoveStringFromTable(const char* name, ListStruct* table);
void PrintStringTable(const ListStruct* table);
void ClearStringTable(ListStruct* table);
void DisposeStringTable(ListStruct* table);
// Frees the value string, then the name and the entry.
void DisposeStringTableEntry(TableEntryStruct* entry);
