// The most-recent-first use list of the record and block caches: an intrusive
// doubly linked list through each entry's UsePrev/UseNext, with the cache's
// Head (most recent) and Tail (least recent).
#pragma once

#include <cstddef>
#include <initializer_list>

#include "engine/base/invariant.h"

namespace vdb {

template <class T>
void UseListUnlink(T*& Head, T*& Tail, T* X) {
  // X is on this list or on none (a new entry, both links null): an entry of the other list has a neighbour
  // here that does not point back, or is that list's head or tail.
  VDB_INVARIANT(!X->UsePrev || X->UsePrev->UseNext == X, "a use-list entry's predecessor links back to it");
  VDB_INVARIANT(!X->UseNext || X->UseNext->UsePrev == X, "a use-list entry's successor links back to it");
  VDB_INVARIANT(X->UsePrev || !X->UseNext || Head == X, "an entry with no predecessor is the head of its list");
  VDB_INVARIANT(X->UseNext || !X->UsePrev || Tail == X, "an entry with no successor is the tail of its list");
  if (X->UsePrev)
    X->UsePrev->UseNext = X->UseNext;
  else if (Head == X)
    Head = X->UseNext;
  if (X->UseNext)
    X->UseNext->UsePrev = X->UsePrev;
  else if (Tail == X)
    Tail = X->UsePrev;
  X->UsePrev = X->UseNext = nullptr;
}

template <class T>
void UseListFront(T*& Head, T*& Tail, T* X) {
  if (Head == X) return;
  UseListUnlink(Head, Tail, X);
  X->UseNext = Head;
  if (Head) Head->UsePrev = X;
  Head = X;
  if (!Tail) Tail = X;
}

// The two use lists of one cache, clean and modified: every entry links both ways, lies on the list its
// OnModifiedList names, each tail is its list's last entry, and the two lists hold Count entries between them
// (each cached entry on exactly one list). O(entries), and nothing in a build without invariant checks: for the
// walks that empty or trim a cache, never for a single look-up.
template <class T>
void CheckUseLists(const T* CleanHead, const T* CleanTail, const T* ModifiedHead, const T* ModifiedTail, size_t Count) {
  if constexpr (kCheckInvariants) {
    size_t listed = 0;
    for (const bool modified : {false, true}) {
      const T* prev = nullptr;
      for (const T* x = modified ? ModifiedHead : CleanHead; x; prev = x, x = x->UseNext) {
        VDB_INVARIANT(x->UsePrev == prev, "a use list links both ways");
        VDB_INVARIANT(x->OnModifiedList == modified, "a cached entry lies on the use list its OnModifiedList names");
        VDB_INVARIANT(++listed <= Count, "the use lists hold no more entries than the cache");  // and no cycle
      }
      VDB_INVARIANT(prev == (modified ? ModifiedTail : CleanTail), "a use list's tail is its last entry");
    }
    VDB_INVARIANT(listed == Count, "every cached entry is on one of the cache's two use lists");
  }
}

}  // namespace vdb
