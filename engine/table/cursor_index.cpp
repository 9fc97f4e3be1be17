// The cursor's index work that is not navigation or update: rebuilding the record-slot index of a table whose
// index file was recreated.
#include "engine/base/engine_error.h"
#include "engine/index/index_file.h"
#include "engine/index/index_tree.h"
#include "engine/index/text_index.h"
#include "engine/storage/data_file.h"
#include "engine/table/cursor_seams.h"
#include "engine/table/data_cursor.h"

namespace vdb {

void TDataCursor::RebuildSlotIndex() {
  TIndexFile& file = *Table->IndexFile;
  TDataFile& data = *Table->DataFile;
  BeginWriteBracket();
  struct TBracket {
    TDataCursor* C;
    ~TBracket() {
      try {
        C->EndWriteBracket();
      } catch (...) {
      }
    }
  } bracket{this};
  file.SetNoPrimaryIndex(true);
  file.SetActiveRecordCount(0);
  const TIndexKeyDef def = CursorSlotKeyDef(*this, kSlotIndexSlot);
  TIndexTree tree(file, def, this);
  const int32_t count = data.PhysicalRecordCount();
  int32_t active = 0;
  uint8_t key[kSlotKeyLength];
  for (int32_t n = 1; n <= count; ++n) {
    TRecord* rec = data.GetRecord(this, n, true);
    if (!rec) rec = data.GetRecord(this, n, true);  // the cache was refreshed: read once more
    if (!rec) Raise(kErrRecordsCorrupt);
    BuildSlotKey(rec->Data(), key);
    const bool live = !rec->IsDeleted();
    data.ReleaseRecord(rec);
    if (live) ++active;
    tree.InsertKey(key, n);
    if (tree.Restart) Raise(kErrIndexCorrupt);
  }
  file.SetActiveRecordCount(active);
  FlushAfterChange(false, true, false);
  CursorRefreshSelectedSlot(*this);
}

}  // namespace vdb
