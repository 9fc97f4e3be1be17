// TDataCursor, navigation: moving through the view in index order or in
// record-number order, reading the current record, counting and bookmarks.
//
// Index order walks the leaves of the current slot's B+-tree:
//   position = (CurrentPage, CurrentSlot): the leaf page and the entry in it;
//   CurrentKey and CurrentRecord: that entry's key and record number;
//   Position: the key's ordinal in the whole index (invisible keys count),
//             computed during a descent from the interior entries' key counts.
// A key is visible when it lies between the range's ends (when a range is
// set) and, while the cursor is restricted, its record is in ViewBitmap.
//
// Record-number order walks ViewBitmap (the existing records, less what the
// filters refuse): CurrentRecord is the record, Position the number of
// visible records up to and including it.
//
// States: empty (AtBOF and AtEOF, Position 0) -> on a record (neither flag)
// -> before the first (AtBOF: First) / after the last (AtEOF: Last). Every
// positioning reads the current record into RecordBuffer (cleared without
// one).
//
// A page or record read that reports another session's change (EStartAgain)
// starts the whole operation again; the change check has repositioned the
// cursor on its record meanwhile. Stale page positions (after this session
// changed the tree through another cursor) are detected by comparing the key
// at the remembered entry and are found again by key.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/records_bitmap.h"
#include "engine/base/start_again.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/storage/data_file.h"
#include "engine/table/data_cursor.h"

namespace vdb {

namespace {

constexpr int MaxDepth = 64;

struct TNavPos {
  int32_t Page = 0;
  int32_t Slot = 0;     // entry position in the leaf, from 1
  int64_t Ordinal = 0;  // from 1
  int32_t Record = 0;
  std::vector<uint8_t> Key;
};

// One navigation step over the current slot's tree.
class TNavigator {
 public:
  explicit TNavigator(TDataCursor& Cursor)
      : C(Cursor), File(Cursor.Table()->IndexFile.get()), Slot(Cursor.CurrentIndex()), K(Cursor.KeyDef()) {}

  int KeyLength() const { return K.KeyLength; }
  int Compare(const uint8_t* A, const uint8_t* B) const { return K.CompareKeys(A, B); }

  TPageRef Get(int32_t Page) {
    TPage* P = File->GetPage(Slot, Page, false, &C);
    TPageRef Ref(File, P);
    if (P->EntryCount <= 0 && !P->IsLeaf()) C.Raise(kErrIndexCorrupt);
    return Ref;
  }
  bool Empty() const { return File->RootPage(Slot) == 0; }
  int64_t TotalKeys() {
    if (Empty()) return 0;
    TPageRef Root = Get(File->RootPage(Slot));
    return Root->KeyCount();
  }

  void Fill(TNavPos& Pos, const TPage& Leaf, int32_t Entry, int64_t Ordinal) {
    Pos.Page = Leaf.PageNumber;
    Pos.Slot = Entry;
    Pos.Ordinal = Ordinal;
    Pos.Record = Leaf.RecordNumber(Entry);
    Pos.Key.assign(Leaf.Key(Entry), Leaf.Key(Entry) + K.KeyLength);
  }

  // Descends towards Key (null: the first key when Low, the last when not):
  // the first key >= Key when Low, the last key <= Key otherwise.
  bool Seek(const uint8_t* Key, bool Low, TNavPos& Pos) {
    if (Empty()) return false;
    int32_t Page = File->RootPage(Slot);
    int64_t Before = 0;  // keys of the subtrees left of the path
    for (int Depth = 0;; ++Depth) {
      if (Depth > MaxDepth) C.Raise(kErrIndexCorrupt);
      TPageRef P = Get(Page);
      const int32_t N = P->EntryCount;
      if (P->IsLeaf()) {
        if (N == 0) return false;
        int32_t E;
        if (!Key) {
          E = Low ? 1 : N;
        } else {
          // Binary search: Low, the first entry >= Key (N + 1 when none);
          // otherwise the last entry <= Key (0 when none).
          int32_t Lo = 1, Hi = N + 1;
          while (Lo < Hi) {
            const int32_t Mid = Lo + (Hi - Lo) / 2;
            const int Order = Compare(P->Key(Mid), Key);
            if (Low ? Order < 0 : Order <= 0)
              Lo = Mid + 1;
            else
              Hi = Mid;
          }
          E = Low ? Lo : Lo - 1;
        }
        if (E >= 1 && E <= N) {
          Fill(Pos, *P, E, Before + E);
          return true;
        }
        // The wanted key is the neighbour leaf's first (or last) entry.
        if (E > N) {
          if (P->NextPage == 0) return false;
          TPageRef R = Get(P->NextPage);
          if (R->EntryCount <= 0) C.Raise(kErrIndexCorrupt);
          Fill(Pos, *R, 1, Before + N + 1);
          return true;
        }
        if (P->PrevPage == 0) return false;
        TPageRef L = Get(P->PrevPage);
        if (L->EntryCount <= 0) C.Raise(kErrIndexCorrupt);
        Fill(Pos, *L, L->EntryCount, Before);
        return true;
      }
      int32_t E;
      if (!Key) {
        E = Low ? 1 : N;
      } else {
        // The last entry whose key (the smallest of its subtree) is <= Key.
        E = 1;
        int32_t Lo = 1, Hi = N;
        while (Lo <= Hi) {
          int32_t Mid = (Lo + Hi) / 2;
          if (Compare(P->Key(Mid), Key) <= 0) {
            E = Mid;
            Lo = Mid + 1;
          } else {
            Hi = Mid - 1;
          }
        }
      }
      for (int32_t i = 1; i < E; ++i) Before += P->SubtreeCount(i);
      Page = P->ChildPage(E);
    }
  }

