// TVisibleKeyList: a sparse view's records in index order, as the cursor's
// navigation walks them instead of every key of the index.
//
// The list holds the key of each visible record (KeyLength bytes, one after
// another in one buffer) and is valid for the view stamp it was built for;
// the navigation builds it again when the view or the order moved on. The
// hint is the entry the last step stood on: checked before use, never
// trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vdb {

class TVisibleKeyList {
 public:
  struct TEntry {
    uint32_t Offset = 0;  // of the key in the list's key bytes
    int32_t Record = 0;
  };

  bool IsFor(int64_t ViewStamp) const { return Stamp_ == ViewStamp; }
  // Replaces the list. REQUIRES: Entries sorted by their keys in KeyBytes.
  void Assign(std::vector<TEntry> Entries, std::vector<uint8_t> KeyBytes, int64_t ViewStamp) {
    Entries_ = std::move(Entries);
    KeyBytes_ = std::move(KeyBytes);
    Stamp_ = ViewStamp;
  }
  const std::vector<TEntry>& Entries() const { return Entries_; }
  const uint8_t* KeyOf(const TEntry& Entry) const { return KeyBytes_.data() + Entry.Offset; }
  size_t Hint() const { return Hint_; }
  void SetHint(size_t Index) { Hint_ = Index; }

 private:
  std::vector<TEntry> Entries_;
  std::vector<uint8_t> KeyBytes_;
  int64_t Stamp_ = -1;  // no view stamp is negative
  size_t Hint_ = 0;
};

}  // namespace vdb
