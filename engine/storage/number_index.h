// TNumberIndex: the cached objects of one cache by their number (record or page
// number), for look-ups that cost a probe or two whatever the cache holds.
//
// Linear probing over a power-of-two table kept at most half full; number 0
// marks a free entry (record, block and page numbers start at 1). Erasing
// closes the gap it leaves, so there are no tombstones and a look-up never
// walks further than the probe run of its home entry. The table doubles when
// it would pass half full and is let go when the last object leaves, so an
// idle cache keeps no table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdb {

template <class T>
class TNumberIndex {
 public:
  size_t Count() const { return Count_; }
  bool Empty() const { return Count_ == 0; }

  T* Find(int32_t Number) const {
    if (Count_ == 0) return nullptr;
    const size_t mask = Table_.size() - 1;
    for (size_t i = Home(Number);; i = (i + 1) & mask) {
      const TEntry& e = Table_[i];
      if (e.Number == Number) return e.Item;
      if (e.Number == 0) return nullptr;
    }
  }

  // REQUIRES: Number > 0 and not in the index.
  void Place(int32_t Number, T* Item) {
    if ((Count_ + 1) * 2 > Table_.size()) Rehash(Table_.empty() ? 64 : Table_.size() * 2);
    PlaceUnchecked(Number, Item);
    ++Count_;
  }

  // REQUIRES: Number is in the index.
  void Erase(int32_t Number) {
    const size_t mask = Table_.size() - 1;
    size_t i = Home(Number);
    while (Table_[i].Number != Number) i = (i + 1) & mask;
    // Close the gap: a later entry of the probe run moves into it unless its
    // home lies between the gap and itself.
    for (size_t j = (i + 1) & mask; Table_[j].Number != 0; j = (j + 1) & mask) {
      const size_t h = Home(Table_[j].Number);
      const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (!stays) {
        Table_[i] = Table_[j];
        i = j;
      }
    }
    Table_[i] = TEntry{};
    if (--Count_ == 0) Clear();
  }

  void Clear() {
    std::vector<TEntry>().swap(Table_);
    Count_ = 0;
  }

 private:
  struct TEntry {
    int32_t Number = 0;
    T* Item = nullptr;
  };
  // The high bits of a Fibonacci product: numbers of any stride spread.
  size_t Home(int32_t Number) const { return size_t((uint32_t(Number) * 2654435769u) >> Shift_); }
  void PlaceUnchecked(int32_t Number, T* Item) {
    const size_t mask = Table_.size() - 1;
    size_t i = Home(Number);
    while (Table_[i].Number != 0) i = (i + 1) & mask;
    Table_[i] = TEntry{Number, Item};
  }
  void Rehash(size_t Size) {
    std::vector<TEntry> old;
    old.swap(Table_);
    Table_.assign(Size, TEntry{});
    Shift_ = 32;
    for (size_t n = Size; n > 1; n >>= 1) --Shift_;
    for (const TEntry& e : old)
      if (e.Number != 0) PlaceUnchecked(e.Number, e.Item);
  }

  std::vector<TEntry> Table_;
  size_t Count_ = 0;
  uint32_t Shift_ = 32;  // 32 - log2(Table_.size())
};

}  // namespace vdb
