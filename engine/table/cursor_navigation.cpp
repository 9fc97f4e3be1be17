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
  // Called for its effect, the result is dropped: the current order has to be settled before the
  // new slot is compared with it.
  CurrentIndex();
  if (Slot != kNoIndexSlot && Table() && Table()->IndexFile) {
    TIndexFile& File = *Table()->IndexFile;
    // With one secondary index, slots 0 and 1 pass and 2 is refused; slot 0 also needs a primary
    // index. Record-number order skips these checks.
    if (Slot < 0 || Slot > File.SecondaryIndexCount() || (Slot == 0 && File.NoPrimaryIndex()))
      Raise(kErrInvalidIndexName);
  }
  // Choosing the current slot again leaves the view alone, so a range set on it survives.
  if (Index_.IsSelected(Slot)) return;
  // Read before the switch, while the position still belongs to the old order.
  const bool Had = IsOpen() && Position_.HasRecord();
  SelectSlot(Slot);
  View_.Touch();
  View_.ClearRange(false);
  if (!IsOpen()) return;
  if (View_.SelectionChanged()) Resync();
  if (Had) Resync();
}

void TDataCursor::SelectIndexByName(const std::string& Name) {
  CurrentIndex();
  if (!Table() || !Table()->IndexFile) Raise(kErrInvalidIndexName);
  int32_t Slot = Table()->IndexFile->FindSlotByName(Name);
  if (Slot < 0 || (Slot == 0 && Table()->IndexFile->NoPrimaryIndex())) {
    // A blank name asks for the default order, which is record-number order when the table has no
    // primary index, so it is no error.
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
  View_.TableChanged();
  // Drops only the layout; the selected slot stays the same.
  Index_.Forget();
  Text_.ForgetWordRule();
  Position_.TableChanged();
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
    // Being a destructor, this closes the bracket also when the reread raises.
    ~TReadScope() { C.EndReadBracket(); }
  } Access(*this);
  Position_.RereadCurrentRecord();
  // Buffer holds the record as the caller last saw it. Any differing byte means it was changed
  // before the lock was won; a null Buffer skips the comparison.
  if (Buffer && std::memcmp(Buffer, RecordBuffer().data(), size_t(RecordSize())) != 0) {
    // Raise leaves the method, so the lock has to be released first.
    EndEditLock();
    Raise(kErrRecordChanged);
  }
  return TFetchResult::Ok;
}

// ---------------------------------------------------------------------------
// Ranges

void TDataCursor::SetRange(const uint8_t* StartKey, const uint8_t* EndKey) {
  // The keys are measured by the selected slot's layout, so the caller must have built them for
  // that slot.
  const int Length = KeyDef().KeyLength;
  View_.SetRange(StartKey, EndKey, size_t(Length));
  Resync();
}

void TDataCursor::CancelRange() {
  View_.ClearRange(true);
  Resync();
}

}  // namespace vdb
