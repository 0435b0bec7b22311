/*
 * Checks the linked list, the name table and the string table of filehand through their public
 * calls, with plain integers cast to pointers as list elements. ExpectListInvariants walks a list
 * and compares what it finds with the stored count and tail after each change that could leave
 * them stale. The death tests rely on a failed check aborting with the text of its condition.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filehand/list.h"
#include "filehand/stable.h"
#include "filehand/table.h"

namespace {

// Elements are only compared by pointer value here, so small integers serve as distinct elements.
void* Elem(intptr_t n) { return reinterpret_cast<void*>(n); }

void ExpectListInvariants(const ListStruct* pstList) {
  int nCount = 0;
  const ListNodeStruct* pstLast = nullptr;
  for (const ListNodeStruct* p = pstList->firstNode; p != nullptr; p = p->next) {
    nCount++;
    pstLast = p;
  }
  EXPECT_EQ(nCount, pstList->elementCount);
  EXPECT_EQ(pstLast, pstList->lastNode);
  // An empty list has a null head and a count of 0; a non-empty one has neither.
  EXPECT_EQ(pstList->firstNode == nullptr, pstList->elementCount == 0);
}

TEST(List, RemovingTheLastElementKeepsAppendAtTheEnd) {
  ListStruct* pstList = NewList();
  for (intptr_t n = 1; n <= 3; n++) ASSERT_TRUE(AddElementToList(Elem(n), pstList));
  // Removing the tail must move lastNode back to element 2, or the next append would link after
  // the removed node.
  RemoveElementFromList(Elem(3), pstList);
  ExpectListInvariants(pstList);
  ASSERT_TRUE(AddElementToList(Elem(4), pstList));
  ExpectListInvariants(pstList);
  EXPECT_EQ(LastNode(pstList)->element, Elem(4));
  // 4 lands third, right after 2.
  EXPECT_EQ(FirstNode(pstList)->next->next->element, Elem(4));
  DisposeList(pstList);
}

TEST(List, RemoveTakesEveryNodeOfThatElement) {
  ListStruct* pstList = NewList();
  // Three copies of 7: at the head, in the middle and at the tail.
  for (intptr_t n : {7, 1, 7, 2, 7}) AddElementToList(Elem(n), pstList);
  RemoveElementFromList(Elem(7), pstList);
  ExpectListInvariants(pstList);
  ASSERT_EQ(ListSize(pstList), 2);
  EXPECT_EQ(FirstNode(pstList)->element, Elem(1));
  EXPECT_EQ(LastNode(pstList)->element, Elem(2));
  // Removing the last two leaves an empty list whose tail pointer is null as well.
  RemoveElementFromList(Elem(1), pstList);
  RemoveElementFromList(Elem(2), pstList);
  ExpectListInvariants(pstList);
  EXPECT_EQ(pstList->lastNode, nullptr);
  DisposeList(pstList);
}

TEST(List, UpdateAndSingleton) {
  ListStruct* pstList = NewSingletonList(Elem(5));
  ASSERT_EQ(ListSize(pstList), 1);
  // The callback's return replaces each element: 5 becomes 10.
  ListUpdateElements([](void* p) { return Elem(reinterpret_cast<intptr_t>(p) * 2); }, pstList);
  EXPECT_EQ(FirstNode(pstList)->element, Elem(10));
  ClearList(pstList);
  ExpectListInvariants(pstList);
  DisposeList(pstList);
}

TEST(ListDeathTest, NullListNamesTheCondition) {
  // The expected text is a regex, hence the escaped parentheses.
  EXPECT_DEATH(ListSize(nullptr), "\\(list\\) != nullptr");
  EXPECT_DEATH(FirstNode(NewList()), "elementCount > 0");
}

TEST(Table, NamesAreExactAndUnique) {
  ListStruct* pstTable = NewTable();
  int a = 1, b = 2, c = 3;
  ASSERT_TRUE(RegisterEntryInTable("Key", &a, pstTable));
  ASSERT_TRUE(RegisterEntryInTable("key", &b, pstTable));
  // The same name again replaces the value instead of adding an entry, so the size stays 3: Key,
  // key and the null name.
  ASSERT_TRUE(RegisterEntryInTable("Key", &c, pstTable));
  ASSERT_TRUE(RegisterEntryInTable(nullptr, &b, pstTable));
  EXPECT_EQ(TableSize(pstTable), 3);
  EXPECT_EQ(LookUpEntryInTable("Key", pstTable), &c);
  EXPECT_EQ(LookUpEntryInTable("key", pstTable), &b);
  EXPECT_EQ(LookUpEntryInTable(nullptr, pstTable), &b);
  // Lookup is case-sensitive: KEY matches neither Key nor key.
  EXPECT_EQ(LookUpEntryInTable("KEY", pstTable), nullptr);
  RemoveEntryFromTable("key", pstTable);
  EXPECT_EQ(TableSize(pstTable), 2);
  DisposeTable(pstTable);
}

TEST(StringTable, ReplacingAValueKeepsThePosition) {
  ListStruct* pstTable = NewStringTable();
  RegisterStringInTable("a", "1", pstTable);
  RegisterStringInTable("b", "2", pstTable);
  char szValue[] = "3";
  RegisterStringInTable("a", szValue, pstTable);
  // Changing the caller's array after registering leaves the stored 3 untouched.
  szValue[0] = 'x';  // the table holds its own copy
  EXPECT_STREQ(LookUpStringInTable("a", pstTable), "3");
  // Replacing a keeps its entry first, ahead of b.
  auto* pstFirst = static_cast<TableEntryStruct*>(FirstNode(pstTable)->element);
  EXPECT_STREQ(pstFirst->name, "a");
  RemoveStringFromTable("a", pstTable);
  EXPECT_EQ(LookUpStringInTable("a", pstTable), nullptr);
  EXPECT_EQ(StringTableSize(pstTable), 1);
  ClearStringTable(pstTable);
  EXPECT_EQ(StringTableSize(pstTable), 0);
  DisposeStringTable(pstTable);
}

}  // namespace
