// TCursorSync: the part of a cursor that keeps it in step with the other
// sessions and cursors of its table: the read and write brackets it holds and
// the change counters it last synchronised with.
//
// A bracket asks the table (which re-reads headers under its locks and drops
// stale caches); when the table reports a change or the counters differ, the
// part takes the new counters and calls the reposition routine its cursor set
// (SetReposition). Every call names the cursor's table (null while closed).
//
// Invariants:
//   1. ReadDepth_ and WriteDepth_ count the brackets this cursor began and has
//      not ended; the table counts them for all its cursors, so EndAll ends
//      every one of them before the cursor lets go of its table.
//   2. The counters are those of the table at the last synchronisation.
#pragma once

#include <cstdint>
#include <functional>

namespace vdb {

class TDataTable;

class TCursorSync {
 public:
  // Each Begin returns true when the cursor had to resynchronise.
  bool BeginRead(TDataTable* Table);
  void EndRead(TDataTable* Table);
  bool BeginWrite(TDataTable* Table);
  void EndWrite(TDataTable* Table);
  // The general check: counters only, or a read bracket when strict.
  bool CheckForChanges(TDataTable* Table);
  // A read bracket with a forced reposition.
  void Refresh(TDataTable* Table);
  // Asked before a record, block or page is read from file.
  bool ChangedBeforeFileRead(TDataTable* Table);
  void TakeChangeCounts(TDataTable* Table);
  // Takes the table's counters; repositions when TableChanged or they moved.
  bool SyncAfter(TDataTable* Table, bool TableChanged);
  // Ends every bracket still open (invariant 1), then forgets them.
  void EndAll(TDataTable* Table);

  // Called after another session changed the table; empty: nothing to do.
  void SetReposition(std::function<void()> Reposition) { Reposition_ = std::move(Reposition); }
  bool HasReposition() const { return bool(Reposition_); }
  int32_t DataChangeCount() const { return DataChangeCount_; }

 private:
  void Reposition() {
    if (Reposition_) Reposition_();
  }

  std::function<void()> Reposition_;
  int32_t DataChangeCount_ = 0;
  int32_t IndexChangeCount_ = 0;
  int32_t BlobChangeCount_ = 0;
  int ReadDepth_ = 0;
  int WriteDepth_ = 0;
};

}  // namespace vdb
