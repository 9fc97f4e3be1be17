// The brackets and change detection of a cursor.
#include "engine/table/cursor_sync.h"

#include "engine/table/data_table.h"

namespace vdb {

// Adopts the table's counters without repositioning, so changes made up to now no longer count as
// news for this cursor. A null table leaves them as they were.
void TCursorSync::TakeChangeCounts(TDataTable* Table) {
  if (Table) Table->GetChangeCounts(DataChangeCount_, IndexChangeCount_, BlobChangeCount_);
}

// The counters are stored before Reposition runs, so a check made from inside the reposition
// routine compares equal and does not start a second round.
bool TCursorSync::SyncAfter(TDataTable* Table, bool TableChanged) {
  int32_t d = 0, i = 0, b = 0;
  Table->GetChangeCounts(d, i, b);
  if (!TableChanged && d == DataChangeCount_ && i == IndexChangeCount_ && b == BlobChangeCount_) return false;
  DataChangeCount_ = d;
  IndexChangeCount_ = i;
  BlobChangeCount_ = b;
  Reposition();
  return true;
}

bool TCursorSync::BeginRead(TDataTable* Table) {
  if (Table && Table->SkipsLocks() && Table->RecoverAfterFailure()) return SyncAfter(Table, true);
  if (!Table || Table->SkipsLocks()) return false;
  bool changed = Table->BeginRead();
  ++ReadDepth_;
  try {
    return SyncAfter(Table, changed);
  } catch (...) {
    // The caller gets the exception instead of a bracket it could end, so the bracket is closed
    // here to keep ReadDepth_ and the table's count level.
    EndRead(Table);
    throw;
  }
}

void TCursorSync::EndRead(TDataTable* Table) {
  // Lets callers pair every BeginRead with an EndRead even when no bracket was opened, as for a
  // table that skips locks.
  if (ReadDepth_ == 0) return;
  --ReadDepth_;
  if (Table && !Table->SkipsLocks()) Table->EndRead();
}

bool TCursorSync::BeginWrite(TDataTable* Table) {
  // A table whose last write failed drops its buffers first (the brackets of
  // exclusive tables do nothing else).
  if (Table && Table->SkipsLocks() && Table->RecoverAfterFailure()) return SyncAfter(Table, true);
  if (!Table || Table->SkipsLocks()) return false;
  bool changed = Table->BeginWrite();
  ++WriteDepth_;
  try {
    return SyncAfter(Table, changed);
  } catch (...) {
    EndWrite(Table);
    throw;
  }
}

void TCursorSync::EndWrite(TDataTable* Table) {
  if (WriteDepth_ == 0) return;
  --WriteDepth_;
  if (Table && !Table->SkipsLocks()) Table->EndWrite();
}

bool TCursorSync::CheckForChanges(TDataTable* Table) {
  if (!Table) return false;
  if (Table->StrictChangeDetection && !Table->SkipsLocks()) {
    bool changed = BeginRead(Table);
    EndRead(Table);
    return changed;
  }
  return SyncAfter(Table, false);
}

void TCursorSync::Refresh(TDataTable* Table) {
  if (!Table) return;
  bool changed = BeginRead(Table);
  // BeginRead has already repositioned when it returns true; only an unchanged table needs the
  // forced reposition.
  if (!changed) {
    TakeChangeCounts(Table);
    Reposition();
  }
  EndRead(Table);
}

bool TCursorSync::ChangedBeforeFileRead(TDataTable* Table) {
  if (!Table || Table->SkipsLocks()) return false;
  bool changed = BeginRead(Table);
  EndRead(Table);
  return changed;
}

void TCursorSync::EndAll(TDataTable* Table) {
  // The destructor zeroes both depths even when ending a bracket throws out of the loops below.
  struct TForget {
    TCursorSync& S;
    ~TForget() { S.ReadDepth_ = S.WriteDepth_ = 0; }
  } forget{*this};
  while (WriteDepth_ > 0) EndWrite(Table);
  while (ReadDepth_ > 0) EndRead(Table);
}

}  // namespace vdb