  // The key of the given ordinal (1 .. total keys).
  bool SeekOrdinal(int64_t Ordinal, TNavPos& Pos) {
    if (Empty() || Ordinal < 1) return false;
    int32_t Page = File->RootPage(Slot);
    int64_t Before = 0;
    for (int Depth = 0;; ++Depth) {
      if (Depth > MaxDepth) C.Raise(kErrIndexCorrupt);
      TPageRef P = Get(Page);
      const int32_t N = P->EntryCount;
      if (P->IsLeaf()) {
        int64_t E = Ordinal - Before;
        if (E < 1 || E > N) return false;
        Fill(Pos, *P, int32_t(E), Ordinal);
        return true;
      }
      int32_t E = 1;
      while (E < N && Before + P->SubtreeCount(E) < Ordinal) Before += P->SubtreeCount(E++);
      Page = P->ChildPage(E);
    }
  }

  // Makes Pos point at a live entry again (the tree may have changed through
  // another cursor of this session): found by key when the entry moved.
  void Revalidate(TNavPos& Pos) {
    if (Pos.Page == 0) {  // a position from the view's key list
      std::vector<uint8_t> Key = Pos.Key;
      TNavPos Found;
      if (Seek(Key.data(), true, Found)) Pos = Found;
      return;
    }
    {
      TPageRef P = Get(Pos.Page);
      if (P->IsLeaf() && Pos.Slot >= 1 && Pos.Slot <= P->EntryCount &&
          std::memcmp(P->Key(Pos.Slot), Pos.Key.data(), Pos.Key.size()) == 0 && P->RecordNumber(Pos.Slot) == Pos.Record)
        return;
    }
    std::vector<uint8_t> Key = Pos.Key;
    TNavPos Found;
    if (Seek(Key.data(), true, Found)) Pos = Found;
  }

  bool BeforeRange(const TNavPos& Pos) const {
    return C.Range.Active() && Compare(Pos.Key.data(), C.Range.Start()) < 0;
  }
  bool AfterRange(const TNavPos& Pos) const { return C.Range.Active() && Compare(Pos.Key.data(), C.Range.End()) > 0; }
  bool RecordVisible(int32_t Record) const { return !C.Restricted || (C.ViewBitmap && C.ViewBitmap->Contains(Record)); }
  bool Visible(const TNavPos& Pos) const { return !BeforeRange(Pos) && !AfterRange(Pos) && RecordVisible(Pos.Record); }

  // A restricted view with few records (one in 64 keys or fewer) is walked
  // through the sorted keys of its records.
  bool Sparse() const {
    return C.Restricted && !C.ViewNeedsRebuild && C.ViewBitmap && int64_t(C.VisibleCount) * 64 < C.TableRecordCount();
  }
  const std::vector<TVisibleKeyList::TEntry>& VisibleKeys() {
    if (C.VisibleKeys.IsFor(C.ViewStamp)) return C.VisibleKeys.Entries();
    const size_t Length = size_t(K.KeyLength);
    std::vector<TVisibleKeyList::TEntry> Keys;
    Keys.reserve(size_t(C.VisibleCount));
    std::vector<uint8_t> Bytes;
    Bytes.reserve(size_t(C.VisibleCount) * Length);
    std::vector<uint8_t> Scratch(kKeyBufferSize, 0);
    int32_t Record = 0, Moved = 0;
    // One record at a time: the view is sparse, and a block read ahead for
    // each of its records would read about 64 records per visible one.
    while (C.ViewBitmap->FindNext(Record, 1, Moved)) {
      TRecord* R = C.Table()->DataFile->GetRecord(&C, Record, false);
      if (!R) throw EStartAgain();
      std::fill(Scratch.begin(), Scratch.end(), 0);
      K.BuildKey(R->Data(), Scratch.data(), R->Data());
      C.Table()->DataFile->ReleaseRecord(R);
      TVisibleKeyList::TEntry V;
      V.Offset = uint32_t(Bytes.size());
      V.Record = Record;
      Bytes.insert(Bytes.end(), Scratch.begin(), Scratch.begin() + std::ptrdiff_t(Length));
      Keys.push_back(V);
    }
    const uint8_t* Base = Bytes.data();
    std::sort(Keys.begin(), Keys.end(), [&](const TVisibleKeyList::TEntry& A, const TVisibleKeyList::TEntry& B) {
      return Compare(Base + A.Offset, Base + B.Offset) < 0;
    });
    C.VisibleKeys.Assign(std::move(Keys), std::move(Bytes), C.ViewStamp);
    return C.VisibleKeys.Entries();
  }
  const uint8_t* KeyOf(const TVisibleKeyList::TEntry& V) const { return C.VisibleKeys.KeyOf(V); }
  // A position from the view's key list: no page entry and no ordinal yet
  // (Revalidate finds the entry, KnowOrdinal the ordinal, when needed).
  void FromList(const TVisibleKeyList::TEntry& V, TNavPos& P) const {
    P.Page = 0;
    P.Slot = 0;
    P.Ordinal = -1;
    P.Record = V.Record;
    P.Key.assign(KeyOf(V), KeyOf(V) + K.KeyLength);
  }
  void KnowOrdinal(TNavPos& Pos) {
    if (Pos.Ordinal >= 0) return;
    std::vector<uint8_t> Key = Pos.Key;
    TNavPos Found;
    if (Seek(Key.data(), true, Found) && Compare(Found.Key.data(), Key.data()) == 0) Pos = Found;
  }
  bool VisibleEntry(const TVisibleKeyList::TEntry& V) const {
    const uint8_t* Key = KeyOf(V);
    if (C.Range.Active() && (Compare(Key, C.Range.Start()) < 0 || Compare(Key, C.Range.End()) > 0)) return false;
    return RecordVisible(V.Record);
  }
  bool SparseStep(TNavPos& Pos, bool Inclusive, bool Forward) {
    const auto& Keys = VisibleKeys();
    size_t At;
    bool OnKey;
    // A walk steps from the entry it stood on last: found without a search.
    const size_t Hint = C.VisibleKeys.Hint();
    if (Hint < Keys.size() && Keys[Hint].Record == Pos.Record && Compare(KeyOf(Keys[Hint]), Pos.Key.data()) == 0 &&
        (Hint == 0 || Compare(KeyOf(Keys[Hint - 1]), Pos.Key.data()) < 0)) {
      At = Hint;
      OnKey = true;
    } else {
      auto Less = [&](const TVisibleKeyList::TEntry& A, const uint8_t* Key) { return Compare(KeyOf(A), Key) < 0; };
      At = size_t(std::lower_bound(Keys.begin(), Keys.end(), Pos.Key.data(), Less) - Keys.begin());
      OnKey = At < Keys.size() && Compare(KeyOf(Keys[At]), Pos.Key.data()) == 0;
    }
    if (Forward) {
      size_t I = (OnKey && !Inclusive) ? At + 1 : At;
      for (; I < Keys.size(); ++I) {
        if (C.Range.Active() && Compare(KeyOf(Keys[I]), C.Range.End()) > 0) return false;
        if (VisibleEntry(Keys[I])) {
          FromList(Keys[I], Pos);
          C.VisibleKeys.SetHint(I);
          return true;
        }
      }
      return false;
    }
    // Backwards: the last key below Pos (or Pos itself when inclusive).
    for (size_t I = (OnKey && Inclusive) ? At + 1 : At; I-- > 0;) {
      if (C.Range.Active() && Compare(KeyOf(Keys[I]), C.Range.Start()) < 0) return false;
      if (VisibleEntry(Keys[I])) {
        FromList(Keys[I], Pos);
        C.VisibleKeys.SetHint(I);
        return true;
      }
    }
    return false;
  }

