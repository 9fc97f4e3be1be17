// B+-tree operations on one slot of an index file.
//
// Insert (InsertKey):
//   1. Descend from the root, at each interior page taking the last entry <= key (entry 1 when all are
//      greater); every page of the path stays pinned. Once the leaf is reached (and the key found new), 1 is
//      added to the SubtreeKeyCount of every entry taken, so a descent that fails changes nothing.
//   2. Insert into the leaf; a new first entry is copied into the parents' separators while it is entry 1.
//   3. An overfull page splits (Split): its last EntryCount div 2 entries move to a new right sibling linked
//      between it and its old neighbour, wherever the new entry went (so keys appended in key order leave
//      pages half full); compressed leaves then shift entries until both fit; the parent gets the sibling's
//      entry and may split in turn; a root split makes a new root with two entries.
// Sorted runs (InsertSortedKey): keys handed in ascending order keep the path to their leaf pinned while they
//   stay below the leaf's upper bound (the next separator on the path); each is placed by a search forward
//   from the previous one's place, and the counts on the path grow as for InsertKey. A split (the same split
//   as InsertKey's) ends the run's hold on the path: the next key descends again.
// Delete (DeleteKey):
//   1. Descend as for insert, subtracting 1 from the counts taken; remove the equal leaf entry.
//   2. An underfull page (Underflow) merges with, or takes entries from, its neighbour under the same parent:
//      the right one when it is the parent's first entry (and not its last), else the left one. A merge frees
//      the page and removes its parent entry (RemoveFromLevel), which may underflow the parent in turn.
//      Compressed leaves are only removed when empty. An empty root leaf empties the tree; a root node with one
//      entry gives way to its child.
// Every walk is bounded: depth by 64 levels, leaf walks by the page count, and every link is checked against
// the page it should lead back to, so damaged files give 8965 instead of loops.
#include "engine/index/index_tree.h"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "engine/base/invariant.h"
#include "engine/base/records_bitmap.h"
#include "engine/index/index_error.h"

namespace vdb {

namespace {

// Checks of the invariants that a write keeps (builds with invariant checks; nothing elsewhere). A tree read from a
// damaged file may break an invariant before the write begins, so these look only at what the write decides: a
// new entry against the neighbours its search compared it with, the entries and keys a split or merge moves and
// the fill it leaves, and the key counts along the path of the write.

// A new entry lies strictly between its neighbours.
void CheckInsertedEntry(const TIndexKeyDef& Def, const TPage& Page, int32_t Entry) {
  if constexpr (kCheckInvariants) {
    VDB_INVARIANT(Entry == 1 || Def.CompareKeys(Page.Key(Entry - 1), Page.Key(Entry)) < 0,
                  "a new key follows the key before it in its page");
    VDB_INVARIANT(Entry == Page.EntryCount || Def.CompareKeys(Page.Key(Entry), Page.Key(Entry + 1)) < 0,
                  "a new key precedes the key after it in its page");
  }
}

// Entries moved between siblings by a split, or by a delete's merge (Second null: the other page is gone) or
// redistribution: every entry and key is kept, and no page is left overfull or, where Fill, under half full.
void CheckSiblings(const TPage& First, const TPage* Second, int32_t Entries, int64_t Keys, bool Counts, bool Fill) {
  if constexpr (kCheckInvariants) {
    const int32_t entries = First.EntryCount + (Second ? Second->EntryCount : 0);
    const int64_t keys = First.KeyCount() + (Second ? Second->KeyCount() : 0);
    VDB_INVARIANT(entries == Entries, "entries moved between sibling pages are all kept");
    VDB_INVARIANT(!Counts || keys == Keys, "entries moved between sibling pages keep their key count");
    for (const TPage* page : {&First, Second}) {
      if (!page) continue;
      VDB_INVARIANT(!page->Overfull(), "entries moved between sibling pages leave neither overfull");
      VDB_INVARIANT(!Fill || !page->Underfull(), "a split or redistribution leaves both pages at least half full");
      page->CheckEntries();
    }
  }
}

// The key count of each page on a write's path, levels 1 to Depth, taken before the write changes them: an
// insert adds one key below every entry it passes, a delete takes one away, before any split or merge.
class TPathKeyCounts {
 public:
  TPathKeyCounts(const TPathPins& Path, int32_t Depth) : Depth_(Depth) {
    if constexpr (kCheckInvariants)
      for (int32_t l = 1; l <= Depth; ++l) Keys_[l] = Path[l]->KeyCount();
  }
  void Check(const TPathPins& Path, int32_t Change, bool Counts) const {
    if constexpr (kCheckInvariants)
      for (int32_t l = 1; l <= Depth_; ++l)
        VDB_INVARIANT(Path[l]->KeyCount() == Keys_[l] + (Counts || l == Depth_ ? Change : 0),
                      "a write changes the key count below every entry of its path by one");
  }

