// Merges the waiting keys of a non-unique slot into its tree in key order.
#include "engine/index/slot_key_buffer.h"

#include <algorithm>
#include <numeric>

#include "engine/index/index_tree.h"

namespace vdb {

// Waiting keys lie end to end in one byte array, with their record numbers in a parallel array, so
// key i starts at i * KeyLength. SameOrder compares the definition fields that shape or order such
// keys, Truncate shortens both arrays together, and Merge empties them into the tree.
bool TSlotKeyBuffer::SameOrder(const TIndexKeyDef& Def) const {
  const TIndexKeyDef& d = Def_;
  if (d.Slot != Def.Slot || d.KeyLength != Def.KeyLength || d.IndexFieldCount != Def.IndexFieldCount ||
      d.Descending != Def.Descending || d.CaseInsensitive != Def.CaseInsensitive || d.Unique != Def.Unique ||
      d.LocaleId != Def.LocaleId || d.Compression != Def.Compression || d.NoKeyCounts != Def.NoKeyCounts)
    return false;
  for (int32_t i = 0; i < d.IndexFieldCount && i < kMaxKeyFields; ++i) {
    const TKeyField& a = d.Fields[i];
    const TKeyField& b = Def.Fields[i];
    if (d.FieldDescending[i] != Def.FieldDescending[i] || a.FieldNumber != b.FieldNumber || a.DataType != b.DataType ||
        a.SubType != b.SubType || a.StorageSize != b.StorageSize)
      return false;
  }
  return true;
}

void TSlotKeyBuffer::Truncate(size_t Keep) {
  // Without this return, a larger Keep would make resize append zero-filled keys and records.
  if (Keep >= Records_.size()) return;
  Records_.resize(Keep);
  // Keys_ counts bytes, not keys: keeping 2 keys of 36 bytes leaves 72.
  Keys_.resize(Keep * Def_.KeyLength);
}

void TSlotKeyBuffer::Merge(TIndexFile& File) {
  // The buffer is empty from here on, also when an insert fails.
  std::vector<uint8_t> keys;
  std::vector<int32_t> records;
  keys.swap(Keys_);
  records.swap(Records_);
  if (records.empty()) return;
  const size_t kl = Def_.KeyLength;
  std::vector<uint32_t> order(records.size());
  std::iota(order.begin(), order.end(), 0u);
  const uint8_t* base = keys.data();
  // Sorts positions, not keys, so each key stays paired with its record: order {2, 0, 1} inserts
  // key 2 with records[2] first.
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return Def_.CompareKeys(base + a * kl, base + b * kl, int32_t(kl)) < 0; });
  TIndexTree tree(File, Def_, nullptr);
  for (uint32_t i : order) tree.InsertSortedKey(base + i * kl, records[i]);
  tree.EndSortedInsert();
}

}  // namespace vdb
