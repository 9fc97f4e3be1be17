/*
 * Builds a clean and a modified use list, breaks them in one way per case and expects the process
 * to die with the message of the invariant that notices it. It is compiled only with
 * VDB_CHECK_INVARIANTS.
 */
#include "engine/storage/use_list.h"

#include <gtest/gtest.h>

namespace vdb {
namespace {

#ifdef VDB_CHECK_INVARIANTS

struct TEntry {
  TEntry* UsePrev = nullptr;
  TEntry* UseNext = nullptr;
  bool OnModifiedList = false;
};

// Two clean entries and two modified ones, most recent first: A B | C D.
struct TTwoLists {
  TEntry A, B, C{nullptr, nullptr, true}, D{nullptr, nullptr, true};
  TEntry *CleanHead = nullptr, *CleanTail = nullptr, *ModifiedHead = nullptr, *ModifiedTail = nullptr;
  // Each entry goes to the front, so the least recent is added first: B, then A, gives A B.
  TTwoLists() {
    UseListFront(CleanHead, CleanTail, &B);
    UseListFront(CleanHead, CleanTail, &A);
    UseListFront(ModifiedHead, ModifiedTail, &D);
    UseListFront(ModifiedHead, ModifiedTail, &C);
  }
  void Check(size_t Count) const { CheckUseLists(CleanHead, CleanTail, ModifiedHead, ModifiedTail, Count); }
};

TEST(UseListDeathTest, ACacheWhoseListsDisagreeWithItStops) {
  struct Case {
    const char* Name;
    void (*Break)(TTwoLists&);
    const char* Message;
  };
  const Case cases[] = {
      {"unlinked from the other list", [](TTwoLists& l) { UseListUnlink(l.CleanHead, l.CleanTail, &l.C); },
       "no predecessor is the head of its list"},
      {"a count the lists do not hold", [](TTwoLists& l) { l.Check(5); }, "every cached entry is on one of"},
      {"an entry on the list its flag does not name",
       [](TTwoLists& l) {
         l.D.OnModifiedList = false;
         l.Check(4);
       },
       "lies on the use list its OnModifiedList names"},
      {"a list that loops",
       [](TTwoLists& l) {
         // B is the clean tail; the walk comes to A again with B before it, while A's UsePrev is
         // null, so the link check stops it before the count does.
         l.B.UseNext = &l.A;
         l.Check(4);
       },
       "links both ways"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTwoLists lists;
    // The lists must pass whole first, so that the death comes from Break.
    lists.Check(4);
    EXPECT_DEATH(c.Break(lists), c.Message);
  }
}

#endif

}  // namespace
}  // namespace vdb