 private:
  int32_t Depth_;
  int64_t Keys_[kCheckInvariants ? kMaxTreeDepth + 1 : 1];
};

}  // namespace

TIndexTree::TIndexTree(TIndexFile& File, const TIndexKeyDef& Def, TCursorLink* Link)
    : File_(File), Def_(Def), Link_(Link), Refs_(File) {
  if (Def.Slot >= kSlotCount || Def.KeyLength == 0 || Def.KeyLength > kKeyBufferSize) File.Fail(kErrIndexCorrupt);
}

TPageRef TIndexTree::Get(int32_t Page) {
  TPage* p = File_.GetPage(Def_.Slot, Page, false, Link_);
  TPageRef ref(&File_, p);
  // A page laid out for another key length than the one we compare with would be read out of bounds.
  if (p->PageType > ptRootLeaf || p->Format.KeyLength != Def_.KeyLength) File_.Fail(kErrIndexCorrupt);
  return ref;
}

TPageRef TIndexTree::GetChild(const TPage& Parent, int32_t Entry) {
  TPageRef c = Get(Parent.ChildPage(Entry));
  if (c->IsRoot() || c.get() == &Parent) File_.Fail(kErrIndexCorrupt);
  return c;
}

int32_t TIndexTree::SearchPage(const TPage& Page, const uint8_t* Key, bool& Exact) const {
  Exact = false;
  int32_t low = 1, high = Page.EntryCount;
  const int32_t kl = Def_.KeyLength;
  Page.PrefetchOrder();
  while (low <= high) {
    int32_t mid = (low + high) / 2;
    int c = Def_.CompareKeys(Page.Key(mid), Key, kl);
    if (c < 0) {
      low = mid + 1;
    } else if (c > 0) {
      high = mid - 1;
    } else {
      Exact = true;
      return mid;
    }
  }
  return high;  // the last entry < key, 0 when all are greater
}

// Ascending keys (AutoInc values, record numbers) always land after the last key of the rightmost leaf. While
// a descent has taken the last entry of every page so far (Edge), the last entry is compared first: one
// compare per level instead of a binary search. Random keys leave the edge at once, mostly at the root, for
// the price of that one compare.
int32_t TIndexTree::SearchPageEdge(const TPage& Page, const uint8_t* Key, bool& Exact, bool& Edge) const {
  if (Edge) {
    const int32_t last = Page.EntryCount;
    const int c = Def_.CompareKeys(Page.Key(last), Key, Def_.KeyLength);
    if (c <= 0) {
      Exact = c == 0;
      return last;
    }
    Edge = false;
  }
  return SearchPage(Page, Key, Exact);
}

void TPathPins::Set(int32_t Level, TPageRef Page) {
  while (Top_ < Level) Pages_[++Top_] = nullptr;
  if (Pages_[Level]) File_.ReleasePage(Pages_[Level]);
  Pages_[Level] = Page.Release();
}

void TPathPins::ReleaseAll() {
  for (; Top_ > 0; --Top_)
    if (Pages_[Top_]) File_.ReleasePage(Pages_[Top_]);
}

void TIndexTree::ReleasePath() { Refs_.ReleaseAll(); }

void TIndexTree::Fill(TKeyPosition& Pos, const TPage& Leaf, int32_t Entry, int64_t Ordinal) const {
  Pos.Page = Leaf.PageNumber;
  Pos.Entry = Entry;
  Pos.Ordinal = Counts() ? Ordinal : 0;
  Pos.Record = Leaf.RecordNumber(Entry);
  std::memcpy(Pos.Key, Leaf.Key(Entry), Def_.KeyLength);
}

bool TIndexTree::FindKey(const uint8_t* Key) {
  Path.Depth = 0;
  int32_t root = File_.RootPage(Def_.Slot);
  if (root == 0) return false;
  TPageRef cur = Get(root);
  if (!cur->IsRoot()) File_.Fail(kErrIndexCorrupt);
  int32_t level = 1;
  Path.Levels[1] = {root, 0, 0};
  bool edge = true;
  for (;;) {
    if (cur->EntryCount <= 0) File_.Fail(kErrIndexCorrupt);
    bool exact;
    int32_t pos = SearchPageEdge(*cur, Key, exact, edge);
    if (cur->IsLeaf()) {
      Path.Levels[level].Position = std::max(pos, 1);
      Path.Depth = level;
      return exact;
    }
    pos = std::max(pos, 1);
    Path.Levels[level].Position = pos;
    if (level >= kMaxTreeDepth) File_.Fail(kErrIndexCorrupt);
    TPageRef next = GetChild(*cur, pos);
    Path.Levels[level + 1] = {next->PageNumber, cur->PageNumber, 0};
    cur = std::move(next);
    ++level;
  }
}

bool TIndexTree::KeyExists(const uint8_t* Key) {
  if (!(Def_.Unique || Def_.Slot == kSlotIndexSlot || Def_.Slot == kTextSlot)) return false;
  return FindKey(Key);
}

namespace {

struct TPathGuard {
  explicit TPathGuard(TPathPins& p) : Pins(p) {}
  ~TPathGuard() {
    if (Armed) Pins.ReleaseAll();
  }
  void Dismiss() { Armed = false; }
  TPathPins& Pins;
  bool Armed = true;
};

}  // namespace

// Pins the path from the root to the leaf where Key belongs into Refs_ and
// Path, checking each page on the way.
void TIndexTree::DescendPinned(const uint8_t* Key, int32_t Root, int32_t& Level, bool& Edge) {
  Level = 1;
  Edge = true;
  Refs_.Set(1, Get(Root));
  Path.Depth = 1;
  if (!Refs_[1]->IsRoot()) File_.Fail(kErrIndexCorrupt);
  Path.Levels[1] = {Root, 0, 0};
  while (Refs_[Level]->IsInterior()) {
    TPage& pg = *Refs_[Level];
    if (pg.EntryCount <= 0) File_.Fail(kErrIndexCorrupt);
    bool exact;
    int32_t pos = std::max(SearchPageEdge(pg, Key, exact, Edge), 1);
    Path.Levels[Level].Position = pos;
    if (Level >= kMaxTreeDepth) File_.Fail(kErrIndexCorrupt);
    Refs_.Set(Level + 1, GetChild(pg, pos));
    Path.Depth = Level + 1;
    Path.Levels[Level + 1] = {Refs_[Level + 1]->PageNumber, pg.PageNumber, 0};
    ++Level;
  }
  Path.Depth = Level;
  if (Refs_[Level]->EntryCount <= 0) File_.Fail(kErrIndexCorrupt);
}

void TIndexTree::InsertKey(const uint8_t* Key, int32_t RecordNumber) {
  Path.Depth = 0;
  const int32_t root = File_.RootPage(Def_.Slot);
  if (root == 0) {
    TPageRef r(&File_, File_.NewPage(Def_.Slot, Link_));
    r->PageType = ptRootLeaf;
    r->InsertEntry(0, Key, RecordNumber, 0);
    File_.SetRootPage(Def_.Slot, r->PageNumber);
    Path.Depth = 1;
    Path.Levels[1] = {r->PageNumber, 0, 1};
    return;
  }
  TPathGuard guard(Refs_);
  const bool counts = Counts();
  int32_t level = 0;
  bool edge;
  DescendPinned(Key, root, level, edge);
  TPage& leaf = *Refs_[level];
  bool exact;
  int32_t pos = SearchPageEdge(leaf, Key, exact, edge);
  // The same key twice would break the order of the tree.
  if (exact) RaiseIndexError(kErrDuplicateKey, File_.ErrorName(), Def_.IndexName);
  const TPathKeyCounts keysBefore(Refs_, level);
  // Nothing has changed so far: a failed or started-again descent leaves the tree as it was.
  for (int32_t l = 1; l < level; ++l) {
    if (counts) Refs_[l]->SetSubtreeCount(Path.Levels[l].Position, Refs_[l]->SubtreeCount(Path.Levels[l].Position) + 1);
    Refs_[l]->Modified = true;
  }
  leaf.InsertEntry(pos, Key, RecordNumber, 0);
  CheckInsertedEntry(Def_, leaf, pos + 1);
  keysBefore.Check(Refs_, +1, counts);
  Path.Levels[level].Position = pos + 1;
  if (pos == 0) PropagateFirstKey(level);
  if (leaf.Overfull()) Split(level);
  if constexpr (kCheckInvariants)
    for (int32_t l = 1; l <= level; ++l)
      VDB_INVARIANT(!Refs_[l]->Overfull(), "no page of an insert's path is left overfull");
}

void TIndexTree::PropagateFirstKey(int32_t Level) {
  const uint8_t* key = Refs_[Level]->Key(1);
  for (int32_t l = Level - 1; l >= 1; --l) {
    int32_t pos = Path.Levels[l].Position;
    TPage& pg = *Refs_[l];
    if (std::memcmp(pg.Key(pos), key, Def_.KeyLength) != 0) pg.SetKey(pos, key);
    if (pos != 1) break;
    key = pg.Key(1);
  }
}

void TIndexTree::Split(int32_t Level) {
  TPage& L = *Refs_[Level];
  const int32_t entriesBefore = L.EntryCount;
  const int64_t keysBefore = kCheckInvariants ? L.KeyCount() : 0;
  TPageRef R(&File_, File_.NewPage(Def_.Slot, Link_));
  const bool wasRoot = L.IsRoot();
  const bool interior = L.IsInterior();
  const bool counts = Counts();
  L.PageType = R->PageType = interior ? ptNode : ptLeaf;
  R->Format = L.Format;
  L.MoveTailTo(*R, L.EntryCount / 2);
  if (L.NextPage == L.PageNumber) File_.Fail(kErrIndexCorrupt);
  R->PrevPage = L.PageNumber;
  R->NextPage = L.NextPage;
  if (L.NextPage) {
    TPageRef nb = Get(L.NextPage);
    if (nb->PrevPage != L.PageNumber) File_.Fail(kErrIndexCorrupt);
    nb->PrevPage = R->PageNumber;
    nb->Modified = true;
  }
  L.NextPage = R->PageNumber;
  L.Modified = R->Modified = true;
  if (L.IsCompressedLeaf()) {
    if (L.UsedBytes > kPageDataSize) {
      while (L.UsedBytes > kPageDataSize && L.EntryCount > 1) L.MoveTailTo(*R, 1);
    } else {
      while (R->UsedBytes > kPageDataSize && R->EntryCount > 1) R->MoveHeadTo(L, 1);
    }
    if (L.UsedBytes > kPageDataSize || R->UsedBytes > kPageDataSize) File_.Fail(kErrIndexCorrupt);
  }
  const int64_t lc = counts ? L.KeyCount() : 0;
  const int64_t rc = counts ? R->KeyCount() : 0;
  CheckSiblings(L, R.get(), entriesBefore, keysBefore, counts, true);
  if (wasRoot) {
    if (Level != 1) File_.Fail(kErrTableFull);
    TPageRef N(&File_, File_.NewPage(Def_.Slot, Link_));
    N->PageType = ptRootNode;
    N->InsertEntry(0, L.Key(1), L.PageNumber, static_cast<int32_t>(lc));
    N->InsertEntry(1, R->Key(1), R->PageNumber, static_cast<int32_t>(rc));
    File_.SetRootPage(Def_.Slot, N->PageNumber);
    return;
  }
  TPage& P = *Refs_[Level - 1];
  const int32_t pos = Path.Levels[Level - 1].Position;
  if (counts) P.SetSubtreeCount(pos, static_cast<int32_t>(lc));
  P.InsertEntry(pos, R->Key(1), R->PageNumber, static_cast<int32_t>(rc));
  R.Reset();
  if (P.Overfull()) Split(Level - 1);
}

// ---- sorted runs

void TIndexTree::EndSortedInsert() {
  SortedValid_ = false;
  ReleasePath();
}

void TIndexTree::InsertSortedKey(const uint8_t* Key, int32_t RecordNumber) {
  if (SortedValid_ && SortedFence_ && Def_.CompareKeys(Key, Fence_) >= 0) EndSortedInsert();
  if (!SortedValid_) {
    const int32_t root = File_.RootPage(Def_.Slot);
    if (root == 0) {
      InsertKey(Key, RecordNumber);  // the first key makes the root leaf
      return;
    }
    int32_t level = 0;
    bool edge;
    {
      // A descent that must start again ends the run's hold on the path.
      TPathGuard guard(Refs_);
      DescendPinned(Key, root, level, edge);
      guard.Dismiss();
    }
    // The leaf holds the keys below the next separator of the deepest level that has one.
    SortedFence_ = false;
    for (int32_t l = level - 1; l >= 1; --l) {
      const TPage& pg = *Refs_[l];
      const int32_t pos = Path.Levels[l].Position;
      if (pos < pg.EntryCount) {
        std::memcpy(Fence_, pg.Key(pos + 1), Def_.KeyLength);
        SortedFence_ = true;
        break;
      }
    }
    SortedLevel_ = level;
    SortedPos_ = 0;
    SortedValid_ = true;
  }
  const int32_t level = SortedLevel_;
  TPage& leaf = *Refs_[level];
  // Last entry < key, searched after the previous key's place.
  const int32_t kl = Def_.KeyLength;
  int32_t low = 1, high = leaf.EntryCount;
  if (SortedPos_ >= 1 && SortedPos_ <= leaf.EntryCount) {
    const int c = Def_.CompareKeys(leaf.Key(SortedPos_), Key, kl);
    if (c == 0) {
      EndSortedInsert();
      RaiseIndexError(kErrDuplicateKey, File_.ErrorName(), Def_.IndexName);
    }
    if (c > 0) {
      // Out of order: a plain insert puts it right.
      EndSortedInsert();
      InsertKey(Key, RecordNumber);
      return;
    }
    low = SortedPos_ + 1;
    // Keys of a run mostly go one after another: look at the next entries first, doubling the step.
    for (int32_t step = 1; low <= high; step *= 2) {
      const int32_t probe = std::min(low + step - 1, high);
      const int c2 = Def_.CompareKeys(leaf.Key(probe), Key, kl);
      if (c2 > 0) {
        high = probe - 1;
        break;
      }
      if (c2 == 0) {
        EndSortedInsert();
        RaiseIndexError(kErrDuplicateKey, File_.ErrorName(), Def_.IndexName);
      }
      low = probe + 1;
    }
  }
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int c = Def_.CompareKeys(leaf.Key(mid), Key, kl);
    if (c < 0) {
      low = mid + 1;
    } else if (c > 0) {
      high = mid - 1;
    } else {
      EndSortedInsert();
      RaiseIndexError(kErrDuplicateKey, File_.ErrorName(), Def_.IndexName);
    }
  }
  const int32_t pos = high;
  const bool counts = Counts();
  const TPathKeyCounts keysBefore(Refs_, level);
  for (int32_t l = 1; l < level; ++l) {
    if (counts) Refs_[l]->SetSubtreeCount(Path.Levels[l].Position, Refs_[l]->SubtreeCount(Path.Levels[l].Position) + 1);
    Refs_[l]->Modified = true;
  }
  leaf.InsertEntry(pos, Key, RecordNumber, 0);
  CheckInsertedEntry(Def_, leaf, pos + 1);
  keysBefore.Check(Refs_, +1, counts);
  SortedPos_ = pos + 1;
  Path.Levels[level].Position = pos + 1;
  if (pos == 0) PropagateFirstKey(level);
  if (leaf.Overfull()) {
    Split(level);
    EndSortedInsert();
  }
}

