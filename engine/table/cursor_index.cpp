// The cursor's own index operations on its selected slot (keys, and the B-tree operations as thin calls into
// TIndexTree), and rebuilding the record-slot index of a table whose index file was made anew.
#include <algorithm>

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
  FlushAfterChange({.Index = true});
  CursorRefreshSelectedSlot(*this);
}

void TDataCursor::BuildKey(const uint8_t* Record, uint8_t* Key, const uint8_t* RowIdSource) {
  const TIndexKeyDef& def = CursorKeyDef(*this);
  if (def.Slot == kSlotIndexSlot) {
    vdb::BuildSlotKey(Record, Key);
  } else {
    def.BuildKey(Record, Key, RowIdSource);
  }
}

int TDataCursor::CompareKeys(const uint8_t* A, const uint8_t* B, int32_t Length) {
  return CursorKeyDef(*this).CompareKeys(A, B, Length);
}
void TDataCursor::FillLowKey(uint8_t* Key) { CursorKeyDef(*this).FillLowKey(Key); }
void TDataCursor::FillHighKey(uint8_t* Key) { CursorKeyDef(*this).FillHighKey(Key); }
void TDataCursor::PadKeyLow(uint8_t* Key, int32_t Kept) { CursorKeyDef(*this).PadKeyLow(Key, Kept); }
void TDataCursor::PadKeyHigh(uint8_t* Key, int32_t Kept) { CursorKeyDef(*this).PadKeyHigh(Key, Kept); }

TDataCursor::TCursorIndexPath& TDataCursor::TCursorIndexPath::operator=(const TIndexPath& Path) {
  Depth = Path.Depth;
  const int32_t n = std::clamp<int32_t>(Path.Depth, 0, kMaxTreeDepth);
  Levels.assign(Path.Levels + 1, Path.Levels + 1 + n);
  return *this;
}

namespace {

// Runs Op on a tree of the cursor's selected slot and takes over its path.
template <typename TOp>
auto OnSelectedTree(TDataCursor& C, TOp Op) {
  if (!C.Table || !C.Table->IndexFile || CursorSelectedSlot(C) == kNoIndexSlot) C.Raise(kErrIndexCorrupt);
  TIndexTree tree(*C.Table->IndexFile, CursorKeyDef(C), &C);
  struct TTakeOver {
    TDataCursor& C;
    TIndexTree& T;
    ~TTakeOver() { C.IndexPath = T.Path; }
  } takeOver{C, tree};
  return Op(tree);
}

}  // namespace

bool TDataCursor::FindKey(const uint8_t* Key) {
  return OnSelectedTree(*this, [&](TIndexTree& t) { return t.FindKey(Key); });
}
bool TDataCursor::KeyExists(const uint8_t* Key) {
  return OnSelectedTree(*this, [&](TIndexTree& t) { return t.KeyExists(Key); });
}
void TDataCursor::InsertKey(const uint8_t* Key, int32_t RecordNumber) {
  OnSelectedTree(*this, [&](TIndexTree& t) { t.InsertKey(Key, RecordNumber); });
}
void TDataCursor::DeleteKey(const uint8_t* Key) {
  OnSelectedTree(*this, [&](TIndexTree& t) { t.DeleteKey(Key); });
}
void TDataCursor::ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber) {
  OnSelectedTree(*this, [&](TIndexTree& t) { t.ReplaceKey(OldKey, NewKey, RecordNumber); });
}
int64_t TDataCursor::CountKeys(const uint8_t* Low, const uint8_t* High) {
  return OnSelectedTree(*this, [&](TIndexTree& t) { return t.CountKeys(Low, High); });
}
void TDataCursor::ScanRange(const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap) {
  OnSelectedTree(*this, [&](TIndexTree& t) { t.ScanRange(Low, High, Bitmap); });
}

}  // namespace vdb
