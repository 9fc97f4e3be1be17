// One page of an index file in memory (TPage), its encoding to and from the 4096 bytes on file, and the pool of
// idle page objects (TPageStack).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vdb {

class TIndexFile;

constexpr int32_t kIndexPageSize = 4096;
constexpr int32_t kPageHeaderSize = 13;
constexpr int32_t kPageDataSize = kIndexPageSize - kPageHeaderSize;  // 4083
constexpr int32_t kTextSlot = 32;
constexpr int32_t kSlotIndexSlot = 31;

// Leaf compression of a slot (bit flags): leading bytes shared with the previous key, trailing zeros.
enum : uint8_t { kCompressNone = 0, kCompressPrefix = 1, kCompressZeros = 2, kCompressBoth = 3 };

enum TPageType : uint8_t { ptRootNode = 0, ptNode = 1, ptLeaf = 2, ptRootLeaf = 3, ptParameterPage = 4 };

// What a page needs to know of its slot to lay out its entries.
struct TPageFormat {
  uint8_t Slot = 0;
  uint16_t KeyLength = 0;
  bool Descending = false;
  bool Unique = false;
  bool NoKeyCounts = false;  // also true for the text slot
  uint8_t Compression = kCompressNone;
};

// TPage: entries live in memory at a fixed stride per page kind:
//   compressed leaf   key (KeyLength) | A (4) | B (4) | PrefixLength (1) | ZeroSuffixLength (1)
//   interior          key (KeyLength) | A (4) | B (4)
//   other leaves      key (KeyLength) | A (4)
// A is the child page of an interior entry or the record number of a leaf entry; B is the interior entry's
// SubtreeKeyCount (0 for a leaf). PrefixLength and ZeroSuffixLength are kept current for compressed leaves, so
// that UsedBytes (the encoded size of the entries) is always exact and a split knows when a page fits. An
// uncompressed leaf and an interior page with counts lie in memory as on file, so they decode and encode in
// one copy. A page changes between these kinds only while it holds no entries.
// Entry positions count from 1. A page may hold one entry more than fits until it is split.
// Order_ maps entry position i to its record in the buffer (Order_[i - 1]). The records of a compressed leaf
// (up to ~800 entries) are kept densely in no particular order, so that inserting or removing an entry shifts
// two-byte numbers instead of whole entries; other pages keep their records in position order (Order_ the
// identity), which keeps a search's last probes close together in memory.
// A parameter page keeps its 4083 raw bytes in the entry buffer.
class TPage {
 public:
  TIndexFile* Owner = nullptr;
  bool Modified = false;
  int16_t PinCount = 0;
  int32_t PageNumber = 0;
  int32_t UsedBytes = 0;  // exact encoded entry bytes of a compressed leaf
  int32_t EntryCount = 0;
  TPageFormat Format;
  int32_t PrevPage = 0;
  int32_t NextPage = 0;
  uint8_t PageType = ptRootNode;
  bool Freed = false;
  bool Referenced = false;      // used again since it last moved to the front of the use list
  bool EmptyOnFile = false;     // the page as read had no entries (checked when a free page is reused)
  bool Detached = false;        // dropped from its cache while pinned: freed by its last release
  bool OnModifiedList = false;  // which of its slot cache's two use lists links it
  TPage* UsePrev = nullptr;     // its cache use list, most recent first
  TPage* UseNext = nullptr;

  // Resets the page to an empty one of the given slot format (no entries, no links, not freed, not modified).
  void Reset(const TPageFormat& format);

  bool IsLeaf() const { return PageType == ptLeaf || PageType == ptRootLeaf; }
  bool IsInterior() const { return PageType == ptRootNode || PageType == ptNode; }
  bool IsRoot() const { return PageType == ptRootNode || PageType == ptRootLeaf; }
  bool IsCompressedLeaf() const { return IsLeaf() && Format.Compression != kCompressNone; }
  int32_t Stride() const { return Format.KeyLength + (IsCompressedLeaf() ? 10 : IsLeaf() ? 4 : 8); }

  // Entries a page of this kind holds at most (interior pages and uncompressed leaves).
  int32_t Capacity() const;
  // More entries (or encoded bytes) than a page on file can take.
  bool Overfull() const;
  // Fewer entries than capacity div 2 (interior pages and uncompressed leaves; compressed leaves never are).
  bool Underfull() const { return !IsCompressedLeaf() && EntryCount < Capacity() / 2; }

  // Only compressed leaves go through the position table: other pages keep it the identity, and reading it
  // would cost a search a dependent load per probe.
  uint8_t* Key(int32_t i) { return Data_.data() + Record(i) * Stride(); }
  const uint8_t* Key(int32_t i) const { return Data_.data() + Record(i) * Stride(); }
  // Asks the memory system for the position table ahead of a search of a compressed leaf.
  void PrefetchOrder() const {
    if (!IsCompressedLeaf()) return;
    const char* p = reinterpret_cast<const char*>(Order_.data());
    for (int32_t b = 0; b < EntryCount * 2; b += 64) __builtin_prefetch(p + b);
  }
  // Entry i's numbers: a leaf's record number; an interior page's child page
  // and the count of keys below that child (0 in a leaf).
  int32_t RecordNumber(int32_t i) const { return A(i); }
  int32_t ChildPage(int32_t i) const { return A(i); }
  int32_t SubtreeCount(int32_t i) const { return B(i); }
  void SetChildPage(int32_t i, int32_t v) { SetA(i, v); }
  void SetSubtreeCount(int32_t i, int32_t v) { SetB(i, v); }