void TIndexTree::DeleteKey(const uint8_t* Key) {
  Path.Depth = 0;
  const int32_t root = File_.RootPage(Def_.Slot);
  if (root == 0) File_.Fail(kErrIndexCorrupt);
  TPathGuard guard(Refs_);
  const bool counts = Counts();
  int32_t level = 0;
  bool edge;
  DescendPinned(Key, root, level, edge);
  TPage& leaf = *Refs_[level];
  bool exact;
  int32_t pos = SearchPageEdge(leaf, Key, exact, edge);
  if (!exact) File_.Fail(kErrIndexCorrupt);  // nothing has changed yet
  const TPathKeyCounts keysBefore(Refs_, level);
  for (int32_t l = 1; counts && l < level; ++l) {
    Refs_[l]->SetSubtreeCount(Path.Levels[l].Position, Refs_[l]->SubtreeCount(Path.Levels[l].Position) - 1);
    Refs_[l]->Modified = true;
  }
  leaf.RemoveEntry(pos);
  keysBefore.Check(Refs_, -1, counts);
  Path.Levels[level].Position = std::min(pos, leaf.EntryCount);
  if (leaf.EntryCount > 0 && pos == 1) PropagateFirstKey(level);
  Underflow(level);
}

void TIndexTree::RemoveFromLevel(int32_t Level, int32_t Entry) {
  TPage& pg = *Refs_[Level];
  if (Entry < 1 || Entry > pg.EntryCount) File_.Fail(kErrIndexCorrupt);
  pg.RemoveEntry(Entry);
  if (Entry == 1 && pg.EntryCount > 0) PropagateFirstKey(Level);
  Underflow(Level);
}

