// TDataCursor, navigation: the order the cursor walks (the selected index, or
// record-number order), the range over it, and the read that locks the record
// for an edit. The moves themselves are the part TCursorPosition
// (cursor_position.cpp).
#include <cstring>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/records_bitmap.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/table/data_cursor.h"

namespace vdb {

// ---------------------------------------------------------------------------
// The order

void TDataCursor::SelectIndex(int Slot) {
  CurrentIndex();
  if (Slot != kNoIndexSlot && Table() && Table()->IndexFile) {
    TIndexFile& File = *Table()->IndexFile;
    if (Slot < 0 || Slot > File.SecondaryIndexCount() || (Slot == 0 && File.NoPrimaryIndex()))
      Raise(kErrInvalidIndexName);
  }
  if (Index_.IsSelected(Slot)) return;
  const bool Had = IsOpen() && Position_.HasRecord();
  SelectSlot(Slot);
  ++ViewStamp;
  Range.Clear();
  if (!IsOpen()) return;
  if (Restricted && !HasActiveFilter() && !InRecordNumberOrder()) FilterSetChanged();
  if (Had) Resync();
}

void TDataCursor::SelectIndexByName(const std::string& Name) {
  CurrentIndex();
  if (!Table() || !Table()->IndexFile) Raise(kErrInvalidIndexName);
  int32_t Slot = Table()->IndexFile->FindSlotByName(Name);
  if (Slot < 0 || (Slot == 0 && Table()->IndexFile->NoPrimaryIndex())) {
    if (Slot == 0 && Name.find_first_not_of(' ') == std::string::npos) {
      SelectIndex(kNoIndexSlot);
      return;
    }
    TEngineErrorNames Names;
    Names.Table = TableName();
    Names.Database = DatabaseName();
    Names.Index = Name;
    RaiseEngineError(kErrInvalidIndexName, Names);
  }
  SelectIndex(Slot);
}

void TDataCursor::OnTableChanged() {
  ++ViewStamp;
  Index_.Forget();
  Text_.ForgetWordRule();
  if (Restricted) ViewNeedsRebuild = true;
  Position_.TableChanged();
}

// The view must be current before record-number order or a restricted cursor
// walks it.
void TDataCursor::PrepareView() {
  if (InRecordNumberOrder() && !Restricted) {
    Restricted = true;
    ViewNeedsRebuild = true;
  }
  if (Restricted && (ViewNeedsRebuild || !ViewBitmap || ViewBitmap->RecordCount() != PhysicalRecordCount()))
    RebuildFilters();
}

// ---------------------------------------------------------------------------
// Reading the current record

TFetchResult TDataCursor::GetCurrentRecord(uint8_t* Buffer, bool Lock) {
  if (!Lock) return Position_.GetCurrentRecord(Buffer);
  const TFetchResult At = Position_.CheckOnRecord(Buffer);
  if (At != TFetchResult::Ok) return At;
  if (OptimisticLocking(Context_)) return Position_.GetCurrentRecord(Buffer);
  BeginEditLock();
  struct TReadScope {
    TDataCursor& C;
    explicit TReadScope(TDataCursor& Cursor) : C(Cursor) { C.BeginReadBracket(); }
    ~TReadScope() { C.EndReadBracket(); }
  } Access(*this);
  Position_.RereadCurrentRecord();
  if (Buffer && std::memcmp(Buffer, RecordBuffer().data(), size_t(RecordSize())) != 0) {
    EndEditLock();
    Raise(kErrRecordChanged);
  }
  return TFetchResult::Ok;
}

// ---------------------------------------------------------------------------
// Ranges

void TDataCursor::SetRange(const uint8_t* StartKey, const uint8_t* EndKey) {
  const int Length = KeyDef().KeyLength;
  Range.Set(StartKey, EndKey, size_t(Length), kKeyBufferSize);
  if (Restricted) RebuildFilters();
  Resync();
}

void TDataCursor::CancelRange() {
  Range.Clear();
  if (Restricted) RebuildFilters();
  Resync();
}

bool TDataCursor::KeyInRange(const uint8_t* Record) {
  if (!Range.Active() || InRecordNumberOrder()) return true;
  const TIndexKeyDef& K = KeyDef();
  std::vector<uint8_t> Key(kKeyBufferSize, 0);
  K.BuildKey(Record, Key.data(), Record);
  return K.CompareKeys(Key.data(), Range.Start()) >= 0 && K.CompareKeys(Key.data(), Range.End()) <= 0;
}

int32_t TDataCursor::TableRecordCount() const {
  if (Table() && Table()->IndexFile) return Table()->IndexFile->ActiveRecordCount();
  if (ExistingBitmap && ExistingBitmap->RecordCount() == PhysicalRecordCount()) return ExistingBitmap->CountSet();
  return PhysicalRecordCount();
}

}  // namespace vdb
