// TCursorPosition: moving through the view in index order or in record-number
// order, reading the current record, counting and bookmarks (the states and
// invariants are in the header).
//
// A page or record read that reports another session's change (EStartAgain)
// starts the whole operation again; the change check has repositioned the
// cursor on its record meanwhile. Stale page positions (after this session
// changed the tree through another cursor) are detected by comparing the key
// at the remembered entry and are found again by key.
#include "engine/table/cursor_position.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/invariant.h"
#include "engine/base/records_bitmap.h"
#include "engine/base/start_again.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/storage/data_file.h"
#include "engine/table/cursor_context.h"
#include "engine/table/cursor_index.h"
#include "engine/table/cursor_range.h"
#include "engine/table/cursor_sync.h"
#include "engine/table/cursor_view.h"
#include "engine/table/data_table.h"

namespace vdb {

namespace {

constexpr int kMaxDepth = 64;

}  // namespace

// ---------------------------------------------------------------------------
// The floors below, as this part sees them: these are its only reads of the
// view.

inline bool TCursorPosition::HasTable() const { return Context_.Table() != nullptr; }
inline TDataTable& TCursorPosition::Table() const { return *Context_.Table(); }
inline TCursorLink* TCursorPosition::Link() const { return Context_.Link(); }
inline bool TCursorPosition::IsOpen() const { return Context_.IsOpen(); }
inline int TCursorPosition::RecordSize() const { return Context_.RecordSize(); }
void TCursorPosition::Raise(int Code) const { Context_.Raise(Code); }
inline int TCursorPosition::Slot() const { return Index_.Slot(); }
inline const TIndexKeyDef& TCursorPosition::KeyDef() const { return Index_.KeyDef(); }
inline bool TCursorPosition::InRecordNumberOrder() const { return Index_.InRecordNumberOrder(); }
inline bool TCursorPosition::Restricted() const { return View_.Restricted(); }
inline bool TCursorPosition::ViewNeedsRebuild() const { return View_.NeedsRebuild(); }
inline const TRecordsBitmap* TCursorPosition::ViewBitmap() const { return View_.Bitmap(); }
inline int32_t TCursorPosition::VisibleCount() const { return View_.VisibleCount(); }
inline int64_t TCursorPosition::ViewStamp() const { return View_.Stamp(); }
inline const TCursorRange& TCursorPosition::Range() const { return View_.Range(); }
inline int32_t TCursorPosition::TableRecordCount() const { return View_.TableRecordCount(); }
inline int32_t TCursorPosition::PhysicalRecordCount() const { return View_.PhysicalRecordCount(); }
// Nothing to find: a restricted view whose count is 0.
inline bool TCursorPosition::ViewIsEmpty() const { return View_.IsEmpty(); }
// The view must be current before record-number order or a restricted cursor
// walks it.
inline void TCursorPosition::PrepareView() { View_.Prepare(); }

// The cursor's read bracket for the length of a scope.
class TCursorPosition::TReadScope {
 public:
  explicit TReadScope(const TCursorPosition& P) : Sync_(P.Sync_), Table_(P.Context_.Table()) {
    Sync_.BeginRead(Table_);
  }
  ~TReadScope() { Sync_.EndRead(Table_); }
  TReadScope(const TReadScope&) = delete;
  TReadScope& operator=(const TReadScope&) = delete;

 private:
  TCursorSync& Sync_;
  TDataTable* Table_;
};

// ---------------------------------------------------------------------------
// One navigation step over the selected index's tree

struct TCursorPosition::TNavPos {
  int32_t Page = 0;
  int32_t Entry = 0;    // in the leaf, from 1
  int64_t Ordinal = 0;  // from 1; -1 not yet known
  int32_t Record = 0;
  std::vector<uint8_t> Key;
};

class TCursorPosition::TNavigator {
 public:
  explicit TNavigator(TCursorPosition& Position)
      : P_(Position), File_(Position.Table().IndexFile.get()), Slot_(Position.Slot()), K_(Position.KeyDef()) {}

  int KeyLength() const { return K_.KeyLength; }
  int Compare(const uint8_t* A, const uint8_t* B) const { return K_.CompareKeys(A, B); }

  TPageRef Get(int32_t Page) {
    TPage* P = File_->GetPage(Slot_, Page, false, P_.Link());
    TPageRef Ref(File_, P);
    if (P->EntryCount <= 0 && !P->IsLeaf()) P_.Raise(kErrIndexCorrupt);
    return Ref;
  }
  bool Empty() const { return File_->RootPage(Slot_) == 0; }
  int64_t TotalKeys() {
    if (Empty()) return 0;
    TPageRef Root = Get(File_->RootPage(Slot_));
    return Root->KeyCount();
  }