void TIndexTree::Underflow(int32_t Level) {
  TPage& P = *Refs_[Level];
  const bool counts = Counts();
  if (Level == 1) {
    if (P.IsLeaf() && P.EntryCount == 0) {
      File_.FreePage(Def_.Slot, &P);
      File_.SetRootPage(Def_.Slot, 0);
    } else if (P.IsInterior() && P.EntryCount == 1) {
      TPageRef child = GetChild(P, 1);
      child->PageType = child->IsInterior() ? ptRootNode : ptRootLeaf;
      child->PrevPage = child->NextPage = 0;
      child->Modified = true;
      File_.SetRootPage(Def_.Slot, child->PageNumber);
      File_.FreePage(Def_.Slot, &P);
    } else if (P.EntryCount == 0) {
      File_.Fail(kErrIndexCorrupt);
    }
    return;
  }
  TPage& parent = *Refs_[Level - 1];
  const int32_t idx = Path.Levels[Level - 1].Position;
  if (P.IsCompressedLeaf()) {
    if (P.EntryCount > 0) return;
    if (P.PrevPage) {
      TPageRef nb = Get(P.PrevPage);
      nb->NextPage = P.NextPage;
      nb->Modified = true;
    }
    if (P.NextPage) {
      TPageRef nb = Get(P.NextPage);
      nb->PrevPage = P.PrevPage;
      nb->Modified = true;
    }
    File_.FreePage(Def_.Slot, &P);
    RemoveFromLevel(Level - 1, idx);
    return;
  }
  if (!P.Underfull()) return;
  const int32_t cap = P.Capacity();
  if (idx == 1 && parent.EntryCount > 1) {
    TPageRef R = GetChild(parent, 2);
    if (R->PageNumber != P.NextPage || R->PrevPage != P.PageNumber) File_.Fail(kErrIndexCorrupt);
    const int32_t n = P.EntryCount + R->EntryCount;
    const int64_t keys = kCheckInvariants ? P.KeyCount() + R->KeyCount() : 0;
    if (n < cap) {
      P.MoveTailTo(*R, P.EntryCount);
      CheckSiblings(*R, nullptr, n, keys, counts, false);
      R->PrevPage = P.PrevPage;
      R->Modified = true;
      if (P.PrevPage) {
        TPageRef nb = Get(P.PrevPage);
        nb->NextPage = R->PageNumber;
        nb->Modified = true;
      }
      File_.FreePage(Def_.Slot, &P);
      parent.SetKey(2, R->Key(1));
      if (counts) parent.SetSubtreeCount(2, static_cast<int32_t>(R->KeyCount()));
      R.Reset();
      RemoveFromLevel(Level - 1, 1);
    } else {
      R->MoveHeadTo(P, n / 2 - P.EntryCount);
      CheckSiblings(P, R.get(), n, keys, counts, true);
      parent.SetKey(2, R->Key(1));
      if (counts) {
        parent.SetSubtreeCount(1, static_cast<int32_t>(P.KeyCount()));
        parent.SetSubtreeCount(2, static_cast<int32_t>(R->KeyCount()));
      }
      if (P.EntryCount > 0) {
        // P may have been empty: its first key is new.
        Path.Levels[Level - 1].Position = 1;
        if (std::memcmp(parent.Key(1), P.Key(1), Def_.KeyLength) != 0) {
          parent.SetKey(1, P.Key(1));
          PropagateFirstKey(Level - 1);
        }
      }
    }
    return;
  }
  if (idx < 2) File_.Fail(kErrIndexCorrupt);  // no neighbour under the same parent
  TPageRef L = GetChild(parent, idx - 1);
  if (L->PageNumber != P.PrevPage || L->NextPage != P.PageNumber) File_.Fail(kErrIndexCorrupt);
  const int32_t n = P.EntryCount + L->EntryCount;
  const int64_t keys = kCheckInvariants ? P.KeyCount() + L->KeyCount() : 0;
  if (n < cap) {
    P.MoveHeadTo(*L, P.EntryCount);
    CheckSiblings(*L, nullptr, n, keys, counts, false);
    L->NextPage = P.NextPage;
    L->Modified = true;  // also when P was empty and nothing moved
    if (P.NextPage) {
      TPageRef nb = Get(P.NextPage);
      nb->PrevPage = L->PageNumber;
      nb->Modified = true;
    }
    File_.FreePage(Def_.Slot, &P);
    if (counts) parent.SetSubtreeCount(idx - 1, static_cast<int32_t>(L->KeyCount()));
    L.Reset();
    RemoveFromLevel(Level - 1, idx);
  } else {
    L->MoveTailTo(P, L->EntryCount - (n + 1) / 2);
    CheckSiblings(*L, &P, n, keys, counts, true);
    parent.SetKey(idx, P.Key(1));
    if (counts) {
      parent.SetSubtreeCount(idx - 1, static_cast<int32_t>(L->KeyCount()));
      parent.SetSubtreeCount(idx, static_cast<int32_t>(P.KeyCount()));
    }
  }
}

