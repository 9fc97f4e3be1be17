// TCursorWriter: the part of a cursor that changes its table's records: new
// record buffers with defaults, constraint checks, append, modify and delete
// with every index, the text index, blobs, the AutoInc counter and the record
// count kept in step; the edit hold of a record, record locks, and the write
// policy after a change.
//
// It knows neither the cursor's view nor its position. A modify or delete is
// given the current record's number and the cursor's image of it; a write
// tells the cursor what changed through the TWriteFollower it was built with,
// at the points where the position and the view must follow.
//
// Order of every change (other code relies on it):
//  1. Constraints and uniqueness are checked for all indexes before anything
//     changes; a refused post (9729, 9730-9732) leaves no trace, and the
//     record slot is taken only after the checks.
//  2. Index keys change before the record image.
//  3. Text words are added from the blob buffers before the blobs are written.
//  4. The record image and the blob references reach the caches before the
//     flush (FlushAfterChange: shared tables write at once, exclusive ones only
//     mark their headers changed).
//  5. The AutoInc counter advances when the record image is initialised and is
//     not taken back when a later step fails.
//
// Locks: every write runs inside the cursor's write bracket. A record being
// appended, changed or deleted is locked for the operation; under the
// pessimistic protocol an edit holds its record lock (and the table's
// EditedRecords mark) from BeginEditLock until the post or CancelEdit.
// Clean-up runs in reverse on every exit: release the record, restore the
// selected slot, unlock the record, leave the bracket. The follower hears of
// the change before the clean-up, inside the bracket.
//
// Invariants:
//   1. EditedRecord() is not 0 exactly while this cursor holds that record's
//      lock for an edit and its table's EditedRecords lists it.
//   2. ChangeRefused is set only under the optimistic protocol, by a refused
//      post (8708), and stays until CancelEdit or the cursor closes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/table/data_table.h"

namespace vdb {

class TCursorBlobs;
class TCursorContext;
class TCursorIndex;
class TCursorSync;
class TCursorText;
class TRecord;

// What a write does to the cursor's view and position once the change is in:
// Resync updates the filters' bitmaps for the record (RecordChanged or
// RecordDeleted) and re-positions the cursor on it; None leaves both alone
// (bulk copies that walk no view).
enum class TViewUpdate : uint8_t { None, Resync };

// Whether a post of a pessimistic edit ends the edit's hold on the record
// (its lock and the table's EditedRecords mark) or keeps it for further posts.
enum class TEditHold : uint8_t { Release, Keep };

// How a write tells its cursor what changed. Every call comes inside the
// write bracket, while the record is still locked.
class TWriteFollower {
 public:
  // An append's new record N, with this image, is the cursor's current
  // record; before the write policy writes the change out.
  virtual void Appended(int32_t RecordNumber, const uint8_t* Image) = 0;
  // A modify's new image of the current record; before the write policy.
  virtual void Modified(const uint8_t* Image) = 0;
  // With TViewUpdate::Resync, after the write policy: record N now has this
  // image (null: it was deleted); the view and the position follow.
  virtual void Written(int32_t RecordNumber, const uint8_t* Image) = 0;

 protected:
  ~TWriteFollower() = default;
};

class TCursorWriter {
 public:
  // The parts belong to the cursor and outlive the writer.
  TCursorWriter(const TCursorContext& Context, TCursorSync& Sync, TCursorIndex& Index, TCursorText& Text,
                TCursorBlobs& Blobs, TWriteFollower& Follower)
      : Context_(Context), Sync_(Sync), Index_(Index), Text_(Text), Blobs_(Blobs), Follower_(Follower) {}
  TCursorWriter(const TCursorWriter&) = delete;
  TCursorWriter& operator=(const TCursorWriter&) = delete;

  // Buffer is a record image of RecordSize bytes owned by the caller (the
  // dataset's buffer). Append, modify and delete raise 11013 on a read-only
  // cursor, the constraint codes 9730-9732, 9729 for a duplicate key, 8708 when
  // another session changed the record, 10258 when it is held elsewhere.
  void InitRecordBuffer(uint8_t* Buffer) const;
  void ValidateRecord(const uint8_t* Buffer) const;
  void Append(uint8_t* Buffer, TViewUpdate Update);
  // Current: the record the cursor stands on (0: none); CurrentImage: the
  // cursor's image of it, which the write bracket reads again when another
  // session changed the table.
  void Modify(uint8_t* Buffer, int32_t Current, const std::vector<uint8_t>& CurrentImage, TEditHold Hold,
              TViewUpdate Update);
  void Delete(const uint8_t* Buffer, int32_t Current, const std::vector<uint8_t>& CurrentImage, TViewUpdate Update);

  // ---- the edit hold
  // Pessimistic edit start: record Current locked and held for editing.
  void BeginEditLock(int32_t Current);
  void EndEditLock();  // releases this cursor's edit hold, if any
  // Ends an edit without posting: the hold (pessimistic) or the refusal
  // (optimistic).
  void CancelEdit();
  // The cursor closes: the refusal forgotten, the hold released (which may
  // raise).
  void Close();
  int32_t EditedRecord() const { return EditedRecord_; }  // 0: none
  bool ChangeRefused() const { return ChangeRefused_; }
  // Take a buffer's RowId as given instead of a new AutoInc value (the
  // restructure's copy).
  bool KeepAutoIncValues() const { return KeepAutoIncValues_; }
  void SetKeepAutoIncValues(bool Value) { KeepAutoIncValues_ = Value; }

  // ---- locks and the write policy
  // Record locks of the cursor's table; a no-op for tables that skip locks.
  void LockRecord(int32_t RecordNumber);
  void UnlockRecord(int32_t RecordNumber);
  // Write policy after a change: flush (shared table) or only mark the headers
  // changed (exclusive table; an in-memory one writes its changed records too,
  // outside transactions); then take the new change counters.
  void FlushAfterChange(const TChangedHeaders& Headers);
  // Rebuilds the record-slot index and the active record count from the
  // records, for a table whose index file was missing and has been made anew
  // (in a write bracket of its own). The table goes on without primary index.
  void RebuildSlotIndex();

 private:
  void ReturnRecordSlot(TRecord* R, bool NewSlot);
  void WriteChangedBlobs(uint8_t* Image);

  const TCursorContext& Context_;
  TCursorSync& Sync_;
  TCursorIndex& Index_;
  TCursorText& Text_;
  TCursorBlobs& Blobs_;
  TWriteFollower& Follower_;
  int32_t EditedRecord_ = 0;  // the record held for editing by this cursor, 0 none
  bool ChangeRefused_ = false;
  bool KeepAutoIncValues_ = false;
};

}  // namespace vdb
