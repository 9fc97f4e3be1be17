// The most-recent-first use list of the record and block caches: an intrusive
// doubly linked list through each entry's UsePrev/UseNext, with the cache's
// Head (most recent) and Tail (least recent).
#pragma once

namespace vdb {

template <class T>
void UseListUnlink(T*& Head, T*& Tail, T* X) {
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

}  // namespace vdb