void TIndexTree::ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber) {
  DeleteKey(OldKey);
  InsertKey(NewKey, RecordNumber);
}

// ---- reading: seeks, steps, counts, scans

bool TIndexTree::Descend(const uint8_t* Key, TSearch Mode, TKeyPosition& Pos) {
  Path.Depth = 0;
  const int32_t root = File_.RootPage(Def_.Slot);
  if (root == 0) return false;
  TPageRef cur = Get(root);
  if (!cur->IsRoot()) File_.Fail(kErrIndexCorrupt);
  int64_t base = 0;
  int32_t level = 1;
  Path.Levels[1] = {root, 0, 0};
  for (;;) {
    if (cur->EntryCount <= 0) File_.Fail(kErrIndexCorrupt);
    bool exact;
    int32_t pos = SearchPage(*cur, Key, exact);
    if (cur->IsLeaf()) {
      Path.Depth = level;
      Path.Levels[level].Position = std::max(pos, 1);
      if (Mode == kUpperBound || Mode == kDescent) {
        if (pos >= 1) {
          Fill(Pos, *cur, pos, base + pos);
          return true;
        }
        if (Mode == kDescent) return false;
        TPageRef prev = PriorLeaf(std::move(cur));
        if (!prev) return false;
        Fill(Pos, *prev, prev->EntryCount, base);
        return true;
      }
      int32_t e = exact ? pos : pos + 1;
      if (e <= cur->EntryCount) {
        Fill(Pos, *cur, e, base + e);
        return true;
      }
      int64_t ord = base + cur->EntryCount + 1;
      TPageRef next = NextLeaf(std::move(cur));
      if (!next) return false;
      Fill(Pos, *next, 1, ord);
      return true;
    }
    pos = std::max(pos, 1);
    for (int32_t i = 1; i < pos; ++i) base += cur->SubtreeCount(i);
    Path.Levels[level].Position = pos;
    if (level >= kMaxTreeDepth) File_.Fail(kErrIndexCorrupt);
    TPageRef next = GetChild(*cur, pos);
    Path.Levels[level + 1] = {next->PageNumber, cur->PageNumber, 0};
    cur = std::move(next);
    ++level;
  }
}

