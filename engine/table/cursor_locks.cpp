// TDataCursor: the write policy after a change and record locks. The read and
// write brackets and the change detection are the part TCursorSync.
#include "engine/base/engine_error.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_session.h"

namespace vdb {

void TDataCursor::FlushAfterChange(const TChangedHeaders& Headers) {
  if (!Table()) return;
  if (!Table()->Exclusive) {
    Table()->FlushBuffers(false, false, Headers.Data, Headers.Index, Headers.Blob);
  } else {
    Table()->MarkHeadersChanged(Headers.Data, Headers.Index, Headers.Blob);
    // An in-memory file takes a changed record for the cost of a copy, and
    // the cache then keeps no second one (data_file.h, invariant 5). Inside a
    // transaction the records wait: a rollback drops them.
    if (Table()->ShedCleanRecords && !Table()->InTransaction && !Table()->ReadOnly) Table()->DataFile->FlushRecords();
  }
  TakeChangeCounts();
}

void TDataCursor::LockRecord(int32_t RecordNumber) {
  if (!Table()) Raise(kErrNoCurrentRecord);
  bool changed = Table()->LockRecord(RecordNumber);
  Sync.SyncAfter(Table(), changed);
}

void TDataCursor::UnlockRecord(int32_t RecordNumber) {
  if (Table()) Table()->UnlockRecord(RecordNumber);
}

}  // namespace vdb