  void Fill(TNavPos& Pos, const TPage& Leaf, int32_t Entry, int64_t Ordinal) {
    Pos.Page = Leaf.PageNumber;
    Pos.Entry = Entry;
    Pos.Ordinal = Ordinal;
    Pos.Record = Leaf.RecordNumber(Entry);
    Pos.Key.assign(Leaf.Key(Entry), Leaf.Key(Entry) + K_.KeyLength);
  }

  // Descends towards Key (null: the first key when Low, the last when not):
  // the first key >= Key when Low, the last key <= Key otherwise.
  bool Seek(const uint8_t* Key, bool Low, TNavPos& Pos) {
    if (Empty()) return false;
    int32_t Page = File_->RootPage(Slot_);
    int64_t Before = 0;  // keys of the subtrees left of the path
    for (int Depth = 0;; ++Depth) {
      if (Depth > kMaxDepth) P_.Raise(kErrIndexCorrupt);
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
          if (R->EntryCount <= 0) P_.Raise(kErrIndexCorrupt);
          Fill(Pos, *R, 1, Before + N + 1);
          return true;
        }
        if (P->PrevPage == 0) return false;
        TPageRef L = Get(P->PrevPage);
        if (L->EntryCount <= 0) P_.Raise(kErrIndexCorrupt);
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
    int32_t Page = File_->RootPage(Slot_);
    int64_t Before = 0;
    for (int Depth = 0;; ++Depth) {
      if (Depth > kMaxDepth) P_.Raise(kErrIndexCorrupt);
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
      if (P->IsLeaf() && Pos.Entry >= 1 && Pos.Entry <= P->EntryCount &&
          std::memcmp(P->Key(Pos.Entry), Pos.Key.data(), Pos.Key.size()) == 0 &&
          P->RecordNumber(Pos.Entry) == Pos.Record)
        return;
    }
    std::vector<uint8_t> Key = Pos.Key;
    TNavPos Found;
    if (Seek(Key.data(), true, Found)) Pos = Found;
  }

  bool BeforeRange(const TNavPos& Pos) const {
    return P_.Range().Active() && Compare(Pos.Key.data(), P_.Range().Start()) < 0;
  }
  bool AfterRange(const TNavPos& Pos) const {
    return P_.Range().Active() && Compare(Pos.Key.data(), P_.Range().End()) > 0;
  }
  bool RecordVisible(int32_t Record) const {
    return !P_.Restricted() || (P_.ViewBitmap() && P_.ViewBitmap()->Contains(Record));
  }
  bool Visible(const TNavPos& Pos) const { return !BeforeRange(Pos) && !AfterRange(Pos) && RecordVisible(Pos.Record); }