bool TIndexTree::SeekAtLeast(const uint8_t* Key, TKeyPosition& Pos) { return Descend(Key, kLowerBound, Pos); }
bool TIndexTree::SeekAtMost(const uint8_t* Key, TKeyPosition& Pos) { return Descend(Key, kUpperBound, Pos); }

bool TIndexTree::SeekFirst(TKeyPosition& Pos) {
  int32_t root = File_.RootPage(Def_.Slot);
  if (root == 0) return false;
  TPageRef cur = Get(root);
  for (int32_t level = 1; cur; ++level) {
    if (cur->EntryCount <= 0 || level > kMaxTreeDepth) File_.Fail(kErrIndexCorrupt);
    if (cur->IsLeaf()) {
      Fill(Pos, *cur, 1, 1);
      return true;
    }
    cur = GetChild(*cur, 1);
  }
  return false;
}

bool TIndexTree::SeekOrdinal(int64_t Ordinal, TKeyPosition& Pos) {
  int32_t root = File_.RootPage(Def_.Slot);
  if (root == 0 || Ordinal < 1 || !Counts()) return false;
  TPageRef cur = Get(root);
  int64_t left = Ordinal;
  for (int32_t level = 1; cur; ++level) {
    if (cur->EntryCount <= 0 || level > kMaxTreeDepth) File_.Fail(kErrIndexCorrupt);
    if (cur->IsLeaf()) {
      if (left > cur->EntryCount) return false;
      Fill(Pos, *cur, static_cast<int32_t>(left), Ordinal);
      return true;
    }
    int32_t i = 1;
    while (i < cur->EntryCount && left > cur->SubtreeCount(i)) left -= cur->SubtreeCount(i++);
    if (left > cur->SubtreeCount(i)) return false;  // beyond the last key
    cur = GetChild(*cur, i);
  }
  return false;
}

