// A set of record numbers, one bit per record, and the pool that recycles such sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vdb {

// TRecordsBitmap holds the records 1 to RecordCount of a table as bits: record n is bit (n - 1) mod 32 of word
// (n - 1) div 32, the lowest bit first.
//
// Invariants:
//  1. Capacity (bytes allocated for Bits) is a multiple of 16 below 256 bytes and of 256 from there on, and never
//     shrinks while RecordCount > 0; a size of 0 or less frees the buffer. A server keeps a few bitmaps per open
//     table, so a table of a few records pays a few bytes for each, not 256.
//  2. WordCount = RoundedCount / 32 words are in use and lie within the capacity.
//  3. Bits beyond RecordCount in the last word carry no meaning: counts and searches stop at RecordCount.
// A bitmap belongs to one owner and is used by one thread at a time; it takes no locks.
class TRecordsBitmap {
 public:
  TRecordsBitmap() = default;
  TRecordsBitmap(const TRecordsBitmap&) = delete;
  TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

  void SetRecordCount(int32_t n);
  int32_t RecordCount() const { return RecordCount_; }
  int32_t WordCount() const { return WordCount_; }
  int32_t Capacity() const { return Capacity_; }

  // REQUIRES: 1 <= n <= RecordCount (out-of-range numbers are ignored / report false).
  bool Contains(int32_t n) const { return n >= 1 && n <= RecordCount_ && (Bits_[(n - 1) >> 5] >> ((n - 1) & 31)) & 1u; }
  void Include(int32_t n) {
    if (n >= 1 && n <= RecordCount_) Bits_[(n - 1) >> 5] |= 1u << ((n - 1) & 31);
  }
  void Exclude(int32_t n) {
    if (n >= 1 && n <= RecordCount_) Bits_[(n - 1) >> 5] &= ~(1u << ((n - 1) & 31));
  }

  void Clear();  // every allocated bit 0
  void Fill();   // every allocated bit 1
  void Assign(const TRecordsBitmap& Other);
  // Word by word over this bitmap's WordCount; words the other bitmap lacks count as 0.
  void IntersectWith(const TRecordsBitmap& Other);
  void UnionWith(const TRecordsBitmap& Other);
  void Invert();

  int32_t CountSet() const;
  bool Any() const;                         // some record's bit is set (stops at the first one)
  int32_t CountSetBefore(int32_t n) const;  // set bits among records 1 to n - 1

  // Moves from record Position to the Steps-th member after it (before it for FindPrior). Position is only ever
  // set to a member; Moved counts the steps made (decreases for FindPrior). False when the end came first.
  bool FindNext(int32_t& Position, int32_t Steps, int32_t& Moved) const;
  bool FindPrior(int32_t& Position, int32_t Steps, int32_t& Moved) const;

  const uint32_t* Words() const { return Bits_.get(); }

 private:
  std::unique_ptr<uint32_t[]> Bits_;
  int32_t Capacity_ = 0;  // bytes allocated
  int32_t RecordCount_ = 0;
  int32_t RoundedCount_ = 0;  // RecordCount rounded up to a multiple of 32
  int32_t WordCount_ = 0;
};

// TRecordsBitmapStack keeps up to 64 idle bitmaps for reuse. Shared by all threads: Lock_ guards Idle_ and is
// taken for each get and release (it is a leaf lock: nothing else is locked while it is held).
class TRecordsBitmapStack {
 public:
  static constexpr size_t kMaxIdle = 64;

  // A cleared bitmap: a recycled one (keeping its size) or a new one of size 0.
  std::unique_ptr<TRecordsBitmap> GetBitmap();
  // Gives the bitmap back (destroying it when 64 are held already) and clears the caller's reference.
  void ReleaseBitmap(std::unique_ptr<TRecordsBitmap>& Bitmap);
  size_t IdleCount();

 private:
  std::mutex Lock_;
  std::vector<std::unique_ptr<TRecordsBitmap>> Idle_;  // guarded by Lock_
};

// The engine-wide bitmap pool.
TRecordsBitmapStack& BitmapPool();

}  // namespace vdb