  // From Pos (itself included when Inclusive) the next visible key in the
  // range; false when there is none. Invisible keys cost one bitmap test.
  bool NextVisible(TNavPos& Pos, bool Inclusive) {
    if (Sparse()) return SparseStep(Pos, Inclusive, true);
    Revalidate(Pos);
    TPageRef P = Get(Pos.Page);
    int32_t E = Pos.Slot + (Inclusive ? 0 : 1);
    int64_t Ordinal = Pos.Ordinal + (Inclusive ? 0 : 1);
    for (int64_t Pages = 0;; ++Pages) {
      if (Pages > int64_t(File->PageCount())) C.Raise(kErrIndexCorrupt);
      for (; E <= P->EntryCount; ++E, ++Ordinal) {
        const uint8_t* Key = P->Key(E);
        if (C.Range.Active()) {
          if (Compare(Key, C.Range.End()) > 0) return false;
          if (Compare(Key, C.Range.Start()) < 0) continue;
        }
        if (RecordVisible(P->RecordNumber(E))) {
          Fill(Pos, *P, E, Ordinal);
          return true;
        }
      }
      if (P->NextPage == 0) return false;
      P = Get(P->NextPage);
      E = 1;
    }
  }
  bool PriorVisible(TNavPos& Pos, bool Inclusive) {
    if (Sparse()) return SparseStep(Pos, Inclusive, false);
    Revalidate(Pos);
    TPageRef P = Get(Pos.Page);
    int32_t E = Pos.Slot - (Inclusive ? 0 : 1);
    int64_t Ordinal = Pos.Ordinal - (Inclusive ? 0 : 1);
    for (int64_t Pages = 0;; ++Pages) {
      if (Pages > int64_t(File->PageCount())) C.Raise(kErrIndexCorrupt);
      for (; E >= 1; --E, --Ordinal) {
        const uint8_t* Key = P->Key(E);
        if (C.Range.Active()) {
          if (Compare(Key, C.Range.Start()) < 0) return false;
          if (Compare(Key, C.Range.End()) > 0) continue;
        }
        if (RecordVisible(P->RecordNumber(E))) {
          Fill(Pos, *P, E, Ordinal);
          return true;
        }
      }
      if (P->PrevPage == 0) return false;
      P = Get(P->PrevPage);
      E = P->EntryCount;
    }
  }

  bool FirstVisible(TNavPos& Pos) {
    if (!Seek(C.Range.Active() ? C.Range.Start() : nullptr, true, Pos)) return false;
    return NextVisible(Pos, true);
  }
  bool LastVisible(TNavPos& Pos) {
    if (!Seek(C.Range.Active() ? C.Range.End() : nullptr, false, Pos)) return false;
    return PriorVisible(Pos, true);
  }