bool TIndexTree::Next(TKeyPosition& Pos) {
  TPageRef pg = Get(Pos.Page);
  if (!pg->IsLeaf() || Pos.Entry < 1 || Pos.Entry > pg->EntryCount ||
      std::memcmp(pg->Key(Pos.Entry), Pos.Key, Def_.KeyLength) != 0) {
    // The tree changed since the position was taken: find the key again.
    pg.Reset();
    TKeyPosition again;
    if (!SeekAtLeast(Pos.Key, again)) return false;
    if (Def_.CompareKeys(again.Key, Pos.Key) != 0) {
      Pos = again;
      return true;
    }
    Pos = again;
    return Next(Pos);
  }
  const int64_t ord = Pos.Ordinal ? Pos.Ordinal + 1 : 0;
  if (Pos.Entry < pg->EntryCount) {
    Fill(Pos, *pg, Pos.Entry + 1, ord);
    return true;
  }
  TPageRef nx = NextLeaf(std::move(pg));
  if (!nx) return false;
  Fill(Pos, *nx, 1, ord);
  return true;
}

bool TIndexTree::Prior(TKeyPosition& Pos) {
  TPageRef pg = Get(Pos.Page);
  if (!pg->IsLeaf() || Pos.Entry < 1 || Pos.Entry > pg->EntryCount ||
      std::memcmp(pg->Key(Pos.Entry), Pos.Key, Def_.KeyLength) != 0) {
    pg.Reset();
    TKeyPosition again;
    if (!SeekAtMost(Pos.Key, again)) return false;
    if (Def_.CompareKeys(again.Key, Pos.Key) != 0) {
      Pos = again;
      return true;
    }
    Pos = again;
    return Prior(Pos);
  }
  const int64_t ord = Pos.Ordinal ? Pos.Ordinal - 1 : 0;
  if (Pos.Entry > 1) {
    Fill(Pos, *pg, Pos.Entry - 1, ord);
    return true;
  }
  TPageRef pv = PriorLeaf(std::move(pg));
  if (!pv) return false;
  Fill(Pos, *pv, pv->EntryCount, ord);
  return true;
}

TPageRef TIndexTree::NextLeaf(TPageRef Page) {
  const int32_t from = Page->PageNumber;
  const int32_t link = Page->NextPage;
  Page.Reset();
  if (link == 0) return {};
  TPageRef n = Get(link);
  if (!n->IsLeaf() || n->PrevPage != from || n->EntryCount <= 0) File_.Fail(kErrIndexCorrupt);
  return n;
}

