// TCursorPosition: where a cursor stands in its view, and the moves through
// it: first, last, next, prior, by a count, to a record number, to a bookmark,
// to another cursor's record; the current record's image; counts and record
// numbers.
//
// Two orders (the cursor's selected index decides):
//   index order          the leaves of the selected index's B+-tree:
//                        (Page_, Entry_) the leaf and the entry in it (from 1),
//                        Key_ and Record_ that entry's key and record number,
//                        Ordinal_ the key's ordinal in the whole index
//                        (invisible keys count), found during a descent from
//                        the interior entries' key counts (negative: not yet
//                        known, a position taken from the visible-key list).
//   record-number order  the view bitmap: Record_ the record, Ordinal_ the
//                        number of visible records up to and including it.
// A key is visible when it lies inside the range (when one is set) and, while
// the view is restricted, its record is in the view bitmap.
//
// States (each change named with the function that makes it):
//   empty          AtBOF_ and AtEOF_, Ordinal_ 0, Record_ 0, image cleared:
//                  SetEmptyPosition (nothing visible, Close)
//   on a record    neither flag: StandOn (every move that reaches a record),
//                  StandOnAppended (the writer's new record)
//   before first   AtBOF_ on the first visible record: First, a failed step
//                  back, SetRecNo below the first
//   after last     AtEOF_ on the last visible record: Last, a failed step
//                  forward, SetRecNo past the last
// Every positioning reads the current record into RecordBuffer_ (cleared
// without one).
//
// Invariants:
//   1. AtBOF_ && AtEOF_ exactly when the position is empty; then Ordinal_,
//      Record_ and Page_ are 0 and Key_ is empty.
//   2. Index order, Page_ > 0: Key_ and Record_ are those of entry Entry_ of
//      leaf Page_ when the position was taken; the tree may since have
//      changed through another cursor of this session, so a walk checks the
//      entry before it trusts it (Revalidate).
//   3. VisibleOrdinal_, when not 0, is the number of visible records up to
//      and including the current one, counted by a walk from First or Last
//      of the view whose stamp is VisibleOrdinalStamp_; a view with another
//      stamp makes it unknown.
//
// The position stands on the context (the open table, the link for file
// reads), the sync part (its read bracket around every move) and the index
// part (the selected slot and its key layout). It reads the view (its bitmap,
// range, counts and stamp) and calls only the one operation that makes the
// view current before a walk; it knows neither the writer nor the cursor's
// other parts. Threads: the cursor's.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/table/fetch_result.h"
#include "engine/table/visible_key_list.h"

namespace vdb {

class TCursorContext;
class TCursorIndex;
class TCursorLink;
class TCursorRange;
class TCursorSync;
class TCursorView;
class TDataTable;
class TIndexKeyDef;
class TRecordsBitmap;

class TCursorPosition {
 public:
  // View: read for its bitmap, range, counts and stamp, and asked to make
  // itself current before a walk.
  TCursorPosition(const TCursorContext& Context, TCursorSync& Sync, TCursorIndex& Index, TCursorView& View)
      : Context_(Context), Sync_(Sync), Index_(Index), View_(View) {}
  TCursorPosition(const TCursorPosition&) = delete;
  TCursorPosition& operator=(const TCursorPosition&) = delete;

  // ---- where the cursor stands
  bool AtBOF() const { return AtBOF_; }
  bool AtEOF() const { return AtEOF_; }
  bool IsEmpty() const { return AtBOF_ && AtEOF_; }
  // The cursor stands on a record (possibly with one end flag set).
  bool HasRecord() const { return Record_ > 0 && !IsEmpty(); }
  int32_t CurrentRecord() const { return Record_; }
  // The current record's image, RecordSize bytes (zeros without one).
  const std::vector<uint8_t>& RecordBuffer() const { return RecordBuffer_; }
  // Records the dataset may read at once (1: one at a time).
  int32_t ReadAhead() const { return ReadAhead_; }
  void SetReadAhead(int32_t Count) { ReadAhead_ = Count; }
  // The last walk went through the sorted keys of a sparse view, and they
  // are those of the current view.
  bool WalksVisibleKeys() const;

