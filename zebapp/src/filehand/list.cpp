/*
 * Manages singly linked lists of malloc'd nodes that point at elements the list never frees.
 * Appending goes through lastNode in constant time. Removal walks from firstNode while keeping the
 * predecessor. ClearList and DisposeList free only the nodes and the list header. Every call on an
 * existing list first asserts a non-null list with a non-negative count and aborts otherwise.
 * Allocation failures come back as nullptr or false.
 */
#include "filehand/list.h"

#include <cstdlib>

#include "filehand/fhassert.h"

#define FH_CHECK_LIST(l) FH_ASSERT((l) != nullptr && (l)->elementCount >= 0)

ListStruct* NewList() {
  ListStruct* pstList = static_cast<ListStruct*>(std::malloc(sizeof(ListStruct)));
  if (pstList == nullptr) return nullptr;
  pstList->elementCount = 0;
  pstList->firstNode = nullptr;
  pstList->lastNode = nullptr;
  return pstList;
}

ListStruct* NewSingletonList(void* element) {
  ListStruct* pstList = NewList();
  if (pstList == nullptr) return nullptr;
  // When the append fails, the new empty list is disposed, so the caller gets nullptr and nothing
  // leaks.
  if (!AddElementToList(element, pstList)) {
    DisposeList(pstList);
    return nullptr;
  }
  return pstList;
}

ListNodeStruct* NewListNode(void* element) {
  ListNodeStruct* pstNode = static_cast<ListNodeStruct*>(std::malloc(sizeof(ListNodeStruct)));
  if (pstNode == nullptr) return nullptr;
  pstNode->element = element;
  pstNode->next = nullptr;
  return pstNode;
}

bool AddElementToList(void* element, ListStruct* list) {
  FH_CHECK_LIST(list);
  ListNodeStruct* pstNode = NewListNode(element);
  if (pstNode == nullptr) return false;
  // In an empty list lastNode is null, so the new node becomes the first as well.
  if (list->lastNode == nullptr) {
    list->firstNode = pstNode;
  } else {
    list->lastNode->next = pstNode;
  }
  list->lastNode = pstNode;
  list->elementCount++;
  return true;
}

// Removes every node holding this pointer, not only the first. For example, elements A, B, A minus
// A leave B with a count of 1.
void RemoveElementFromList(void* element, ListStruct* list) {
  FH_CHECK_LIST(list);
  ListNodeStruct* pstPrev = nullptr;
  ListNodeStruct* pstNode = list->firstNode;
  while (pstNode != nullptr) {
    ListNodeStruct* pstNext = pstNode->next;
    if (pstNode->element == element) {
      if (pstPrev == nullptr) {
        list->firstNode = pstNext;
      } else {
        pstPrev->next = pstNext;
      }
      // When the tail goes, its predecessor becomes lastNode, or null for a list now empty, so
      // later appends link correctly.
      if (list->lastNode == pstNode) list->lastNode = pstPrev;
      std::free(pstNode);
      list->elementCount--;
    } else {
      pstPrev = pstNode;
    }
    pstNode = pstNext;
  }
}

void ClearList(ListStruct* list) {
  FH_CHECK_LIST(list);
  ListNodeStruct* pstNode = list->firstNode;
  while (pstNode != nullptr) {
    ListNodeStruct* pstNext = pstNode->next;
    std::free(pstNode);
    pstNode = pstNext;
  }
  list->firstNode = nullptr;
  list->lastNode = nullptr;
  list->elementCount = 0;
}

void DisposeList(ListStruct* list) {
  FH_CHECK_LIST(list);
  ClearList(list);
  std::free(list);
}

int ListSize(const ListStruct* list) {
  FH_CHECK_LIST(list);
  return list->elementCount;
}

ListNodeStruct* FirstNode(const ListStruct* list) {
  FH_CHECK_LIST(list);
  // Asserts instead of returning null, so callers must check ListSize first.
  FH_ASSERT(list->elementCount > 0);
  return list->firstNode;
}

ListNodeStruct* LastNode(const ListStruct* list) {
  FH_CHECK_LIST(list);
  FH_ASSERT(list->elementCount > 0);
  return list->lastNode;
}

void ListTraverseElements(tpfnListVisit function, ListStruct* list) {
  FH_CHECK_LIST(list);
  FH_ASSERT(function != nullptr);
  for (ListNodeStruct* pstNode = list->firstNode; pstNode != nullptr; pstNode = pstNode->next) {
    function(pstNode->element);
  }
}

void ListUpdateElements(tpfnListUpdate function, ListStruct* list) {
  FH_CHECK_LIST(list);
  FH_ASSERT(function != nullptr);
  for (ListNodeStruct* pstNode = list->firstNode; pstNode != nullptr; pstNode = pstNode->next) {
    // Each element is replaced by the function's return value; the old pointer is not freed here.
    pstNode->element = function(pstNode->element);
  }
}
