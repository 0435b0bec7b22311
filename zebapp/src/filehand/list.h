// Singly linked list of foreign element pointers.
#pragma once

struct ListNodeStruct {
  void* element;  // not owned by the list
  ListNodeStruct* next;
};

struct ListStruct {
  int elementCount;
  ListNodeStruct* firstNode;  // null exactly when elementCount is 0
  ListNodeStruct* lastNode;   // the node whose next is null
};

typedef void (*tpfnListVisit)(void* element);
typedef void* (*tpfnListUpdate)(void* element);

ListStruct* NewList();
ListStruct* NewSingletonList(void* element);
ListNodeStruct* NewListNode(void* element);
bool AddElementToList(void* element, ListStruct* list);
void RemoveElementFromList(void* element, ListStruct* list);
void ClearList(ListStruct* list);
void DisposeList(ListStruct* list);
int ListSize(const ListStruct* list);
ListNodeStruct* FirstNode(const ListStruct* list);
ListNodeStruct* LastNode(const ListStruct* list);
void ListTraverseElements(tpfnListVisit function, ListStruct* list);
void ListUpdateElements(tpfnListUpdate function, ListStruct* list);
