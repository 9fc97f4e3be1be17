// TDataCursor, the cursor's side of a write: the part TCursorWriter changes
// the table, and tells the cursor here, at the points where the position and
// the view follow (inside the write bracket, before the record is unlocked).
#include <cstdint>

#include "engine/table/data_cursor.h"

namespace vdb {

void TDataCursor::Appended(int32_t RecordNumber, const uint8_t* Image) {
  Position_.StandOnAppended(RecordNumber, Image);  // the new record is the current one
}

void TDataCursor::Modified(const uint8_t* Image) { Position_.ReplaceRecordImage(Image); }

void TDataCursor::Written(int32_t RecordNumber, const uint8_t* Image) {
  if (Image)
    RecordChanged(RecordNumber, Image);
  else
    RecordDeleted(RecordNumber);
  Resync();
}

}  // namespace vdb