  // Inserts (key, a, b) as entry After + 1.
  void InsertEntry(int32_t After, const uint8_t* key, int32_t a, int32_t b);
  void RemoveEntry(int32_t i);
  // Replaces the key of entry i (interior separators).
  void SetKey(int32_t i, const uint8_t* key);
  // Moves the last Count entries of this page to the front of Target.
  void MoveTailTo(TPage& Target, int32_t Count);
  // Moves the first Count entries of this page to the end of Target.
  void MoveHeadTo(TPage& Target, int32_t Count);
  // Sum of the entries' B values: the key count below an interior page.
  int64_t SubtreeKeys() const;
  // Key count of the page: EntryCount for a leaf, the sum of B for an interior page.
  int64_t KeyCount() const { return IsLeaf() ? EntryCount : SubtreeKeys(); }

  // Raw bytes of a parameter page (kPageDataSize of them).
  uint8_t* ParameterData();

  // Fills the page from 4096 bytes read from file. With HeaderOnly the entries are left empty. Returns 0, or
  // -8965 when the bytes cannot be a page of this slot (bad type, count beyond capacity, entries running past
  // the page, a prefix longer than the previous key, a zero run longer than the key).
  int32_t Decode(const uint8_t* raw, bool HeaderOnly);
  // Writes the page as 4096 bytes. Returns 0, or -8965 when the entries do not fit.
  int32_t Encode(uint8_t* raw) const;

  // Checks what the page keeps of itself, in builds with invariant checks (nothing elsewhere): at most one entry
  // more than fits (until the split), and for a compressed leaf the position table a permutation of the
  // records, each entry's lengths a valid encoding of its key (Encode writes the key from them) and UsedBytes
  // their exact sum. O(entries): for splits, merges and writes, not for every insert.
  void CheckEntries() const;

 private:
  // The entry's two words as stored (the page's own encoding): the record number or child page, and the
  // subtree count.
  int32_t A(int32_t i) const { return Get32(i, 0); }
  int32_t B(int32_t i) const { return IsLeaf() ? 0 : Get32(i, 4); }
  void SetA(int32_t i, int32_t v) { Set32(i, 0, v); }
  void SetB(int32_t i, int32_t v) {
    if (!IsLeaf()) Set32(i, 4, v);
  }
  int32_t Get32(int32_t i, int32_t off) const {
    int32_t v;
    std::memcpy(&v, Key(i) + Format.KeyLength + off, 4);
    return v;
  }
  void Set32(int32_t i, int32_t off, int32_t v) { std::memcpy(Key(i) + Format.KeyLength + off, &v, 4); }
  uint8_t& Prefix(int32_t i) { return Key(i)[Format.KeyLength + 8]; }
  uint8_t& Zeros(int32_t i) { return Key(i)[Format.KeyLength + 9]; }
  uint8_t Prefix(int32_t i) const { return Key(i)[Format.KeyLength + 8]; }
  uint8_t Zeros(int32_t i) const { return Key(i)[Format.KeyLength + 9]; }
  size_t Record(int32_t i) const {
    return IsCompressedLeaf() ? Order_[static_cast<size_t>(i - 1)] : static_cast<size_t>(i - 1);
  }
  void Reserve(int32_t entries);
  // Rewrites the entry records in position order (Order_ the identity), as moves between pages expect.
  void Normalize();
  // Moves between compressed leaves: Count entries from position First go to the front (ToFront) or the
  // end of Target.
  void MoveCompressed(TPage& Target, int32_t First, int32_t Count, bool ToFront);
  // Takes entries First .. First + Count - 1 out of a compressed leaf whose records they have left.
  void DropMovedRecords(int32_t First, int32_t Count);
  // Recomputes PrefixLength / ZeroSuffixLength of entry i and keeps UsedBytes exact (Counted: entry i's old
  // size is part of UsedBytes).
  void Recompress(int32_t i, bool Counted);
  void RecompressAll();
  int32_t EncodedSize(uint8_t P, uint8_t Z) const;
  // Encoded bytes of entries First to Last of a compressed leaf.
  int32_t EncodedBytes(int32_t First, int32_t Last) const;

  // Entry records: grown (never shrunk) once to the most records a page of the format can take, its bytes
  // left uninitialised until an entry is written, so memory is touched only as far as entries go.
  class TRecords {
   public:
    uint8_t* data() { return Bytes_.get(); }
    const uint8_t* data() const { return Bytes_.get(); }
    size_t size() const { return Size_; }
    // Room for Need bytes (at least Want when it must grow); the bytes held so far stay.
    void Grow(size_t Need, size_t Want);

   private:
    std::unique_ptr<uint8_t[]> Bytes_;
    size_t Size_ = 0;
  };
  TRecords Data_;
  std::vector<uint16_t> Order_;  // record of each entry position
};

// TPageStack: up to four idle page objects kept for reuse.
class TPageStack {
 public:
  static constexpr size_t kMaxIdle = 4;
  std::unique_ptr<TPage> TakePage();
  void GivePage(std::unique_ptr<TPage> Page);
  size_t IdleCount() const { return Idle_.size(); }

 private:
  std::vector<std::unique_ptr<TPage>> Idle_;
};

// Little-endian helpers for the file layouts of this folder.
inline int32_t GetLE32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
inline int16_t GetLE16(const uint8_t* p) { return static_cast<int16_t>(uint16_t(p[0]) | uint16_t(p[1]) << 8); }
inline void PutLE32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = uint8_t(u), p[1] = uint8_t(u >> 8), p[2] = uint8_t(u >> 16), p[3] = uint8_t(u >> 24);
}
inline void PutLE16(uint8_t* p, int32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }

}  // namespace vdb
