// TSlotKeyBuffer: keys of a non-unique index slot waiting for the slot's tree, so that appends in random key
// order reach the tree sorted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/invariant.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key.h"

namespace vdb {

// The slot's TPendingKeys (owned by the index file). An append of a table held exclusively puts the key of a
// non-unique slot here instead of into the tree: such a slot never refuses a key, and its keys are distinct
// (the row id ends them). The file merges the keys, sorted, before anything reads the slot's tree or writes
// its pages, so every reader sees all of them; sorted, consecutive keys share their leaf and its path, where
// keys in arrival order would each fetch a leaf of their own. Keys are kept in arrival order, so a failed post
// can cut its keys off again (Truncate).
class TSlotKeyBuffer final : public TPendingKeys {
 public:
  // The keys of a buffer that holds this many bytes are merged before it takes more.
  static constexpr size_t kMaxBytes = size_t(4) << 20;

  explicit TSlotKeyBuffer(const TIndexKeyDef& Def) : Def_(Def) {}
  const TIndexKeyDef& Def() const { return Def_; }
  // Def orders keys exactly as this buffer's definition does (same slot, length, fields, directions, locale).
  bool SameOrder(const TIndexKeyDef& Def) const;
  bool Full() const { return Keys_.size() >= kMaxBytes; }
  size_t Count() const override { return Records_.size(); }
  // REQUIRES: Key holds Def().KeyLength bytes, a key not yet in the tree or the buffer.
  void Add(const uint8_t* Key, int32_t RecordNumber) {
    Keys_.insert(Keys_.end(), Key, Key + Def_.KeyLength);
    Records_.push_back(RecordNumber);
    VDB_INVARIANT(Keys_.size() == Records_.size() * Def_.KeyLength, "every waiting key has its record number");
  }
  void Merge(TIndexFile& File) override;
  void Truncate(size_t Keep) override;

 private:
  TIndexKeyDef Def_;
  std::vector<uint8_t> Keys_;     // KeyLength bytes per key, in arrival order
  std::vector<int32_t> Records_;  // the record number of each key
};

}  // namespace vdb