TPageRef TIndexTree::PriorLeaf(TPageRef Page) {
  const int32_t from = Page->PageNumber;
  const int32_t link = Page->PrevPage;
  Page.Reset();
  if (link == 0) return {};
  TPageRef n = Get(link);
  if (!n->IsLeaf() || n->NextPage != from || n->EntryCount <= 0) File_.Fail(kErrIndexCorrupt);
  return n;
}

int64_t TIndexTree::CountKeys(const uint8_t* Low, const uint8_t* High) {
  if (Def_.CompareKeys(Low, High) > 0) return 0;
  TKeyPosition a, b;
  if (!SeekAtLeast(Low, a)) return 0;
  if (!SeekAtMost(High, b)) return 0;
  return b.Ordinal >= a.Ordinal ? b.Ordinal - a.Ordinal + 1 : 0;
}

void TIndexTree::ScanRange(const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap) {
  Bitmap.Clear();
  if (Def_.CompareKeys(Low, High) > 0) return;
  TKeyPosition start;
  if (!SeekAtLeast(Low, start)) return;
  TPageRef cur = Get(start.Page);
  int32_t e = start.Entry;
  const int32_t kl = Def_.KeyLength;
  for (int64_t pages = 0; cur; ++pages) {
    if (pages > File_.PageCount()) File_.Fail(kErrIndexCorrupt);
    for (; e <= cur->EntryCount; ++e) {
      if (Def_.CompareKeys(cur->Key(e), High, kl) > 0) return;
      Bitmap.Include(cur->RecordNumber(e));
    }
    cur = NextLeaf(std::move(cur));
    e = 1;
  }
}

int64_t TIndexTree::TotalKeys() {
  int32_t root = File_.RootPage(Def_.Slot);
  if (root == 0) return 0;
  if (Counts()) {
    return Get(root)->KeyCount();
  }
  TKeyPosition pos;
  if (!SeekFirst(pos)) return 0;
  TPageRef cur = Get(pos.Page);
  int64_t n = 0;
  for (int64_t pages = 0; cur; ++pages) {
    if (pages > File_.PageCount()) File_.Fail(kErrIndexCorrupt);
    n += cur->EntryCount;
    cur = NextLeaf(std::move(cur));
  }
  return n;
}

int64_t TIndexTree::CheckTree(int32_t* Pages) {
  if (Pages) *Pages = 0;
  const int32_t root = File_.RootPage(Def_.Slot);
  if (root == 0) return 0;
  const bool counts = Counts();
  // Level by level from the leftmost page: order, separators, counts, links, fill.
  std::vector<int32_t> level{root};
  int64_t total = -1;
  std::set<int32_t> seen;
  for (int32_t depth = 1; !level.empty(); ++depth) {
    if (depth > kMaxTreeDepth) File_.Fail(kErrIndexCorrupt);
    std::vector<int32_t> below;
    std::vector<uint8_t> prevKey;
    int32_t prevPage = 0;
    for (size_t i = 0; i < level.size(); ++i) {
      if (!seen.insert(level[i]).second) File_.Fail(kErrIndexCorrupt);
      TPageRef pg = Get(level[i]);
      if ((depth == 1) != pg->IsRoot() || pg->EntryCount <= 0) File_.Fail(kErrIndexCorrupt);
      if (pg->PrevPage != prevPage) File_.Fail(kErrIndexCorrupt);
      if (i + 1 < level.size() ? pg->NextPage != level[i + 1] : pg->NextPage != 0) File_.Fail(kErrIndexCorrupt);
      if (depth > 1 && pg->Underfull()) File_.Fail(kErrIndexCorrupt);
      for (int32_t e = 1; e <= pg->EntryCount; ++e) {
        if (!prevKey.empty() && Def_.CompareKeys(prevKey.data(), pg->Key(e)) >= 0) File_.Fail(kErrIndexCorrupt);
        prevKey.assign(pg->Key(e), pg->Key(e) + Def_.KeyLength);
        if (pg->IsInterior()) {
          TPageRef child = GetChild(*pg, e);
          if (child->EntryCount <= 0 || std::memcmp(child->Key(1), pg->Key(e), Def_.KeyLength) != 0)
            File_.Fail(kErrIndexCorrupt);
          if (counts && pg->SubtreeCount(e) != child->KeyCount()) File_.Fail(kErrIndexCorrupt);
          below.push_back(pg->ChildPage(e));
        }
      }
      prevPage = pg->PageNumber;
      if (pg->IsLeaf()) total = (total < 0 ? 0 : total) + pg->EntryCount;
    }
    level.swap(below);
  }
  if (Pages) *Pages = static_cast<int32_t>(seen.size());
  return total < 0 ? 0 : total;
}

}  // namespace vdb