  TDataCursor& C;
  TIndexFile* File;
  int Slot;
  TIndexKeyDef K;  // a copy: filter builds may select other slots meanwhile
};

// The cursor's read bracket for the length of a scope.
class TReadScope {
 public:
  explicit TReadScope(TDataCursor& C) : C_(C) { C_.BeginReadBracket(); }
  ~TReadScope() { C_.EndReadBracket(); }
  TReadScope(const TReadScope&) = delete;
  TReadScope& operator=(const TReadScope&) = delete;

 private:
  TDataCursor& C_;
};

}  // namespace

// ---------------------------------------------------------------------------
// State helpers

void TDataCursor::SelectIndex(int Slot) {
  CurrentIndex();
  if (Slot != kNoIndexSlot && Table() && Table()->IndexFile) {
    TIndexFile& File = *Table()->IndexFile;
    if (Slot < 0 || Slot > File.SecondaryIndexCount() || (Slot == 0 && File.NoPrimaryIndex()))
      Raise(kErrInvalidIndexName);
  }
  if (Index_.IsSelected(Slot)) return;
  const bool Had = IsOpen() && CurrentRecord > 0 && !(AtBOF && AtEOF);
  SelectSlot(Slot);
  ++ViewStamp;
  Range.Clear();
  if (!IsOpen()) return;
  if (Restricted && !HasActiveFilter() && !InRecordNumberOrder()) FilterSetChanged();
  if (Had) Resync();
}

void TDataCursor::SelectIndexByName(const std::string& Name) {
  CurrentIndex();
  if (!Table() || !Table()->IndexFile) Raise(kErrInvalidIndexName);
  int32_t Slot = Table()->IndexFile->FindSlotByName(Name);
  if (Slot < 0 || (Slot == 0 && Table()->IndexFile->NoPrimaryIndex())) {
    if (Slot == 0 && Name.find_first_not_of(' ') == std::string::npos) {
      SelectIndex(kNoIndexSlot);
      return;
    }
    TEngineErrorNames Names;
    Names.Table = TableName();
    Names.Database = DatabaseName();
    Names.Index = Name;
    RaiseEngineError(kErrInvalidIndexName, Names);
  }
  SelectIndex(Slot);
}

void TDataCursor::OnTableChanged() {
  ++ViewStamp;
  Index_.Forget();
  Text_.ForgetWordRule();
  if (Restricted) ViewNeedsRebuild = true;
  if (CurrentRecord > 0 && Table() && Table()->DataFile && CurrentRecord <= Table()->DataFile->PhysicalRecordCount()) {
    TRecord* R = Table()->DataFile->GetRecord(this, CurrentRecord);
    if (R) {
      RecordBuffer.assign(R->Data(), R->Data() + RecordSize());
      Table()->DataFile->ReleaseRecord(R);
    }
  }
}

void TDataCursor::SetEmptyPosition() {
  AtBOF = true;
  AtEOF = true;
  Position = 0;
  CurrentRecord = 0;
  CurrentPage = 0;
  CurrentSlot = 0;
  CurrentKey.clear();
  std::fill(RecordBuffer.begin(), RecordBuffer.end(), 0);
}

namespace {

// How many records, from the current one on in the direction of travel, have
// consecutive numbers in the cursor's order and are visible: set bits of the
// view in record-number order, entries of the current index page in index
// order. A dataset that fetches several records reads them in one read.
int32_t RunAhead(TDataCursor& C, bool Forward) {
  const int32_t Limit = std::max<int32_t>(1, C.Table()->DataFile->RecordsPerBlock);
  const int Step = Forward ? 1 : -1;
  int32_t Run = 1;
  if (C.InRecordNumberOrder()) {
    if (!C.ViewBitmap) return 1;
    while (Run < Limit && C.ViewBitmap->Contains(C.CurrentRecord + Step * Run)) ++Run;
    return Run;
  }
  if (C.CurrentPage <= 0 || !C.Table()->IndexFile) return 1;
  TIndexFile* File = C.Table()->IndexFile.get();
  TPage* P;
  try {
    P = File->GetPage(C.CurrentIndex(), C.CurrentPage, false, &C);
  } catch (const EStartAgain&) {
    return 1;  // the table changed: the read that follows finds out
  }
  TPageRef Ref(File, P);
  if (!P->IsLeaf() || C.CurrentSlot < 1 || C.CurrentSlot > P->EntryCount ||
      P->RecordNumber(C.CurrentSlot) != C.CurrentRecord)
    return 1;
  for (int32_t E = C.CurrentSlot + Step; Run < Limit && E >= 1 && E <= P->EntryCount; E += Step, ++Run) {
    const int32_t Record = P->RecordNumber(E);
    if (Record != C.CurrentRecord + Step * Run) break;
    if (C.Restricted && !(C.ViewBitmap && C.ViewBitmap->Contains(Record))) break;
  }
  return Run;
}

}  // namespace

void TDataCursor::ReadCurrentRecord(bool Forward) {
  RecordBuffer.resize(size_t(RecordSize()));
  if (CurrentRecord <= 0) {
    std::fill(RecordBuffer.begin(), RecordBuffer.end(), 0);
    return;
  }
  // Records ahead are read with this one only when the dataset fetches
  // several, and only as many as follow it in the cursor's order: one in a
  // sparse view, a leaf's run in index order.
  const int32_t Run = ReadAhead > 1 ? RunAhead(*this, Forward) : 1;
  if (!Table()->DataFile->ReadRecordImage(this, CurrentRecord, RecordBuffer.data(), Run > 1, !Forward, Run))
    throw EStartAgain();
}

// The view must be current before record-number order or a restricted cursor
// walks it.
void TDataCursor::PrepareView() {
  if (InRecordNumberOrder() && !Restricted) {
    Restricted = true;
    ViewNeedsRebuild = true;
  }
  if (Restricted && (ViewNeedsRebuild || !ViewBitmap || ViewBitmap->RecordCount() != PhysicalRecordCount()))
    RebuildFilters();
}

namespace {

void StandOn(TDataCursor& C, const TNavPos& P) {
  C.VisibleOrdinal = 0;  // unknown unless the caller counted it
  C.CurrentPage = P.Page;
  C.CurrentSlot = P.Slot;
  C.CurrentRecord = P.Record;
  C.CurrentKey = P.Key;
  C.Position = int32_t(P.Ordinal);
  C.AtBOF = false;
  C.AtEOF = false;
}

TNavPos CurrentPos(const TDataCursor& C) {
  TNavPos P;
  P.Page = C.CurrentPage;
  P.Slot = C.CurrentSlot;
  P.Record = C.CurrentRecord;
  P.Ordinal = C.Position;
  P.Key = C.CurrentKey;
  return P;
}

// Record-number order positioning (the view bitmap).
bool RecFirst(TDataCursor& C) {
  int32_t Pos = 0, Moved = 0;
  if (!C.ViewBitmap->FindNext(Pos, 1, Moved)) return false;
  C.CurrentRecord = Pos;
  C.Position = 1;
  C.AtBOF = C.AtEOF = false;
  return true;
}
bool RecLast(TDataCursor& C) {
  int32_t Pos = C.PhysicalRecordCount() + 1, Moved = 0;
  if (!C.ViewBitmap->FindPrior(Pos, 1, Moved)) return false;
  C.CurrentRecord = Pos;
  C.Position = C.ViewBitmap->CountSetBefore(Pos) + 1;
  C.AtBOF = C.AtEOF = false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Positioning

void TDataCursor::First() {
  TReadScope Access(*this);
  RunStartingAgain(*this, [&] {
    PrepareView();
    if (!PositionFirst()) {
      SetEmptyPosition();
      return;
    }
    ReadCurrentRecord();
    AtBOF = true;  // the failing step back before the first visible record
  });
}

void TDataCursor::Last() {
  TReadScope Access(*this);
  RunStartingAgain(*this, [&] {
    PrepareView();
    if (!PositionLast()) {
      SetEmptyPosition();
      return;
    }
    ReadCurrentRecord();
    AtEOF = true;
  });
}

// Stands on the first visible record; false when nothing is visible.
// Nothing to find: a restricted view whose count is 0.
bool TDataCursor::ViewIsEmpty() const { return Restricted && !ViewNeedsRebuild && VisibleCount == 0; }

bool TDataCursor::PositionFirst() {
  if (ViewIsEmpty()) return false;
  if (InRecordNumberOrder()) return RecFirst(*this);
  TNavigator Nav(*this);
  TNavPos P;
  if (!Nav.FirstVisible(P)) return false;
  StandOn(*this, P);
  VisibleOrdinal = 1;
  return true;
}

bool TDataCursor::PositionLast() {
  if (ViewIsEmpty()) return false;
  if (InRecordNumberOrder()) return RecLast(*this);
  TNavigator Nav(*this);
  TNavPos P;
  if (!Nav.LastVisible(P)) return false;
  StandOn(*this, P);
  VisibleOrdinal = Restricted ? VisibleCount : 0;
  return true;
}

// Moves Count visible records; at an end sets AtEOF (forward) or AtBOF (back)
// and stays on the last (first) visible record. Returns whether it got there.
bool TDataCursor::Step(int32_t Count) {
  if (Count == 0) return true;
  const bool Forward = Count > 0;
  int32_t Steps = Forward ? Count : -Count;
  if (InRecordNumberOrder()) {
    int32_t Pos = CurrentRecord, Moved = 0;
    bool Ok = Forward ? ViewBitmap->FindNext(Pos, Steps, Moved) : ViewBitmap->FindPrior(Pos, Steps, Moved);
    if (Ok || Moved != 0) {
      CurrentRecord = Pos;
      Position += Moved;
    }
    if (!Ok) {
      if (Forward)
        AtEOF = true;
      else
        AtBOF = true;
      // Stay on the last (first) visible record; with none the view is empty.
      if (!ViewBitmap->Contains(CurrentRecord) && !(Forward ? RecLast(*this) : RecFirst(*this))) {
        SetEmptyPosition();
        return false;
      }
      if (Forward)
        AtEOF = true;
      else
        AtBOF = true;
      return false;
    }
    AtBOF = AtEOF = false;
    return true;
  }
  TNavigator Nav(*this);
  TNavPos P = CurrentPos(*this);
  // A restricted walk that knows how many visible records lie behind it stops
  // at the last (first) one without passing the keys beyond it.
  const int32_t Known = (Restricted && !ViewNeedsRebuild) ? VisibleOrdinal : 0;
  VisibleOrdinal = 0;
  for (int32_t i = 0; i < Steps; ++i) {
    const int32_t Here = Known > 0 ? Known + (Forward ? i : -i) : 0;
    const bool End = Here > 0 && (Forward ? Here >= VisibleCount : Here <= 1);
    bool Ok = !End && (Forward ? Nav.NextVisible(P, false) : Nav.PriorVisible(P, false));
    if (!Ok) {
      // Stay on the last (first) visible key: the current one when it is
      // still visible, else the nearest one found again.
      TNavPos Edge = P;
      bool Found = Nav.Visible(Edge) || (Forward ? Nav.PriorVisible(Edge, true) : Nav.NextVisible(Edge, true));
      if (!Found) Found = Forward ? Nav.LastVisible(Edge) : Nav.FirstVisible(Edge);
      if (!Found) {
        SetEmptyPosition();
        return false;
      }
      StandOn(*this, Edge);
      VisibleOrdinal = Here;
      if (Forward)
        AtEOF = true;
      else
        AtBOF = true;
      return false;
    }
  }
  StandOn(*this, P);
  if (Known > 0) VisibleOrdinal = Known + (Forward ? Steps : -Steps);
  return true;
}

void TDataCursor::MoveBy(int32_t Count) {
  TReadScope Access(*this);
  RunStartingAgain(*this, [&] {
    PrepareView();
    if (AtBOF && AtEOF) {
      SetEmptyPosition();
      return;
    }
    if (AtBOF && Count > 0) {
      if (!PositionFirst()) {
        SetEmptyPosition();
        return;
      }
      --Count;
    } else if (AtEOF && Count < 0) {
      if (!PositionLast()) {
        SetEmptyPosition();
        return;
      }
      ++Count;
    }
    Step(Count);
    ReadCurrentRecord(Count >= 0);
  });
}

// One step in either direction and the record into Buffer; at an end the
// cursor stays on the last (first) visible record with the end flag set.
TFetchResult TDataCursor::FetchRecord(uint8_t* Buffer, bool Forward) {
  TReadScope Access(*this);
  return RunStartingAgain(*this, [&]() -> TFetchResult {
    PrepareView();
    const TFetchResult End = Forward ? TFetchResult::PastLast : TFetchResult::BeforeFirst;
    bool Ok;
    bool Empty = false;
    if (AtBOF && AtEOF) {
      Ok = Forward ? PositionFirst() : PositionLast();
      Empty = !Ok;
    } else if (Forward ? AtBOF : AtEOF) {
      Ok = Forward ? PositionFirst() : PositionLast();  // the first (last) record itself, no step
      Empty = !Ok;
    } else if (Forward ? AtEOF : AtBOF) {
      Ok = false;
    } else {
      Ok = Step(Forward ? 1 : -1);
      Empty = AtBOF && AtEOF;
    }
    if (!Ok) {
      if (Empty)
        SetEmptyPosition();
      else if (Forward)
        AtEOF = true;
      else
        AtBOF = true;
      if (Buffer) std::memset(Buffer, 0, size_t(RecordSize()));
      return End;
    }
    AtBOF = AtEOF = false;
    ReadCurrentRecord(Forward);
    if (Buffer) std::memcpy(Buffer, RecordBuffer.data(), size_t(RecordSize()));
    return TFetchResult::Ok;
  });
}

TFetchResult TDataCursor::GetNextRecord(uint8_t* Buffer) { return FetchRecord(Buffer, true); }

TFetchResult TDataCursor::GetPriorRecord(uint8_t* Buffer) { return FetchRecord(Buffer, false); }

TFetchResult TDataCursor::GetCurrentRecord(uint8_t* Buffer, bool Lock) {
  if (AtBOF && AtEOF) return TFetchResult::NoRecord;
  if (AtBOF || AtEOF) {
    if (Buffer) std::memset(Buffer, 0, size_t(RecordSize()));
    return AtBOF ? TFetchResult::BeforeFirst : TFetchResult::PastLast;
  }
  if (Lock && !OptimisticLocking(Context_)) {
    BeginEditLock();
    TReadScope Access(*this);
    RunStartingAgain(*this, [&] { ReadCurrentRecord(); });
    if (Buffer && std::memcmp(Buffer, RecordBuffer.data(), size_t(RecordSize())) != 0) {
      EndEditLock();
      Raise(kErrRecordChanged);
    }
    return TFetchResult::Ok;
  }
  TReadScope Access(*this);
  RunStartingAgain(*this, [&] { ReadCurrentRecord(); });
  if (Buffer) std::memcpy(Buffer, RecordBuffer.data(), size_t(RecordSize()));
  return TFetchResult::Ok;
}

TFetchResult TDataCursor::ReadBlock(int32_t Count, uint8_t* Buffer, int32_t& Read) {
  Read = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const TFetchResult Result = GetNextRecord(Buffer + size_t(i) * size_t(RecordSize()));
    if (Result != TFetchResult::Ok) return Result;
    ++Read;
  }
  return TFetchResult::Ok;
}

// ---------------------------------------------------------------------------
// Counting

int64_t TDataCursor::RangeOrdinal(bool Start) {
  TNavigator Nav(*this);
  if (!Range.Active()) return Start ? 1 : Nav.TotalKeys();
  TNavPos P;
  if (Start) {
    if (!Nav.Seek(Range.Start(), true, P) || Nav.AfterRange(P)) return 0;
  } else {
    if (!Nav.Seek(Range.End(), false, P) || Nav.BeforeRange(P)) return 0;
  }
  return P.Ordinal;
}

int32_t TDataCursor::GetRecordCount() {
  TReadScope Access(*this);
  return RunStartingAgain(*this, [&]() -> int32_t {
    PrepareView();
    if (Restricted) return VisibleCount;
    if (InRecordNumberOrder()) return TableRecordCount();
    const int32_t StartPosition = int32_t(RangeOrdinal(true));
    const int32_t EndPosition = int32_t(RangeOrdinal(false));
    if (StartPosition <= 0 || EndPosition <= 0) return 0;
    return std::max(0, EndPosition - StartPosition + 1);
  });
}

int32_t TDataCursor::GetRecNo() {
  if (InRecordNumberOrder()) return Position;
  if (Position == 0 || (AtBOF && AtEOF)) return 0;
  TReadScope Access(*this);
  return RunStartingAgain(*this, [&]() -> int32_t {
    if (Position < 0) {  // stood on from the view's key list: the ordinal is found now
      TNavigator Nav(*this);
      TNavPos P = CurrentPos(*this);
      Nav.KnowOrdinal(P);
      Position = int32_t(P.Ordinal);
      if (Position <= 0) return 0;
    }
    return Position - int32_t(RangeOrdinal(true)) + 1;
  });
}

TFetchResult TDataCursor::SetRecNo(int32_t RecNo) {
  TReadScope Access(*this);
  return RunStartingAgain(*this, [&]() -> TFetchResult {
    PrepareView();
    if (InRecordNumberOrder()) {
      int32_t Pos = 0, Moved = 0;
      if (RecNo >= 1 && ViewBitmap->FindNext(Pos, RecNo, Moved)) {
        CurrentRecord = Pos;
        Position = RecNo;
        AtBOF = AtEOF = false;
        ReadCurrentRecord();
        return TFetchResult::Ok;
      }
      if (!RecLast(*this)) {
        SetEmptyPosition();
        return TFetchResult::NoRecord;
      }
      AtEOF = true;
      ReadCurrentRecord();
      return TFetchResult::PastLast;
    }
    TNavigator Nav(*this);
    TNavPos First, Last;
    if (!Nav.FirstVisible(First) || !Nav.LastVisible(Last)) {
      SetEmptyPosition();
      return TFetchResult::NoRecord;
    }
    Nav.KnowOrdinal(First);
    Nav.KnowOrdinal(Last);
    const int32_t StartPosition = int32_t(RangeOrdinal(true));
    const int64_t Start = StartPosition > 0 ? StartPosition : 1;
    const int64_t Wanted = Start + RecNo - 1;
    if (Wanted < First.Ordinal) {
      StandOn(*this, First);
      AtBOF = true;
      ReadCurrentRecord();
      return TFetchResult::BeforeFirst;
    }
    if (Wanted > Last.Ordinal) {
      StandOn(*this, Last);
      AtEOF = true;
      ReadCurrentRecord();
      return TFetchResult::PastLast;
    }
    TNavPos P;
    if (!Nav.SeekOrdinal(Wanted, P)) return TFetchResult::NotFound;
    if (!Nav.Visible(P)) {
      TNavPos Q = P;
      if (Nav.NextVisible(Q, false))
        P = Q;
      else if (!Nav.PriorVisible(P, false))
        return TFetchResult::NotFound;
    }
    Nav.KnowOrdinal(P);
    StandOn(*this, P);
    ReadCurrentRecord();
    return P.Ordinal == Wanted ? TFetchResult::Ok : TFetchResult::NotFound;
  });
}

// ---------------------------------------------------------------------------
// Re-establishing the position

// Stands on Key (built for the current index) or, when it is gone or
// invisible, on the next visible key, else the previous one, else nothing.
bool TDataCursor::SeekKeyOrNeighbour(const uint8_t* Key) {
  TNavigator Nav(*this);
  TNavPos P;
  if (Nav.Seek(Key, true, P)) {
    TNavPos Q = P;
    if (Nav.NextVisible(Q, true)) {
      StandOn(*this, Q);
      return true;
    }
  }
  if (Nav.Seek(Key, false, P) && Nav.PriorVisible(P, true)) {
    StandOn(*this, P);
    return true;
  }
  if (Nav.FirstVisible(P)) {
    StandOn(*this, P);
    return true;
  }
  return false;
}

void TDataCursor::Resync() {
  if (!IsOpen()) return;
  TReadScope Access(*this);
  RunStartingAgain(*this, [&] {
    PrepareView();
    const bool HadRecord = CurrentRecord > 0 && !(AtBOF && AtEOF);
    if (InRecordNumberOrder()) {
      int32_t Rec = CurrentRecord;
      if (HadRecord && ViewBitmap->Contains(Rec)) {
        Position = ViewBitmap->CountSetBefore(Rec) + 1;
      } else {
        int32_t Pos = std::max(Rec, 0), Moved = 0;
        if (ViewBitmap->FindNext(Pos, 1, Moved) || (Pos = std::max(Rec, 1), ViewBitmap->FindPrior(Pos, 1, Moved))) {
          CurrentRecord = Pos;
          Position = ViewBitmap->CountSetBefore(Pos) + 1;
        } else {
          SetEmptyPosition();
          return;
        }
      }
      AtBOF = AtEOF = false;
      ReadCurrentRecord();
      return;
    }
    std::vector<uint8_t> Key(kKeyBufferSize, 0);
    if (HadRecord) {
      KeyDef().BuildKey(RecordBuffer.data(), Key.data(), RecordBuffer.data());
      if (!SeekKeyOrNeighbour(Key.data())) {
        SetEmptyPosition();
        return;
      }
    } else if (!PositionFirst()) {
      SetEmptyPosition();
      return;
    }
    AtBOF = AtEOF = false;
    ReadCurrentRecord();
  });
}

TFetchResult TDataCursor::GotoCursorRecord(TDataCursor& Other) {
  if (Other.CurrentRecord <= 0 || (Other.AtBOF && Other.AtEOF)) return TFetchResult::NotFound;
  TReadScope Access(*this);
  return RunStartingAgain(*this, [&]() -> TFetchResult {
    PrepareView();
    if (InRecordNumberOrder()) {
      if (!ViewBitmap->Contains(Other.CurrentRecord)) return TFetchResult::NotFound;
      CurrentRecord = Other.CurrentRecord;
      Position = ViewBitmap->CountSetBefore(CurrentRecord) + 1;
      AtBOF = AtEOF = false;
      ReadCurrentRecord();
      return TFetchResult::Ok;
    }
    std::vector<uint8_t> Key(kKeyBufferSize, 0);
    KeyDef().BuildKey(Other.RecordBuffer.data(), Key.data(), Other.RecordBuffer.data());
    TNavigator Nav(*this);
    TNavPos P;
    if (!Nav.Seek(Key.data(), true, P) || Nav.Compare(P.Key.data(), Key.data()) != 0 || !Nav.Visible(P))
      return TFetchResult::NotFound;
    StandOn(*this, P);
    ReadCurrentRecord();
    return TFetchResult::Ok;
  });
}

// ---------------------------------------------------------------------------
// Bookmarks

int TDataCursor::BookmarkSize() const {
  if (InRecordNumberOrder()) return 4;
  return Index_.KeyDef().KeyLength;
}

void TDataCursor::GetBookmark(uint8_t* Bookmark) {
  const int Size = BookmarkSize();
  if (InRecordNumberOrder()) {
    int32_t R = (AtBOF && AtEOF) ? 0 : CurrentRecord;
    std::memcpy(Bookmark, &R, 4);
    return;
  }
  std::memset(Bookmark, 0, size_t(Size));
  if (!(AtBOF && AtEOF) && CurrentKey.size() >= size_t(Size)) std::memcpy(Bookmark, CurrentKey.data(), size_t(Size));
}

TFetchResult TDataCursor::GotoBookmark(const uint8_t* Bookmark, bool NoCheck) {
  TReadScope Access(*this);
  return RunStartingAgain(*this, [&]() -> TFetchResult {
    PrepareView();
    const int Size = BookmarkSize();
    if (InRecordNumberOrder()) {
      int32_t R;
      std::memcpy(&R, Bookmark, 4);
      if (R >= 1 && R <= PhysicalRecordCount() && ViewBitmap->Contains(R)) {
        CurrentRecord = R;
        Position = ViewBitmap->CountSetBefore(R) + 1;
        AtBOF = AtEOF = false;
      } else {
        CurrentRecord = std::max(R, 0);
        AtBOF = AtEOF = false;
        int32_t Pos = CurrentRecord, Moved = 0;
        if (ViewBitmap->FindNext(Pos, 1, Moved) || ViewBitmap->FindPrior(Pos = std::max(R, 1), 1, Moved)) {
          CurrentRecord = Pos;
          Position = ViewBitmap->CountSetBefore(Pos) + 1;
        } else {
          SetEmptyPosition();
          return TFetchResult::NoRecord;
        }
      }
      ReadCurrentRecord();
      return NoCheck || CurrentRecord == R ? TFetchResult::Ok : TFetchResult::NotFound;
    }
    std::vector<uint8_t> Key(kKeyBufferSize, 0);
    std::memcpy(Key.data(), Bookmark, size_t(Size));
    if (!SeekKeyOrNeighbour(Key.data())) {
      SetEmptyPosition();
      return TFetchResult::NoRecord;
    }
    AtBOF = AtEOF = false;
    ReadCurrentRecord();
    return NoCheck || std::memcmp(CurrentKey.data(), Bookmark, size_t(Size)) == 0 ? TFetchResult::Ok
                                                                                  : TFetchResult::NotFound;
  });
}

int TDataCursor::CompareBookmarks(const uint8_t* A, const uint8_t* B) {
  if (InRecordNumberOrder()) {
    int32_t Ra, Rb;
    std::memcpy(&Ra, A, 4);
    std::memcpy(&Rb, B, 4);
    return Ra > Rb ? 1 : Ra < Rb ? -1 : 0;
  }
  return KeyDef().CompareKeys(A, B);
}

// ---------------------------------------------------------------------------
// Ranges

void TDataCursor::SetRange(const uint8_t* StartKey, const uint8_t* EndKey) {
  const int Length = KeyDef().KeyLength;
  Range.Set(StartKey, EndKey, size_t(Length), kKeyBufferSize);
  if (Restricted) RebuildFilters();
  Resync();
}

void TDataCursor::CancelRange() {
  Range.Clear();
  if (Restricted) RebuildFilters();
  Resync();
}

bool TDataCursor::KeyInRange(const uint8_t* Record) {
  if (!Range.Active() || InRecordNumberOrder()) return true;
  const TIndexKeyDef& K = KeyDef();
  std::vector<uint8_t> Key(kKeyBufferSize, 0);
  K.BuildKey(Record, Key.data(), Record);
  return K.CompareKeys(Key.data(), Range.Start()) >= 0 && K.CompareKeys(Key.data(), Range.End()) <= 0;
}

int32_t TDataCursor::TableRecordCount() const {
  if (Table() && Table()->IndexFile) return Table()->IndexFile->ActiveRecordCount();
  if (ExistingBitmap && ExistingBitmap->RecordCount() == PhysicalRecordCount()) return ExistingBitmap->CountSet();
  return PhysicalRecordCount();
}

}  // namespace vdb
