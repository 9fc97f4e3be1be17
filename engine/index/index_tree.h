// TIndexTree: the B+-tree of one slot of an index file: search, insert with splits, delete with merges and
// redistribution, ordinals, counts, range scans and stepping between leaves.
#pragma once

#include <cstdint>

#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/index/index_page.h"

namespace vdb {

class TRecordsBitmap;
class TCursorLink;

constexpr int32_t kMaxTreeDepth = 64;

// The path of the last descent: Depth (1 at the root) and, per level, the page there, its parent page (0 at
// level 1) and the entry position taken in that level's page. Only levels 1 to Depth are meaningful; the
// others are left unset (a tree object is made per operation) and copies take levels up to Depth.
struct TIndexPath {
  int32_t Depth = 0;
  struct TLevel {
    int32_t Page;
    int32_t ParentPage;
    int32_t Position;
  } Levels[kMaxTreeDepth + 1];

  TIndexPath() = default;
  TIndexPath(const TIndexPath& Other) { *this = Other; }
  TIndexPath& operator=(const TIndexPath& Other) {
    Depth = Other.Depth;
    const int32_t n = Depth < 0 ? 0 : (Depth > kMaxTreeDepth ? kMaxTreeDepth : Depth);
    for (int32_t l = 1; l <= n; ++l) Levels[l] = Other.Levels[l];
    return *this;
  }
};

// A position on one leaf entry, as navigation keeps it between steps.
struct TKeyPosition {
  int32_t Page = 0;     // the leaf
  int32_t Entry = 0;    // 1-based
  int64_t Ordinal = 0;  // 1-based place of the key in the whole index; 0 when the slot keeps no counts
  int32_t Record = 0;   // the entry's record number
  uint8_t Key[kKeyBufferSize] = {};
};

// The pinned pages of a write path, levels 1 to Top_. Levels above Top_ are neither set nor cleared: tree
// objects are made per operation and must be cheap to make.
class TPathPins {
 public:
  explicit TPathPins(TIndexFile& File) : File_(File) {}
  TPathPins(const TPathPins&) = delete;
  TPathPins& operator=(const TPathPins&) = delete;
  ~TPathPins() { ReleaseAll(); }
  TPage* operator[](int32_t Level) const { return Level >= 1 && Level <= Top_ ? Pages_[Level] : nullptr; }
  // Holds Page at Level (releasing what was there); the levels between the old top and Level hold nothing.
  void Set(int32_t Level, TPageRef Page);
  void ReleaseAll();

 private:
  TIndexFile& File_;
  int32_t Top_ = 0;
  TPage* Pages_[kMaxTreeDepth + 1];
};

// A tree object is a light view: the file, the selected slot's key definition and the cursor link used for the
// change check before file reads. It holds pages only during an operation and releases them on every exit.
//
// Invariants of a slot's tree (kept by InsertKey and DeleteKey):
//  1. Keys are distinct and ascend (in CompareKeys order) along each level, left to right through the links.
//  2. An interior entry's key is the smallest key below its child; its SubtreeKeyCount is the number of leaf
//     keys below it (slots that keep counts).
//  3. Every page but the root holds at least capacity div 2 entries (interior pages, uncompressed leaves);
//     compressed leaves are only removed when empty. A root node has at least two entries.
//  4. Each level is a doubly linked list through PrevPage / NextPage.
// Starting again: a page read through the cursor link that finds the table changed by another session throws
// EStartAgain out of the operation (pinned pages are released on the way); the caller begins again from the
// root. A tree without a link never throws it.
class TIndexTree {
 public:
  // Raises 8965 when the slot's key length cannot be a key of ours (a damaged descriptor).
  TIndexTree(TIndexFile& File, const TIndexKeyDef& Def, TCursorLink* Link = nullptr);

  TIndexPath Path;
  const TIndexKeyDef& Def() const { return Def_; }
  TIndexFile& File() const { return File_; }

