// TDataCursor: the read and write brackets around its operations, change
// detection against other sessions and cursors, the write policy after a
// change, and record locks.
//
// The cursor keeps the three change counters it last synchronised with. A
// bracket asks the table (which re-reads headers under its locks and drops
// stale caches); when the table reports a change or the counters differ, the
// cursor takes the new counters and repositions (RepositionAfterChange).
#include "engine/base/engine_error.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_session.h"

namespace vdb {

void TDataCursor::TakeChangeCounts() {
  if (Table) Table->GetChangeCounts(DataChangeCount, IndexChangeCount, BlobChangeCount);
}

bool TDataCursor::SyncAfter(bool TableChanged) {
  int32_t d = 0, i = 0, b = 0;
  Table->GetChangeCounts(d, i, b);
  if (!TableChanged && d == DataChangeCount && i == IndexChangeCount && b == BlobChangeCount) return false;
  DataChangeCount = d;
  IndexChangeCount = i;
  BlobChangeCount = b;
  if (RepositionAfterChange) RepositionAfterChange();
  return true;
}

bool TDataCursor::BeginReadBracket() {
  if (Table && Table->SkipsLocks() && Table->RecoverAfterFailure()) return SyncAfter(true);
  if (!Table || Table->SkipsLocks()) return false;
  bool changed = Table->BeginRead();
  ++ReadBracketDepth;
  try {
    return SyncAfter(changed);
  } catch (...) {
    EndReadBracket();
    throw;
  }
}

void TDataCursor::EndReadBracket() {
  if (ReadBracketDepth == 0) return;
  --ReadBracketDepth;
  if (Table && !Table->SkipsLocks()) Table->EndRead();
}

bool TDataCursor::BeginWriteBracket() {
  // A table whose last write failed drops its buffers first (the brackets of exclusive tables do nothing
  // else).
  if (Table && Table->SkipsLocks() && Table->RecoverAfterFailure()) return SyncAfter(true);
  if (!Table || Table->SkipsLocks()) return false;
  bool changed = Table->BeginWrite();
  ++WriteBracketDepth;
  try {
    return SyncAfter(changed);
  } catch (...) {
    EndWriteBracket();
    throw;
  }
}

void TDataCursor::EndWriteBracket() {
  if (WriteBracketDepth == 0) return;
  --WriteBracketDepth;
  if (Table && !Table->SkipsLocks()) Table->EndWrite();
}

bool TDataCursor::CheckForChanges() {
  if (!Table) return false;
  if (Table->StrictChangeDetection && !Table->SkipsLocks()) {
    bool changed = BeginReadBracket();
    EndReadBracket();
    return changed;
  }
  return SyncAfter(false);
}

void TDataCursor::Refresh() {
  if (!Table) return;
  bool changed = BeginReadBracket();
  if (!changed) {
    TakeChangeCounts();
    if (RepositionAfterChange) RepositionAfterChange();
  }
  EndReadBracket();
}

bool TDataCursor::ChangedBeforeFileRead() {
  if (!Table || Table->SkipsLocks()) return false;
  bool changed = BeginReadBracket();
  EndReadBracket();
  return changed;
}

void TDataCursor::FlushAfterChange(bool DataHeader, bool IndexHeader, bool BlobHeader, bool Force) {
  if (!Table) return;
  if (!Table->Exclusive || Force) {
    Table->FlushBuffers(false, false, DataHeader, IndexHeader, BlobHeader);
  } else {
    Table->MarkHeadersChanged(DataHeader, IndexHeader, BlobHeader);
    // An in-memory file takes a changed record for the cost of a copy, and
    // the cache then keeps no second one (data_file.h, invariant 5). Inside a
    // transaction the records wait: a rollback drops them.
    if (Table->ShedCleanRecords && !Table->InTransaction && !Table->ReadOnly) Table->DataFile->FlushRecords();
  }
  TakeChangeCounts();
}

void TDataCursor::LockRecord(int32_t RecordNumber) {
  if (!Table) Raise(kErrNoCurrentRecord);
  bool changed = Table->LockRecord(RecordNumber);
  SyncAfter(changed);
}

void TDataCursor::UnlockRecord(int32_t RecordNumber) {
  if (Table) Table->UnlockRecord(RecordNumber);
}

}  // namespace vdb