  // ---- moves; every one within the cursor's read bracket
  void First();
  void Last();
  void MoveBy(int32_t Count);
  TFetchResult GetNextRecord(uint8_t* Buffer);
  TFetchResult GetPriorRecord(uint8_t* Buffer);
  // NoRecord, BeforeFirst or PastLast (Buffer cleared) when the cursor is not
  // on a record; otherwise Ok, and nothing read.
  TFetchResult CheckOnRecord(uint8_t* Buffer) const;
  // The current record read again into RecordBuffer.
  // REQUIRES: the caller holds the cursor's read bracket.
  void RereadCurrentRecord();
  // CheckOnRecord, then the record read again and copied into Buffer.
  TFetchResult GetCurrentRecord(uint8_t* Buffer);
  TFetchResult ReadBlock(int32_t Count, uint8_t* Buffer, int32_t& Read);
  int32_t GetRecordCount();
  int32_t GetRecNo();
  TFetchResult SetRecNo(int32_t RecNo);
  int BookmarkSize() const;
  void GetBookmark(uint8_t* Bookmark) const;
  TFetchResult GotoBookmark(const uint8_t* Bookmark, bool NoCheck);
  int CompareBookmarks(const uint8_t* A, const uint8_t* B) const;
  // Stands on the current record again after the view or the order changed
  // (the next visible one when it is gone, else the prior one, else empty).
  void Resync();
  TFetchResult GotoCursorRecord(const TCursorPosition& Other);

  // ---- what the other parts changed
  // The table opened or its structure changed: an empty image of the new size.
  void ResetRecordBuffer();
  void SetEmptyPosition();
  // The writer appended record Record with Image: it is the current record.
  void StandOnAppended(int32_t Record, const uint8_t* Image);
  // The writer changed the current record: its new image, RecordSize bytes.
  void ReplaceRecordImage(const uint8_t* Image);
  // Another session changed the table: the current record's image read again.
  void TableChanged();

 private:
  struct TNavPos;
  class TNavigator;
  class TReadScope;

  // ---- the floors below, as this part sees them
  bool HasTable() const;
  TDataTable& Table() const;  // REQUIRES: HasTable()
  TCursorLink* Link() const;
  bool IsOpen() const;
  int RecordSize() const;
  [[noreturn]] void Raise(int Code) const;
  int Slot() const;
  const TIndexKeyDef& KeyDef() const;
  bool InRecordNumberOrder() const;
  bool Restricted() const;
  bool ViewNeedsRebuild() const;
  const TRecordsBitmap* ViewBitmap() const;
  int32_t VisibleCount() const;
  int64_t ViewStamp() const;
  const TCursorRange& Range() const;
  int32_t TableRecordCount() const;
  int32_t PhysicalRecordCount() const;
  bool ViewIsEmpty() const;
  void PrepareView();

  // ---- positioning
  bool PositionFirst();
  bool PositionLast();
  bool RecFirst();
  bool RecLast();
  bool Step(int32_t Count);
  TFetchResult FetchRecord(uint8_t* Buffer, bool Forward);
  void StandOn(const TNavPos& P);
  TNavPos Here() const;
  bool SeekKeyOrNeighbour(const uint8_t* Key);
  int64_t RangeOrdinal(bool Start);
  int32_t RunAhead(bool Forward);
  // Reads the current record into RecordBuffer_; Forward: the direction of travel.
  void ReadCurrentRecord(bool Forward = true);
  int32_t KnownVisibleOrdinal() const;
  void SetVisibleOrdinal(int32_t Ordinal);
  void CheckInvariants() const;  // checked builds only

  const TCursorContext& Context_;
  TCursorSync& Sync_;
  TCursorIndex& Index_;
  TCursorView& View_;
  int32_t Page_ = 0;
  int32_t Entry_ = 0;
  int32_t Record_ = 0;
  int32_t Ordinal_ = 0;
  bool AtBOF_ = true;
  bool AtEOF_ = true;
  std::vector<uint8_t> Key_;           // index order: the key the cursor stands on
  std::vector<uint8_t> RecordBuffer_;  // the current record, RecordSize bytes
  int32_t ReadAhead_ = 1;
  int32_t VisibleOrdinal_ = 0;  // invariant 3
  int64_t VisibleOrdinalStamp_ = -1;
  TVisibleKeyList VisibleKeys_;  // a sparse view's sorted keys
};

}  // namespace vdb