  bool FindKey(const uint8_t* Key);
  // FindKey for unique slots and slots 31 and 32; false for other slots.
  bool KeyExists(const uint8_t* Key);
  void InsertKey(const uint8_t* Key, int32_t RecordNumber);
  void DeleteKey(const uint8_t* Key);  // 8965 when the key is missing
  void ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber);
  // Sorted insertion: keys handed in ascending order, each greater than the one before. The path to the
  // current leaf stays pinned between calls while the keys stay below the leaf's upper bound (the next
  // separator on the path), so a run of keys fills one leaf without a descent each; an overfull leaf splits
  // where the insertions go on, keeping full pages behind them. A key already in the tree raises 9729.
  // EndSortedInsert (or the tree's end) releases the path. With a cursor link, starting again ends the run.
  void InsertSortedKey(const uint8_t* Key, int32_t RecordNumber);
  void EndSortedInsert();
  // Keys k with Low <= k <= High (slots that keep counts).
  int64_t CountKeys(const uint8_t* Low, const uint8_t* High);
  // Clears Bitmap, then includes the record number of every key in [Low, High].
  void ScanRange(const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap);
  int64_t TotalKeys();  // the key count of the whole tree

  // Navigation. Each returns false when there is no such key.
  bool SeekFirst(TKeyPosition& Pos);
  bool SeekAtLeast(const uint8_t* Key, TKeyPosition& Pos);  // first key >= Key
  bool SeekAtMost(const uint8_t* Key, TKeyPosition& Pos);   // last key <= Key
  bool SeekOrdinal(int64_t Ordinal, TKeyPosition& Pos);
  bool Next(TKeyPosition& Pos);
  bool Prior(TKeyPosition& Pos);

  // Gives back Page and takes its right (left) neighbour; an empty ref when the link is 0.
  TPageRef NextLeaf(TPageRef Page);
  TPageRef PriorLeaf(TPageRef Page);

  // Checks the whole tree against its invariants (tests and verification): 8965 on any fault.
  // Returns the number of keys; Pages (when given) receives the number of pages in the tree.
  int64_t CheckTree(int32_t* Pages = nullptr);

 private:
  enum TSearch { kDescent, kLowerBound, kUpperBound };
  TPageRef Get(int32_t Page);
  TPageRef GetChild(const TPage& Parent, int32_t Entry);
  // Last entry <= Key (0 when all are greater); Exact when it is equal.
  int32_t SearchPage(const TPage& Page, const uint8_t* Key, bool& Exact) const;
  // SearchPage that first tries the last entry while Edge (the descent so far took only last entries);
  // clears Edge when the key lies before the last entry.
  int32_t SearchPageEdge(const TPage& Page, const uint8_t* Key, bool& Exact, bool& Edge) const;
  bool Descend(const uint8_t* Key, TSearch Mode, TKeyPosition& Pos);
  void Fill(TKeyPosition& Pos, const TPage& Leaf, int32_t Entry, int64_t Ordinal) const;
  bool Counts() const { return !File_.SlotFormat(Def_.Slot).NoKeyCounts; }
  // Write paths keep every page of the path pinned in Refs_.
  // Edge: the path taken is the tree's right edge so far (see SearchPageEdge).
  void DescendPinned(const uint8_t* Key, int32_t Root, int32_t& Level, bool& Edge);
  void Split(int32_t Level);
  void Underflow(int32_t Level);
  void RemoveFromLevel(int32_t Level, int32_t Entry);
  void PropagateFirstKey(int32_t Level);
  void ReleasePath();
  TIndexFile& File_;
  const TIndexKeyDef& Def_;
  TCursorLink* Link_;
  TPathPins Refs_;
  // The sorted run's finger: the leaf at SortedLevel_ on the pinned path, the position of the last key put
  // there, and the separator that bounds the leaf from above (none for the last leaf).
  bool SortedValid_ = false;
  bool SortedFence_ = false;
  int32_t SortedLevel_ = 0;
  int32_t SortedPos_ = 0;
  uint8_t Fence_[kKeyBufferSize];
};

}  // namespace vdb