  // A restricted view with few records (one in 64 keys or fewer) is walked
  // through the sorted keys of its records.
  bool Sparse() const {
    return P_.Restricted() && !P_.ViewNeedsRebuild() && P_.ViewBitmap() &&
           int64_t(P_.VisibleCount()) * 64 < P_.TableRecordCount();
  }
  // The view's sorted keys: those of the last walk while the view stands,
  // else built again (once per view).
  const std::vector<TVisibleKeyList::TEntry>& VisibleKeys() {
    const TVisibleKeyList& List = P_.VisibleKeys_;
    return List.IsFor(P_.ViewStamp()) ? List.Entries() : BuildVisibleKeys();
  }
  const std::vector<TVisibleKeyList::TEntry>& BuildVisibleKeys() {
    TVisibleKeyList& List = P_.VisibleKeys_;
    const size_t Length = size_t(K_.KeyLength);
    const int32_t Count = P_.VisibleCount();
    std::vector<TVisibleKeyList::TEntry> Keys;
    Keys.reserve(size_t(Count));
    std::vector<uint8_t> Bytes;
    Bytes.reserve(size_t(Count) * Length);
    std::vector<uint8_t> Scratch(kKeyBufferSize, 0);
    TDataFile& Data = *P_.Table().DataFile;
    int32_t Record = 0, Moved = 0;
    // One record at a time: the view is sparse, and a block read ahead for
    // each of its records would read about 64 records per visible one.
    while (P_.ViewBitmap()->FindNext(Record, 1, Moved)) {
      TRecord* R = Data.GetRecord(P_.Link(), Record, false);
      if (!R) throw EStartAgain();
      std::fill(Scratch.begin(), Scratch.end(), 0);
      K_.BuildKey(R->Data(), Scratch.data(), R->Data());
      Data.ReleaseRecord(R);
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
    List.Assign(std::move(Keys), std::move(Bytes), P_.ViewStamp());
    return List.Entries();
  }
  const uint8_t* KeyOf(const TVisibleKeyList::TEntry& V) const { return P_.VisibleKeys_.KeyOf(V); }
  // A position from the view's key list: no page entry and no ordinal yet
  // (Revalidate finds the entry, KnowOrdinal the ordinal, when needed).
  void FromList(const TVisibleKeyList::TEntry& V, TNavPos& P) const {
    P.Page = 0;
    P.Entry = 0;
    P.Ordinal = -1;
    P.Record = V.Record;
    P.Key.assign(KeyOf(V), KeyOf(V) + K_.KeyLength);
  }
  void KnowOrdinal(TNavPos& Pos) {
    if (Pos.Ordinal >= 0) return;
    std::vector<uint8_t> Key = Pos.Key;
    TNavPos Found;
    if (Seek(Key.data(), true, Found) && Compare(Found.Key.data(), Key.data()) == 0) Pos = Found;
  }
  bool VisibleEntry(const TVisibleKeyList::TEntry& V) const {
    const uint8_t* Key = KeyOf(V);
    const TCursorRange& Range = P_.Range();
    if (Range.Active() && (Compare(Key, Range.Start()) < 0 || Compare(Key, Range.End()) > 0)) return false;
    return RecordVisible(V.Record);
  }
  bool SparseStep(TNavPos& Pos, bool Inclusive, bool Forward) {
    const auto& Keys = VisibleKeys();
    TVisibleKeyList& List = P_.VisibleKeys_;
    const TCursorRange& Range = P_.Range();
    size_t At;
    bool OnKey;
    // A walk steps from the entry it stood on last: found without a search.
    const size_t Hint = List.Hint();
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
        if (Range.Active() && Compare(KeyOf(Keys[I]), Range.End()) > 0) return false;
        if (VisibleEntry(Keys[I])) {
          FromList(Keys[I], Pos);
          List.SetHint(I);
          return true;
        }
      }
      return false;
    }
    // Backwards: the last key below Pos (or Pos itself when inclusive).
    for (size_t I = (OnKey && Inclusive) ? At + 1 : At; I-- > 0;) {
      if (Range.Active() && Compare(KeyOf(Keys[I]), Range.Start()) < 0) return false;
      if (VisibleEntry(Keys[I])) {
        FromList(Keys[I], Pos);
        List.SetHint(I);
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
    const TCursorRange& Range = P_.Range();
    TPageRef P = Get(Pos.Page);
    int32_t E = Pos.Entry + (Inclusive ? 0 : 1);
    int64_t Ordinal = Pos.Ordinal + (Inclusive ? 0 : 1);
    for (int64_t Pages = 0;; ++Pages) {
      if (Pages > int64_t(File_->PageCount())) P_.Raise(kErrIndexCorrupt);
      for (; E <= P->EntryCount; ++E, ++Ordinal) {
        const uint8_t* Key = P->Key(E);
        if (Range.Active()) {
          if (Compare(Key, Range.End()) > 0) return false;
          if (Compare(Key, Range.Start()) < 0) continue;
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
    const TCursorRange& Range = P_.Range();
    TPageRef P = Get(Pos.Page);
    int32_t E = Pos.Entry - (Inclusive ? 0 : 1);
    int64_t Ordinal = Pos.Ordinal - (Inclusive ? 0 : 1);
    for (int64_t Pages = 0;; ++Pages) {
      if (Pages > int64_t(File_->PageCount())) P_.Raise(kErrIndexCorrupt);
      for (; E >= 1; --E, --Ordinal) {
        const uint8_t* Key = P->Key(E);
        if (Range.Active()) {
          if (Compare(Key, Range.Start()) < 0) return false;
          if (Compare(Key, Range.End()) > 0) continue;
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
    if (!Seek(P_.Range().Active() ? P_.Range().Start() : nullptr, true, Pos)) return false;
    return NextVisible(Pos, true);
  }
  bool LastVisible(TNavPos& Pos) {
    if (!Seek(P_.Range().Active() ? P_.Range().End() : nullptr, false, Pos)) return false;
    return PriorVisible(Pos, true);
  }

 private:
  TCursorPosition& P_;
  TIndexFile* File_;
  int Slot_;
  TIndexKeyDef K_;  // a copy: filter builds may select other slots meanwhile
};

// ---------------------------------------------------------------------------
// State

bool TCursorPosition::WalksVisibleKeys() const { return VisibleKeys_.IsFor(ViewStamp()); }

inline int32_t TCursorPosition::KnownVisibleOrdinal() const {
  return VisibleOrdinalStamp_ == ViewStamp() ? VisibleOrdinal_ : 0;
}

inline void TCursorPosition::SetVisibleOrdinal(int32_t Ordinal) {
  VisibleOrdinal_ = Ordinal;
  VisibleOrdinalStamp_ = ViewStamp();
}

// Invariants 1 and 3 of the header, and what the position's own moves keep.
inline void TCursorPosition::CheckInvariants() const {
  if (IsEmpty()) {
    VDB_INVARIANT(Ordinal_ == 0 && Record_ == 0 && Page_ == 0 && Key_.empty(), "an empty position holds nothing");
    return;
  }
  // In index order the record number is a leaf entry's, bytes of the file; a
  // damaged file is reported when the record is read, not checked here.
  VDB_INVARIANT(!InRecordNumberOrder() || Record_ > 0, "a position in record-number order stands on a record");
  VDB_INVARIANT(RecordBuffer_.size() == size_t(RecordSize()), "the record image has the table's record size");
  VDB_INVARIANT(Page_ == 0 || Entry_ >= 1, "a leaf position names an entry");
  VDB_INVARIANT(!Restricted() || ViewNeedsRebuild() || KnownVisibleOrdinal() <= VisibleCount(),
                "a counted ordinal lies inside the view");
}

void TCursorPosition::ResetRecordBuffer() { RecordBuffer_.assign(size_t(RecordSize()), 0); }

void TCursorPosition::SetEmptyPosition() {
  AtBOF_ = true;
  AtEOF_ = true;
  Ordinal_ = 0;
  Record_ = 0;
  Page_ = 0;
  Entry_ = 0;
  Key_.clear();
  std::fill(RecordBuffer_.begin(), RecordBuffer_.end(), 0);
}

void TCursorPosition::StandOnAppended(int32_t Record, const uint8_t* Image) {
  RecordBuffer_.assign(Image, Image + RecordSize());
  Record_ = Record;
  AtBOF_ = AtEOF_ = false;
}

void TCursorPosition::ReplaceRecordImage(const uint8_t* Image) { RecordBuffer_.assign(Image, Image + RecordSize()); }

void TCursorPosition::TableChanged() {
  TDataFile* Data = HasTable() ? Table().DataFile.get() : nullptr;
  if (Record_ > 0 && Data && Record_ <= Data->PhysicalRecordCount()) {
    TRecord* R = Data->GetRecord(Link(), Record_);
    if (R) {
      RecordBuffer_.assign(R->Data(), R->Data() + RecordSize());
      Data->ReleaseRecord(R);
    }
  }
}

inline void TCursorPosition::StandOn(const TNavPos& P) {
  VisibleOrdinal_ = 0;  // unknown unless the caller counted it
  Page_ = P.Page;
  Entry_ = P.Entry;
  Record_ = P.Record;
  Key_ = P.Key;
  Ordinal_ = int32_t(P.Ordinal);
  AtBOF_ = false;
  AtEOF_ = false;
}

inline TCursorPosition::TNavPos TCursorPosition::Here() const {
  TNavPos P;
  P.Page = Page_;
  P.Entry = Entry_;
  P.Record = Record_;
  P.Ordinal = Ordinal_;
  P.Key = Key_;
  return P;
}

// How many records, from the current one on in the direction of travel, have
// consecutive numbers in the cursor's order and are visible: set bits of the
// view in record-number order, entries of the current index page in index
// order. A dataset that fetches several records reads them in one read.
int32_t TCursorPosition::RunAhead(bool Forward) {
  const int32_t Limit = std::max<int32_t>(1, Table().DataFile->RecordsPerBlock);
  const int Step = Forward ? 1 : -1;
  int32_t Run = 1;
  const TRecordsBitmap* View = ViewBitmap();
  if (InRecordNumberOrder()) {
    if (!View) return 1;
    while (Run < Limit && View->Contains(Record_ + Step * Run)) ++Run;
    return Run;
  }
  if (Page_ <= 0 || !Table().IndexFile) return 1;
  TIndexFile* File = Table().IndexFile.get();
  TPage* P;
  try {
    P = File->GetPage(Slot(), Page_, false, Link());
  } catch (const EStartAgain&) {
    return 1;  // the table changed: the read that follows finds out
  }
  TPageRef Ref(File, P);
  if (!P->IsLeaf() || Entry_ < 1 || Entry_ > P->EntryCount || P->RecordNumber(Entry_) != Record_) return 1;
  for (int32_t E = Entry_ + Step; Run < Limit && E >= 1 && E <= P->EntryCount; E += Step, ++Run) {
    const int32_t Record = P->RecordNumber(E);
    if (Record != Record_ + Step * Run) break;
    if (Restricted() && !(View && View->Contains(Record))) break;
  }
  return Run;
}

void TCursorPosition::ReadCurrentRecord(bool Forward) {
  RecordBuffer_.resize(size_t(RecordSize()));
  if (Record_ <= 0) {
    std::fill(RecordBuffer_.begin(), RecordBuffer_.end(), 0);
    return;
  }
  // Records ahead are read with this one only when the dataset fetches
  // several, and only as many as follow it in the cursor's order: one in a
  // sparse view, a leaf's run in index order.
  const int32_t Run = ReadAhead_ > 1 ? RunAhead(Forward) : 1;
  if (!Table().DataFile->ReadRecordImage(Link(), Record_, RecordBuffer_.data(), Run > 1, !Forward, Run))
    throw EStartAgain();
}

// ---------------------------------------------------------------------------
// Positioning

// Record-number order positioning (the view bitmap).
bool TCursorPosition::RecFirst() {
  int32_t Pos = 0, Moved = 0;
  if (!ViewBitmap()->FindNext(Pos, 1, Moved)) return false;
  Record_ = Pos;
  Ordinal_ = 1;
  AtBOF_ = AtEOF_ = false;
  return true;
}

bool TCursorPosition::RecLast() {
  int32_t Pos = PhysicalRecordCount() + 1, Moved = 0;
  if (!ViewBitmap()->FindPrior(Pos, 1, Moved)) return false;
  Record_ = Pos;
  Ordinal_ = ViewBitmap()->CountSetBefore(Pos) + 1;
  AtBOF_ = AtEOF_ = false;
  return true;
}

void TCursorPosition::First() {
  TReadScope Access(*this);
  RunStartingAgain(Context_, [&] {
    PrepareView();
    if (!PositionFirst()) {
      SetEmptyPosition();
      return;
    }
    ReadCurrentRecord();
    AtBOF_ = true;  // the failing step back before the first visible record
  });
  CheckInvariants();
}

void TCursorPosition::Last() {
  TReadScope Access(*this);
  RunStartingAgain(Context_, [&] {
    PrepareView();
    if (!PositionLast()) {
      SetEmptyPosition();
      return;
    }
    ReadCurrentRecord();
    AtEOF_ = true;
  });
  CheckInvariants();
}

// Stands on the first visible record; false when nothing is visible.
bool TCursorPosition::PositionFirst() {
  if (ViewIsEmpty()) return false;
  if (InRecordNumberOrder()) return RecFirst();
  TNavigator Nav(*this);
  TNavPos P;
  if (!Nav.FirstVisible(P)) return false;
  StandOn(P);
  SetVisibleOrdinal(1);
  return true;
}

bool TCursorPosition::PositionLast() {
  if (ViewIsEmpty()) return false;
  if (InRecordNumberOrder()) return RecLast();
  TNavigator Nav(*this);
  TNavPos P;
  if (!Nav.LastVisible(P)) return false;
  StandOn(P);
  SetVisibleOrdinal(Restricted() ? VisibleCount() : 0);
  return true;
}

// Moves Count visible records; at an end sets AtEOF (forward) or AtBOF (back)
// and stays on the last (first) visible record. Returns whether it got there.
bool TCursorPosition::Step(int32_t Count) {
  if (Count == 0) return true;
  const bool Forward = Count > 0;
  int32_t Steps = Forward ? Count : -Count;
  if (InRecordNumberOrder()) {
    const TRecordsBitmap& View = *ViewBitmap();
    int32_t Pos = Record_, Moved = 0;
    bool Ok = Forward ? View.FindNext(Pos, Steps, Moved) : View.FindPrior(Pos, Steps, Moved);
    if (Ok || Moved != 0) {
      Record_ = Pos;
      Ordinal_ += Moved;
    }
    if (!Ok) {
      if (Forward)
        AtEOF_ = true;
      else
        AtBOF_ = true;
      // Stay on the last (first) visible record; with none the view is empty.
      if (!View.Contains(Record_) && !(Forward ? RecLast() : RecFirst())) {
        SetEmptyPosition();
        return false;
      }
      if (Forward)
        AtEOF_ = true;
      else
        AtBOF_ = true;
      return false;
    }
    AtBOF_ = AtEOF_ = false;
    return true;
  }
  TNavigator Nav(*this);
  TNavPos P = Here();
  // A restricted walk that knows how many visible records lie behind it stops
  // at the last (first) one without passing the keys beyond it.
  const int32_t Known = (Restricted() && !ViewNeedsRebuild()) ? KnownVisibleOrdinal() : 0;
  VisibleOrdinal_ = 0;
  for (int32_t i = 0; i < Steps; ++i) {
    const int32_t At = Known > 0 ? Known + (Forward ? i : -i) : 0;
    const bool End = At > 0 && (Forward ? At >= VisibleCount() : At <= 1);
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
      StandOn(Edge);
      SetVisibleOrdinal(At);
      if (Forward)
        AtEOF_ = true;
      else
        AtBOF_ = true;
      return false;
    }
  }
  StandOn(P);
  if (Known > 0) SetVisibleOrdinal(Known + (Forward ? Steps : -Steps));
  return true;
}

void TCursorPosition::MoveBy(int32_t Count) {
  TReadScope Access(*this);
  RunStartingAgain(Context_, [&] {
    PrepareView();
    if (AtBOF_ && AtEOF_) {
      SetEmptyPosition();
      return;
    }
    if (AtBOF_ && Count > 0) {
      if (!PositionFirst()) {
        SetEmptyPosition();
        return;
      }
      --Count;
    } else if (AtEOF_ && Count < 0) {
      if (!PositionLast()) {
        SetEmptyPosition();
        return;
      }
      ++Count;
    }
    Step(Count);
    ReadCurrentRecord(Count >= 0);
  });
  CheckInvariants();
}

// One step in either direction and the record into Buffer; at an end the
// cursor stays on the last (first) visible record with the end flag set.
TFetchResult TCursorPosition::FetchRecord(uint8_t* Buffer, bool Forward) {
  TReadScope Access(*this);
  const TFetchResult Result = RunStartingAgain(Context_, [&]() -> TFetchResult {
    PrepareView();
    const TFetchResult End = Forward ? TFetchResult::PastLast : TFetchResult::BeforeFirst;
    bool Ok;
    bool Empty = false;
    if (AtBOF_ && AtEOF_) {
      Ok = Forward ? PositionFirst() : PositionLast();
      Empty = !Ok;
    } else if (Forward ? AtBOF_ : AtEOF_) {
      Ok = Forward ? PositionFirst() : PositionLast();  // the first (last) record itself, no step
      Empty = !Ok;
    } else if (Forward ? AtEOF_ : AtBOF_) {
      Ok = false;
    } else {
      Ok = Step(Forward ? 1 : -1);
      Empty = AtBOF_ && AtEOF_;
    }
    if (!Ok) {
      if (Empty)
        SetEmptyPosition();
      else if (Forward)
        AtEOF_ = true;
      else
        AtBOF_ = true;
      if (Buffer) std::memset(Buffer, 0, size_t(RecordSize()));
      return End;
    }
    AtBOF_ = AtEOF_ = false;
    ReadCurrentRecord(Forward);
    if (Buffer) std::memcpy(Buffer, RecordBuffer_.data(), size_t(RecordSize()));
    return TFetchResult::Ok;
  });
  CheckInvariants();
  return Result;
}

TFetchResult TCursorPosition::GetNextRecord(uint8_t* Buffer) { return FetchRecord(Buffer, true); }

TFetchResult TCursorPosition::GetPriorRecord(uint8_t* Buffer) { return FetchRecord(Buffer, false); }

TFetchResult TCursorPosition::CheckOnRecord(uint8_t* Buffer) const {
  if (AtBOF_ && AtEOF_) return TFetchResult::NoRecord;
  if (AtBOF_ || AtEOF_) {
    if (Buffer) std::memset(Buffer, 0, size_t(RecordSize()));
    return AtBOF_ ? TFetchResult::BeforeFirst : TFetchResult::PastLast;
  }
  return TFetchResult::Ok;
}

void TCursorPosition::RereadCurrentRecord() {
  RunStartingAgain(Context_, [&] { ReadCurrentRecord(); });
}

TFetchResult TCursorPosition::GetCurrentRecord(uint8_t* Buffer) {
  const TFetchResult At = CheckOnRecord(Buffer);
  if (At != TFetchResult::Ok) return At;
  TReadScope Access(*this);
  RereadCurrentRecord();
  if (Buffer) std::memcpy(Buffer, RecordBuffer_.data(), size_t(RecordSize()));
  return TFetchResult::Ok;
}

TFetchResult TCursorPosition::ReadBlock(int32_t Count, uint8_t* Buffer, int32_t& Read) {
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

int64_t TCursorPosition::RangeOrdinal(bool Start) {
  TNavigator Nav(*this);
  if (!Range().Active()) return Start ? 1 : Nav.TotalKeys();
  TNavPos P;
  if (Start) {
    if (!Nav.Seek(Range().Start(), true, P) || Nav.AfterRange(P)) return 0;
  } else {
    if (!Nav.Seek(Range().End(), false, P) || Nav.BeforeRange(P)) return 0;
  }
  return P.Ordinal;
}

int32_t TCursorPosition::GetRecordCount() {
  TReadScope Access(*this);
  return RunStartingAgain(Context_, [&]() -> int32_t {
    PrepareView();
    if (Restricted()) return VisibleCount();
    if (InRecordNumberOrder()) return TableRecordCount();
    const int32_t StartPosition = int32_t(RangeOrdinal(true));
    const int32_t EndPosition = int32_t(RangeOrdinal(false));
    if (StartPosition <= 0 || EndPosition <= 0) return 0;
    return std::max(0, EndPosition - StartPosition + 1);
  });
}

int32_t TCursorPosition::GetRecNo() {
  if (InRecordNumberOrder()) return Ordinal_;
  if (Ordinal_ == 0 || (AtBOF_ && AtEOF_)) return 0;
  TReadScope Access(*this);
  return RunStartingAgain(Context_, [&]() -> int32_t {
    if (Ordinal_ < 0) {  // stood on from the view's key list: the ordinal is found now
      TNavigator Nav(*this);
      TNavPos P = Here();
      Nav.KnowOrdinal(P);
      Ordinal_ = int32_t(P.Ordinal);
      if (Ordinal_ <= 0) return 0;
    }
    return Ordinal_ - int32_t(RangeOrdinal(true)) + 1;
  });
}

TFetchResult TCursorPosition::SetRecNo(int32_t RecNo) {
  TReadScope Access(*this);
  const TFetchResult Result = RunStartingAgain(Context_, [&]() -> TFetchResult {
    PrepareView();
    if (InRecordNumberOrder()) {
      int32_t Pos = 0, Moved = 0;
      if (RecNo >= 1 && ViewBitmap()->FindNext(Pos, RecNo, Moved)) {
        Record_ = Pos;
        Ordinal_ = RecNo;
        AtBOF_ = AtEOF_ = false;
        ReadCurrentRecord();
        return TFetchResult::Ok;
      }
      if (!RecLast()) {
        SetEmptyPosition();
        return TFetchResult::NoRecord;
      }
      AtEOF_ = true;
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
      StandOn(First);
      AtBOF_ = true;
      ReadCurrentRecord();
      return TFetchResult::BeforeFirst;
    }
    if (Wanted > Last.Ordinal) {
      StandOn(Last);
      AtEOF_ = true;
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
    StandOn(P);
    ReadCurrentRecord();
    return P.Ordinal == Wanted ? TFetchResult::Ok : TFetchResult::NotFound;
  });
  CheckInvariants();
  return Result;
}

// ---------------------------------------------------------------------------
// Re-establishing the position

// Stands on Key (built for the current index) or, when it is gone or
// invisible, on the next visible key, else the previous one, else nothing.
bool TCursorPosition::SeekKeyOrNeighbour(const uint8_t* Key) {
  TNavigator Nav(*this);
  TNavPos P;
  if (Nav.Seek(Key, true, P)) {
    TNavPos Q = P;
    if (Nav.NextVisible(Q, true)) {
      StandOn(Q);
      return true;
    }
  }
  if (Nav.Seek(Key, false, P) && Nav.PriorVisible(P, true)) {
    StandOn(P);
    return true;
  }
  if (Nav.FirstVisible(P)) {
    StandOn(P);
    return true;
  }
  return false;
}

void TCursorPosition::Resync() {
  if (!IsOpen()) return;
  TReadScope Access(*this);
  RunStartingAgain(Context_, [&] {
    PrepareView();
    const bool HadRecord = Record_ > 0 && !(AtBOF_ && AtEOF_);
    if (InRecordNumberOrder()) {
      const TRecordsBitmap& View = *ViewBitmap();
      int32_t Rec = Record_;
      if (HadRecord && View.Contains(Rec)) {
        Ordinal_ = View.CountSetBefore(Rec) + 1;
      } else {
        int32_t Pos = std::max(Rec, 0), Moved = 0;
        if (View.FindNext(Pos, 1, Moved) || (Pos = std::max(Rec, 1), View.FindPrior(Pos, 1, Moved))) {
          Record_ = Pos;
          Ordinal_ = View.CountSetBefore(Pos) + 1;
        } else {
          SetEmptyPosition();
          return;
        }
      }
      AtBOF_ = AtEOF_ = false;
      ReadCurrentRecord();
      return;
    }
    std::vector<uint8_t> Key(kKeyBufferSize, 0);
    if (HadRecord) {
      KeyDef().BuildKey(RecordBuffer_.data(), Key.data(), RecordBuffer_.data());
      if (!SeekKeyOrNeighbour(Key.data())) {
        SetEmptyPosition();
        return;
      }
    } else if (!PositionFirst()) {
      SetEmptyPosition();
      return;
    }
    AtBOF_ = AtEOF_ = false;
    ReadCurrentRecord();
  });
  CheckInvariants();
}

TFetchResult TCursorPosition::GotoCursorRecord(const TCursorPosition& Other) {
  if (Other.Record_ <= 0 || (Other.AtBOF_ && Other.AtEOF_)) return TFetchResult::NotFound;
  TReadScope Access(*this);
  const TFetchResult Result = RunStartingAgain(Context_, [&]() -> TFetchResult {
    PrepareView();
    if (InRecordNumberOrder()) {
      const TRecordsBitmap& View = *ViewBitmap();
      if (!View.Contains(Other.Record_)) return TFetchResult::NotFound;
      Record_ = Other.Record_;
      Ordinal_ = View.CountSetBefore(Record_) + 1;
      AtBOF_ = AtEOF_ = false;
      ReadCurrentRecord();
      return TFetchResult::Ok;
    }
    std::vector<uint8_t> Key(kKeyBufferSize, 0);
    KeyDef().BuildKey(Other.RecordBuffer_.data(), Key.data(), Other.RecordBuffer_.data());
    TNavigator Nav(*this);
    TNavPos P;
    if (!Nav.Seek(Key.data(), true, P) || Nav.Compare(P.Key.data(), Key.data()) != 0 || !Nav.Visible(P))
      return TFetchResult::NotFound;
    StandOn(P);
    ReadCurrentRecord();
    return TFetchResult::Ok;
  });
  CheckInvariants();
  return Result;
}

// ---------------------------------------------------------------------------
// Bookmarks

int TCursorPosition::BookmarkSize() const {
  if (InRecordNumberOrder()) return 4;
  return KeyDef().KeyLength;
}

void TCursorPosition::GetBookmark(uint8_t* Bookmark) const {
  const int Size = BookmarkSize();
  if (InRecordNumberOrder()) {
    int32_t R = (AtBOF_ && AtEOF_) ? 0 : Record_;
    std::memcpy(Bookmark, &R, 4);
    return;
  }
  std::memset(Bookmark, 0, size_t(Size));
  if (!(AtBOF_ && AtEOF_) && Key_.size() >= size_t(Size)) std::memcpy(Bookmark, Key_.data(), size_t(Size));
}

TFetchResult TCursorPosition::GotoBookmark(const uint8_t* Bookmark, bool NoCheck) {
  TReadScope Access(*this);
  const TFetchResult Result = RunStartingAgain(Context_, [&]() -> TFetchResult {
    PrepareView();
    const int Size = BookmarkSize();
    if (InRecordNumberOrder()) {
      const TRecordsBitmap& View = *ViewBitmap();
      int32_t R;
      std::memcpy(&R, Bookmark, 4);
      if (R >= 1 && R <= PhysicalRecordCount() && View.Contains(R)) {
        Record_ = R;
        Ordinal_ = View.CountSetBefore(R) + 1;
        AtBOF_ = AtEOF_ = false;
      } else {
        Record_ = std::max(R, 0);
        AtBOF_ = AtEOF_ = false;
        int32_t Pos = Record_, Moved = 0;
        if (View.FindNext(Pos, 1, Moved) || View.FindPrior(Pos = std::max(R, 1), 1, Moved)) {
          Record_ = Pos;
          Ordinal_ = View.CountSetBefore(Pos) + 1;
        } else {
          SetEmptyPosition();
          return TFetchResult::NoRecord;
        }
      }
      ReadCurrentRecord();
      return NoCheck || Record_ == R ? TFetchResult::Ok : TFetchResult::NotFound;
    }
    std::vector<uint8_t> Key(kKeyBufferSize, 0);
    std::memcpy(Key.data(), Bookmark, size_t(Size));
    if (!SeekKeyOrNeighbour(Key.data())) {
      SetEmptyPosition();
      return TFetchResult::NoRecord;
    }
    AtBOF_ = AtEOF_ = false;
    ReadCurrentRecord();
    return NoCheck || std::memcmp(Key_.data(), Bookmark, size_t(Size)) == 0 ? TFetchResult::Ok : TFetchResult::NotFound;
  });
  CheckInvariants();
  return Result;
}

int TCursorPosition::CompareBookmarks(const uint8_t* A, const uint8_t* B) const {
  if (InRecordNumberOrder()) {
    int32_t Ra, Rb;
    std::memcpy(&Ra, A, 4);
    std::memcpy(&Rb, B, 4);
    return Ra > Rb ? 1 : Ra < Rb ? -1 : 0;
  }
  return KeyDef().CompareKeys(A, B);
}

}  // namespace vdb
